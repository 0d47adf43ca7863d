// The line reader on arbitrary bytes. First byte: the preset encoding (or
// detection); second: the encoding lines are delivered in; third: the block
// size (8 to 47 bytes, so that blocks cut characters, pairs and CR LF). The
// rest is the file. Reading must end, and the lines with their terminators
// must give the text that decoding the whole file at once gives.

#include <string>

#include "files/code_converter.h"
#include "files/line_decoder.h"
#include "fuzz_support.h"
#include "support/line_reading.h"
#include "support/memory_file.h"

using RawLayer::LineFileState;
using RawLayer::RawEncoding;

namespace {

const RawEncoding kPresets[] = {RawEncoding::Ansi,    RawEncoding::ShiftJis, RawEncoding::Utf8,
                                RawEncoding::Utf16LE, RawEncoding::Utf16BE,  RawEncoding::Ansi};
const RawEncoding kLineEncodings[] = {RawEncoding::Utf8,    RawEncoding::Wide,
                                      RawEncoding::Utf16LE, RawEncoding::Utf16BE,
                                      RawEncoding::ShiftJis, RawEncoding::Ansi};

bool IsUtf16(RawEncoding e) {
    return e == RawEncoding::Utf16LE || e == RawEncoding::Utf16BE;
}

// The whole file decoded in one piece, with the encoding the reader's first
// block found.
std::string WholeText(const std::string& file, RawEncoding preset, RawEncoding target,
                      std::int32_t blockSize, bool* converted) {
    TestFile::MemorySource source(file);
    RawLayer::LineDecoder first;
    const bool detect = target != RawEncoding::Ansi && preset == RawEncoding::Ansi;
    first.Reset(blockSize, preset, target,
                detect ? RawLayer::kDetectBom | RawLayer::kSkipBom | RawLayer::kGuessEncoding : 0);
    first.ReadBlock(source);
    const RawEncoding s = first.sourceEncoding;
    const std::string text = file.substr(static_cast<std::size_t>(first.rawStart));
    *converted = !(target == RawEncoding::Ansi || s == RawEncoding::Binary || s == target ||
                   (s == RawEncoding::Ansi && !IsUtf16(target)));
    if (!*converted) return text;
    RawLayer::CodeConverter whole;
    whole.Reset(blockSize);
    FUZZ_CHECK(whole.Convert(target, s, reinterpret_cast<const std::uint8_t*>(text.data()),
                             static_cast<std::int32_t>(text.size())));
    return std::string(reinterpret_cast<const char*>(whole.Out()),
                       static_cast<std::size_t>(whole.OutLength()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::Input input(data, size);
    LineTest::ReadOptions o;
    o.preset = kPresets[input.Byte() % 6];
    o.lineEncoding = kLineEncodings[input.Byte() % 6];
    o.blockSize = 8 + input.Byte() % 40;
    const std::string file = input.Rest();

    const LineTest::ReadResult r = LineTest::ReadAll(file, o);
    FUZZ_CHECK(r.lines.size() <= file.size());
    FUZZ_CHECK(r.state == LineFileState::EndOfFile || r.state == LineFileState::ConvertFailed);

    const RawEncoding target =
        o.lineEncoding == RawEncoding::Wide ? RawEncoding::Utf16LE : o.lineEncoding;
    bool converted = false;
    std::string whole = WholeText(file, o.preset, target, o.blockSize, &converted);
    const std::string read = r.Joined();
    if (r.state == LineFileState::EndOfFile) {
        // Unconverted 16-bit lines leave out a last odd byte.
        if (!converted && IsUtf16(target) && whole.size() % 2 != 0) whole.pop_back();
        FUZZ_CHECK(read == whole);
    } else {
        // The file ended inside a character: the lines delivered are the text's start.
        FUZZ_CHECK(whole.compare(0, read.size(), read) == 0);
    }
    return 0;
}
