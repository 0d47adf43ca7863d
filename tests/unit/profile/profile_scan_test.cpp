#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/line_file.h"
#include "profile/profile_file.h"
#include "profile/profile_lines.h"
#include "profile/profile_scan.h"
#include "support/raw_text.h"
#include "support/scratch_folder.h"

namespace {

using RawLayer::ProfileFile;
using RawLayer::RawLineFile;
using RawLayer::RawParameterList;
using RawLayer::ReaderLines;
using RawLayer::RawString;
using TestFiles::ScratchFolder;
using TestText::BytesOf;
using TestText::Utf8;

std::string Entries(const RawParameterList& list) {
    std::string text;
    for (const RawLayer::RawParameterUnit& entry : list) {
        text += BytesOf(entry.name) + "=" + BytesOf(entry.value) + "|";
    }
    return text;
}

// Pieces that make headers, entries, comments and every kind of line end, cut
// anywhere by the blocks; a high or zero byte now and then moves the guess.
const char* const kPieces[] = {
    "[Common]", "[common]", "[Clipboard]", "[MailForm", "[SaveClip]", "[]", "[", "]", "Program=Q",
    "MaxLength=7", "k=v", "=", "//", "x", "\r", "\n", "\r\n", "\r\n", "\n\r", "  ", "\xE3\x81\x82",
    "\xEF\xBB\xBF",
};

std::string RandomProfile(std::mt19937& random) {
    std::string bytes = random() % 8 == 0 ? "\xEF\xBB\xBF" : "";
    const int pieces = static_cast<int>(random() % 60);
    for (int i = 0; i < pieces; ++i) {
        const unsigned roll = random() % 200;
        if (roll == 0) {
            bytes += '\0';
        } else if (roll == 1) {
            bytes += '\x81';  // Shift_JIS: the lines are converted and go the other way
        } else if (roll == 2) {
            bytes += std::string(random() % 300, 'a');
        } else {
            bytes += kPieces[random() % (sizeof kPieces / sizeof *kPieces)];
        }
    }
    return bytes;
}

// Sections and single values read through the profile's scan are those the
// line steps find on the line reader's lines, for every block size that cuts
// lines, line ends and characters at any place.
TEST(ProfileScan, FindsWhatTheLineReaderFinds) {
    const ScratchFolder folder;
    std::mt19937 random(20261226);
    const RawString names[3] = {Utf8("Common"), Utf8("Clipboard"), Utf8("MailForm")};
    for (int round = 0; round < 1500; ++round) {
        const std::string bytes = RandomProfile(random);
        folder.Write("p.ini", bytes);
        const int blockSize = 8 + static_cast<int>(random() % 40);
        SCOPED_TRACE("block " + std::to_string(blockSize) + ": " + testing::PrintToString(bytes));

        RawParameterList expected[3];
        RawString expectedValue;
        bool expectedFound = false;
        {
            RawLineFile reader(folder.PathOf("p.ini"), blockSize);
            ASSERT_TRUE(reader.OpenRead());
            // The oracle: the line steps on every line as the line reader delivers it.
            ReaderLines lines(reader);
            RawLayer::ScanSections(lines, names, expected, 3);
        }
        {
            RawLineFile reader(folder.PathOf("p.ini"), blockSize);
            ASSERT_TRUE(reader.OpenRead());
            ReaderLines lines(reader);
            expectedFound = RawLayer::FindEntry(lines, names[1], Utf8("maxlength"), &expectedValue);
        }

        ProfileFile profile(folder.PathOf("p.ini"));
        profile.blockSize = blockSize;
        RawParameterList found[3];
        RawLayer::LoadSections(profile, names, found, 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Entries(found[i]), Entries(expected[i])) << i;
        }
        RawString value;
        const RawLayer::ValueLookup lookup =
            RawLayer::LookUpValue(profile, names[1], Utf8("maxlength"), &value);
        EXPECT_EQ(lookup == RawLayer::ValueLookup::Found, expectedFound);
        if (expectedFound) {
            EXPECT_EQ(BytesOf(value), BytesOf(expectedValue));
        }
    }
}

