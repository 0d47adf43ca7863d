#include "app/clip_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Quillory::GetClipSettings;
using RawLayer::RawEncoding;
using RawLayer::RawString;

std::string Bytes(const RawString& text) {
    return std::string(reinterpret_cast<const char*>(text.Bytes()),
                       static_cast<std::size_t>(text.Length()));
}

// One test, because the record is process-wide: the defaults are only seen
// before anything changes it, and the mail view must be taken from them.
TEST(ClipSettings, DefaultsUntilFilledAndMailViewFixedAtFirstUse) {
    Quillory::ClipSettings& settings = GetClipSettings();
    EXPECT_EQ(&settings, &GetClipSettings());
    EXPECT_TRUE(settings.ProfileLocation.IsEmpty());
    EXPECT_TRUE(settings.ClipFile.IsEmpty());
    EXPECT_EQ(settings.MaxLength, 16768);
    EXPECT_EQ(settings.AfterSpaces, 1);
    EXPECT_EQ(settings.WrapColumn, 70);
    EXPECT_EQ(settings.ReplyMark.Encoding(), RawEncoding::Utf8);
    EXPECT_EQ(Bytes(settings.ReplyMark), ">");
    ASSERT_EQ(settings.Marks.Count(), 1);
    const RawString& mark = *settings.Marks.begin();
    EXPECT_EQ(mark.Encoding(), RawEncoding::Utf8);
    EXPECT_EQ(Bytes(mark), "\xEF\xBC\x9E");  // U+FF1E
    EXPECT_EQ(settings.Parameters.Count(), 0);
    EXPECT_FALSE(settings.Parameters.CaseSensitive());

    // What the profile step would do, then the first mail operation.
    settings.WrapColumn = 40;
    settings.ReplyMark = RawString::FromCString("|");
    RawLayer::RawParameterList commandLine;
    commandLine.SetCaseSensitive(true);
    Quillory::FinishSettings(settings, commandLine);
    commandLine.Append(RawString::FromCString("wu"), RawString());
    EXPECT_EQ(settings.Parameters.Count(), 1) << "Parameters shares the command line's body";
    EXPECT_TRUE(settings.Parameters.CaseSensitive());
    ASSERT_EQ(settings.Marks.Count(), 2);
    EXPECT_EQ(Bytes(*++settings.Marks.begin()), "|") << "ReplyMark is the last mark";
    const Quillory::MailSettings& mail = Quillory::MailSettingsOfRun();
    EXPECT_EQ(mail.WrapColumn, 40);
    EXPECT_EQ(mail.AfterSpaces, 1);
    EXPECT_EQ(Bytes(mail.ReplyMark), "|");
    EXPECT_EQ(mail.ReplyMarkWidth, 1);
    EXPECT_EQ(mail.Marks.Count(), 2);

    // Later changes to the record do not reach the run's mail settings.
    settings.WrapColumn = 10;
    settings.Marks.Append(RawString::FromCString("#"));
    EXPECT_EQ(&mail, &Quillory::MailSettingsOfRun());
    EXPECT_EQ(mail.WrapColumn, 40);
    EXPECT_EQ(mail.Marks.Count(), 2);
}

}  // namespace
