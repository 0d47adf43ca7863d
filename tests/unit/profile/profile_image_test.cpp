#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "profile/profile_image.h"
#include "profile/profile_lines.h"
#include "support/raw_text.h"

namespace {

using RawLayer::EntryOrigin;
using RawLayer::ProfileImage;
using RawLayer::RawEncoding;
using RawLayer::RawParameterList;
using RawLayer::RawParameterUnit;
using RawLayer::RawRange;
using RawLayer::RawString;
using RawLayer::RewriteBytes;
using TestText::BytesOf;
using TestText::Utf8;

// The oracle: the section read into a list, as a store built it before it
// wrote the changed entry without one.
bool ScanImageSection(ProfileImage& image, const RawString& wanted, RawParameterList& list,
                      std::vector<EntryOrigin>& origins) {
    return RawLayer::ForEachEntryLine(image, wanted, [&](std::size_t i, const RawString& text) {
        RawParameterList pieces;
        RawLayer::ParseEntries(text, pieces);
        const bool shared = std::memchr(text.Bytes(), 0, static_cast<std::size_t>(text.Length()));
        for (const RawParameterUnit& piece : pieces) {
            list.Append(piece.name, piece.value);
            origins.push_back(EntryOrigin{i, shared, piece.name, piece.value});
        }
        return true;
    });
}

const char* const kPieces[] = {
    "[SaveClip]", "[saveclip]", "[Other]", "[]", "[", "k=v", "K=w", "a=1", "k", "=", "//k=c",
    "\r\n", "\r\n", "\n", "\r", "x", "\xE3\x81\x82",
};

std::string RandomProfile(std::mt19937& random) {
    std::string bytes;
    const int pieces = static_cast<int>(random() % 30);
    for (int i = 0; i < pieces; ++i) {
        // Zeros make lines of several entries.
        if (random() % 12 == 0) {
            bytes += '\0';
        } else {
            bytes += kPieces[random() % (sizeof kPieces / sizeof *kPieces)];
        }
    }
    return bytes;
}

// A store of one value makes the bytes that the section read into a list,
// SetValue and the list's rewrite make, and gives the value the list held;
// a value equal to the one held changes nothing.
TEST(ProfileImage, AnExchangeWritesWhatTheListsRewriteWrites) {
    std::mt19937 random(1226);
    const char* const keys[] = {"k", "K", "a", "new", ""};
    const char* const values[] = {"v", "z", "", "a\0b"};
    for (int round = 0; round < 4000; ++round) {
        const std::string bytes = RandomProfile(random);
        const RawString section = Utf8(random() % 2 ? "SaveClip" : "SAVECLIP");
        const RawString key = Utf8(keys[random() % 5]);
        const RawString value = Utf8(values[random() % 4]);
        SCOPED_TRACE(testing::PrintToString(bytes) + " key " + BytesOf(key));
        ProfileImage image;
        if (!image.Assign(bytes, 8192)) {
            continue;
        }
        RawParameterList list;
        std::vector<EntryOrigin> origins;
        ASSERT_TRUE(ScanImageSection(image, section, list, origins));
        const RawParameterUnit* found = list.Find(key);
        const std::string before = found != nullptr ? BytesOf(found->value) : "";
        // The value held already keeps its line as it is.
        if (found == nullptr || !found->value.Equals(value)) {
            list.SetValue(key, value);
        }
        RewriteBytes expected(&image.Bytes());
        ASSERT_TRUE(RawLayer::ComposeRewrite(&image, section, list, origins, expected));

        RawLayer::EntryPlace place;
        RawString previous = RawString::Empty();
        ASSERT_TRUE(RawLayer::FindImageEntry(image, section, key, &place, &previous));
        RewriteBytes exchanged(&image.Bytes());
        ASSERT_TRUE(RawLayer::ComposeExchange(&image, section, key, value, place, exchanged));
        EXPECT_EQ(exchanged.Joined(), expected.Joined());
        EXPECT_EQ(BytesOf(previous), before);
        EXPECT_EQ(exchanged.SameAsRead(), expected.Joined() == bytes);
    }
}

}  // namespace