// A header whose line end, or whose first bytes, the scan's reads cut: for
// every line end, a filler line places it at each offset around the first
// block's end and a later read's, and past a skipped line longer than a read.
TEST(ProfileScan, FindsHeadersThatReadsCut) {
    const ScratchFolder folder;
    constexpr int kBlock = 16;
    const RawString names[2] = {Utf8("Common"), Utf8("Clipboard")};
    const char* const ends[] = {"\r\n", "\n", "\r"};
    const char* const marks[] = {"", "\xEF\xBB\xBF"};
    for (const char* mark : marks) {
        for (const char* end : ends) {
            for (const int boundary : {kBlock, 3 * kBlock, 5 * kBlock}) {
                for (int shift = -4; shift <= 3; ++shift) {
                    // [Common], then the filler line, then the header's line end
                    // right before boundary + shift.
                    std::string bytes = std::string(mark) + "[Common]" + end + "Program=Q" + end;
                    const int filler =
                        boundary + shift - static_cast<int>(bytes.size() + std::strlen(end));
                    if (filler < 0) {
                        continue;
                    }
                    bytes += "k" + std::string(filler, 'x') + end + "[Clipboard]" + end +
                             "MaxLength=7" + end;
                    folder.Write("p.ini", bytes);
                    SCOPED_TRACE(testing::PrintToString(bytes));
                    RawParameterList expected[2];
                    {
                        RawLineFile reader(folder.PathOf("p.ini"), kBlock);
                        ASSERT_TRUE(reader.OpenRead());
                        ReaderLines lines(reader);
                        RawLayer::ScanSections(lines, names, expected, 2);
                    }
                    ASSERT_EQ(Entries(expected[1]), "MaxLength=7|");
                    ProfileFile profile(folder.PathOf("p.ini"));
                    profile.blockSize = kBlock;
                    RawParameterList found[2];
                    RawLayer::LoadSections(profile, names, found, 2);
                    EXPECT_EQ(Entries(found[0]), Entries(expected[0]));
                    EXPECT_EQ(Entries(found[1]), Entries(expected[1]));
                }
            }
        }
    }
}

// The search for a line end against a byte-by-byte look, on lines whose
// ends and other low bytes (a tab, CR + 1, bytes that compare low when
// signed) fall at every place of the 64-byte steps.
TEST(ProfileScan, FindLineEndFindsTheFirstCrOrLf) {
    std::mt19937 random(64);
    const std::uint8_t kinds[] = {'a', '\n', '\r', '\t', 0, 0x0E, 0x0C, 0x8D, 0xFF};
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> data(random() % 300);
        const unsigned rare = 1 + random() % 200;
        for (std::uint8_t& byte : data) {
            byte = random() % rare == 0 ? kinds[1 + random() % 8] : kinds[random() % 2 * 7];
        }
        const std::size_t from = data.empty() ? 0 : random() % data.size();
        const std::size_t to = from + (data.size() == from ? 0 : random() % (data.size() - from + 1));
        std::size_t expected = from;
        while (expected < to && data[expected] != '\n' && data[expected] != '\r') {
            ++expected;
        }
        ASSERT_EQ(RawLayer::FindLineEnd(data.data(), from, to), expected)
            << testing::PrintToString(data) << " from " << from << " to " << to;
    }
}

