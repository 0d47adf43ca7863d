#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files/line_file.h"
#include "support/memory_file.h"

// Reading a whole in-memory file through RawLineFile, for the line tests.
namespace LineTest {

struct ReadOptions {
    std::int32_t blockSize = RawLayer::RawLineFile::kDefaultBlockSize;
    RawLayer::RawEncoding lineEncoding = RawLayer::RawEncoding::Utf8;
    RawLayer::RawEncoding preset = RawLayer::RawEncoding::Ansi;
    std::uint16_t options = 0;
};

struct ReadResult {
    std::vector<std::string> lines;  // text units as bytes
    std::vector<std::string> terminators;
    std::vector<std::uint64_t> offsets;
    RawLayer::LineFileState state = RawLayer::LineFileState::Closed;
    RawLayer::RawEncoding encoding = RawLayer::RawEncoding::Ansi;
    RawLayer::RawEncoding bomKind = RawLayer::RawEncoding::Ansi;
    RawLayer::RawEncoding label = RawLayer::RawEncoding::Ansi;  // of the last line
    bool closed = false;

    // Every line followed by its terminator: the text as the reader decoded it.
    std::string Joined() const {
        std::string all;
        for (std::size_t i = 0; i < lines.size(); ++i) all += lines[i] + terminators[i];
        return all;
    }
};

inline std::string UnitBytes(const RawLayer::RawString& s) {
    const std::size_t size =
        static_cast<std::size_t>(s.Length()) * (s.Encoding() == RawLayer::RawEncoding::Wide ? 2 : 1);
    return std::string(static_cast<const char*>(s.Data()), size);
}

inline ReadResult ReadAll(const std::string& bytes, const ReadOptions& o = ReadOptions()) {
    TestFile::MemorySource source(bytes);
    RawLayer::RawLineFile file(RawLayer::RawString::FromCString("memory"), o.blockSize);
    file.SetLineEncoding(o.lineEncoding);
    file.SetPresetEncoding(o.preset);
    file.SetOptions(o.options);
    file.OpenRead(source);
    ReadResult r;
    // Far more calls than lines would mean the reader stopped making progress.
    for (std::size_t guard = 0; guard < bytes.size() + 10; ++guard) {
        const RawLayer::LineRecord& line = file.ReadLine();
        if (!line.valid) break;
        r.lines.push_back(UnitBytes(line.text));
        r.terminators.push_back(UnitBytes(line.terminator));
        r.offsets.push_back(line.offset);
        r.label = line.text.Encoding();
    }
    r.state = file.State();
    r.encoding = file.PresetEncoding();
    r.bomKind = file.BomKind();
    r.closed = file.Close();
    return r;
}

}  // namespace LineTest
