#include "transform/mail_settings.h"

#include "transform/reflow.h"

namespace Quillory {

namespace {

// The operations compare and copy bytes of UTF-8 text.
RawLayer::RawString AsUtf8(const RawLayer::RawString& text) {
    using RawLayer::RawEncoding;
    return text.Encoding() == RawEncoding::Utf8 ? text : text.AsEncoding(RawEncoding::Utf8);
}

}  // namespace

MailSettings MakeMailSettings(const RawLayer::RawString& replyMark, std::int32_t afterSpaces,
                              std::int32_t wrapColumn, const RawLayer::RawStringList& marks,
                              const char* lineBreak) {
    MailSettings settings;
    settings.ReplyMark = AsUtf8(replyMark);
    settings.AfterSpaces = afterSpaces;
    settings.WrapColumn = wrapColumn;
    // A copy of the entries: list copies share one block, and this set stays as taken.
    for (const RawLayer::RawString& mark : marks)
        settings.Marks.Append(AsUtf8(mark));
    settings.ReplyMarkWidth = ReplyMarkWidth(settings.ReplyMark);
    settings.LineBreak =
        RawLayer::RawString::FromCString(lineBreak != nullptr ? lineBreak : "\r\n");
    return settings;
}

}  // namespace Quillory