// A profile whose first block is plain ASCII settles its encoding from the
// bytes the scan reads, as the line reader's guess reads ahead: the same
// values and the same encoding, also when the lines already given go back
// to the line reader (Shift_JIS) or when the value is found before the byte
// that settles it, and for bytes that the guess's block cuts.
TEST(ProfileScan, SettlesAnAsciiHeadAsTheLineReaderGuesses) {
    const ScratchFolder folder;
    constexpr int kBlock = 16;
    const RawString names[2] = {Utf8("Common"), Utf8("Clipboard")};
    const std::string tailBytes[] = {"\xE3\x81\x82", "\x82\xA0", "\xE3\x81", "\x7F", "\xFF",
                                     std::string("a\0b", 3), "\xC3", "\xA1\xE3\x81\x82"};
    for (const std::string& tail : tailBytes) {
        for (const bool early : {true, false}) {
            for (int filler = 0; filler < 3 * kBlock; filler += 7) {
                std::string bytes = "[Common]\r\nProgram=Q\r\n";
                if (early) {
                    bytes += "[Clipboard]\r\nMaxLength=7\r\n[SaveClip]\r\n";
                }
                bytes += "k=" + std::string(static_cast<std::size_t>(filler), 'x') + tail + "\r\n";
                if (!early) {
                    bytes += "[Clipboard]\r\nMaxLength=9\r\n";
                }
                folder.Write("p.ini", bytes);
                SCOPED_TRACE(testing::PrintToString(bytes));
                RawParameterList expected[2];
                RawString expectedValue;
                RawLayer::RawEncoding expectedEncoding;
                bool expectedFound = false;
                {
                    RawLineFile reader(folder.PathOf("p.ini"), kBlock);
                    ASSERT_TRUE(reader.OpenRead());
                    expectedEncoding = reader.PresetEncoding();
                    ReaderLines lines(reader);
                    RawLayer::ScanSections(lines, names, expected, 2);
                }
                {
                    RawLineFile reader(folder.PathOf("p.ini"), kBlock);
                    ASSERT_TRUE(reader.OpenRead());
                    ReaderLines lines(reader);
                    expectedFound =
                        RawLayer::FindEntry(lines, names[1], Utf8("maxlength"), &expectedValue);
                }
                ProfileFile profile(folder.PathOf("p.ini"));
                profile.blockSize = kBlock;
                RawParameterList found[2];
                RawLayer::LoadSections(profile, names, found, 2);
                EXPECT_EQ(Entries(found[0]), Entries(expected[0]));
                EXPECT_EQ(Entries(found[1]), Entries(expected[1]));
                EXPECT_EQ(profile.encoding, expectedEncoding);
                ProfileFile lookedUp(folder.PathOf("p.ini"));
                lookedUp.blockSize = kBlock;
                RawString value;
                const RawLayer::ValueLookup lookup =
                    RawLayer::LookUpValue(lookedUp, names[1], Utf8("maxlength"), &value);
                ASSERT_EQ(lookup == RawLayer::ValueLookup::Found, expectedFound);
                if (expectedFound) {
                    EXPECT_EQ(BytesOf(value), BytesOf(expectedValue));
                }
                EXPECT_EQ(lookedUp.encoding, expectedEncoding);
            }
        }
    }
}

// Bytes in memory that count the reads of them.
class CountingSource final : public RawLayer::RawByteSource {
public:
    explicit CountingSource(std::string bytes) : bytes_(std::move(bytes)) {}
    bool Read(void* buffer, std::int32_t size, std::int32_t* done) override {
        const std::size_t n = std::min(bytes_.size() - pos_, static_cast<std::size_t>(size));
        std::memcpy(buffer, bytes_.data() + pos_, n);
        pos_ += n;
        read += n;
        ++reads;
        *done = static_cast<std::int32_t>(n);
        return true;
    }
    bool StepBack(std::int64_t bytes) override {
        pos_ -= static_cast<std::size_t>(bytes);
        ++stepsBack;
        return true;
    }
    std::size_t read = 0;
    int reads = 0;
    int stepsBack = 0;

private:
    std::string bytes_;
    std::size_t pos_ = 0;
};

// A large profile whose first block is plain ASCII is read once, through to
// a UTF-8 byte near its end or with none at all; with its size known, the
// scan asks for no read past the end.
TEST(ProfileScan, ReadsAnAsciiHeadedProfileOnce) {
    constexpr int kBlock = 4096;
    const RawString names[1] = {Utf8("Clipboard")};
    for (const char* tail : {"", "\xE3\x81\x82"}) {
        const std::string bytes = "[Common]\r\n[SaveClip]\r\nbig=" + std::string(40 * kBlock, 'x') +
                                  tail + "\r\n[Clipboard]\r\nMaxLength=9\r\n";
        CountingSource source(bytes);
        RawLayer::ProfileScan scan(source, static_cast<std::int64_t>(bytes.size()));
        ASSERT_TRUE(scan.Begin(kBlock));
        RawParameterList found[1];
        RawLayer::ScanSections(scan, names, found, 1);
        ASSERT_TRUE(scan.Settle());
        EXPECT_FALSE(scan.Restarts());
        EXPECT_EQ(Entries(found[0]), "MaxLength=9|");
        EXPECT_EQ(scan.Encoding(),
                  *tail == 0 ? RawLayer::RawEncoding::Ansi : RawLayer::RawEncoding::Utf8);
        EXPECT_EQ(source.read, bytes.size());
        EXPECT_EQ(source.stepsBack, 0);
        EXPECT_EQ(source.reads, static_cast<int>((bytes.size() + kBlock - 1) / kBlock));
    }
}

}  // namespace
