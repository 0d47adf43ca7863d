#include "foundation/message_box.h"

#include "platform/message_box.h"

namespace RawLayer {

namespace {

bool TakesNarrow(RawApiClass c) {
    return c == RawApiClass::NarrowApi || c == RawApiClass::EmptyText;
}
bool TakesWide(RawApiClass c) {
    return c == RawApiClass::WideApi || c == RawApiClass::EmptyText;
}

// The system calls read up to a zero unit: a Borrowed body has none, so it is
// copied first (copying a Borrowed string makes a real copy). Empty strings
// point at a literal of the right unit size.
const RawString& Terminated(const RawString& text, RawString& copy) {
    if (text.Kind() != RawStringKind::Borrowed) {
        return text;
    }
    copy = text;
    return copy;
}

const char* NarrowOf(const RawString& text, RawString& copy) {
    if (text.IsEmpty()) {
        return "";
    }
    return reinterpret_cast<const char*>(Terminated(text, copy).Bytes());
}

const char16_t* WideOf(const RawString& text, RawString& copy) {
    if (text.IsEmpty()) {
        return u"";
    }
    return Terminated(text, copy).Units();
}

}  // namespace

int ShowWarning(const RawString& text, const RawString& caption) {
    const RawApiClass textClass = text.ApiClass();
    const RawApiClass captionClass = caption.ApiClass();
    RawString textCopy;
    RawString captionCopy;
    if (TakesNarrow(textClass) && TakesNarrow(captionClass)) {
        return Platform::ShowWarningNarrow(NarrowOf(text, textCopy),
                                           NarrowOf(caption, captionCopy));
    }
    if (TakesWide(textClass) && TakesWide(captionClass)) {
        return Platform::ShowWarningWide(WideOf(text, textCopy), WideOf(caption, captionCopy));
    }
    // One narrow and one wide, or one that needs converting: both go wide.
    const RawString wideText = text.AsEncoding(RawEncoding::Wide);
    const RawString wideCaption = caption.AsEncoding(RawEncoding::Wide);
    return Platform::ShowWarningWide(WideOf(wideText, textCopy), WideOf(wideCaption, captionCopy));
}

}  // namespace RawLayer
