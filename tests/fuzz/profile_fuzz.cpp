// The profile reader and WriteValue on random profiles. The input picks a
// section, a key and a value the line format can hold, then is the profile's
// bytes. After a write the profile reads back the value and every other
// section reads as before, whatever the encoding and whatever bytes it holds;
// a write that fails leaves the file as it was.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "fuzz_support.h"
#include "profile/profile_file.h"
#include "profile/profile_lines.h"

using FuzzSupport::BytesOf;
using FuzzSupport::OwnedUtf8;
using RawLayer::ProfileFile;
using RawLayer::RawParameterList;
using RawLayer::RawString;

namespace {

// A folder of this process's own, removed at exit.
class Scratch {
public:
    Scratch()
        : folder_(std::filesystem::temp_directory_path() /
                  ("quillory-profile-fuzz-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(folder_);
    }
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path File() const { return folder_ / "p.ini"; }

private:
    std::filesystem::path folder_;
};

const std::filesystem::path& ProfilePath() {
    static const Scratch scratch;
    static const std::filesystem::path path = scratch.File();
    return path;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A name or value from a small alphabet that the line format holds: no line
// break, no zero, no "=" in keys, nothing that starts a header or a comment.
std::string Piece(FuzzSupport::Input& input, const char* alphabet, std::size_t size) {
    std::string piece;
    const std::size_t length = input.Byte() % 6 + 1;
    for (std::size_t i = 0; i < length; ++i) {
        piece += alphabet[input.Byte() % size];
    }
    return piece;
}

struct Sections {
    std::vector<std::string> names;
    std::vector<std::string> entries;  // of each name, as read
};

std::string Entries(const RawParameterList& list) {
    std::string text;
    for (const RawLayer::RawParameterUnit& unit : list) {
        text += BytesOf(unit.name) + '\x01' + BytesOf(unit.value) + '\x02';
    }
    return text;
}

// The header names of the raw bytes, roughly: whatever stands between a line
// start "[" and the line end. Sections the reader cannot see read empty both
// times, so a name that is not quite right costs nothing.
std::vector<std::string> CandidateNames(const std::string& bytes) {
    std::vector<std::string> names;
    std::size_t pos = 0;
    while ((pos = bytes.find('[', pos)) != std::string::npos) {
        const std::size_t end = bytes.find_first_of("\r\n]", pos + 1);
        names.push_back(bytes.substr(pos + 1, (end == std::string::npos ? bytes.size() : end) - pos - 1));
        pos += 1;
        if (names.size() > 20)
            break;
    }
    names.push_back("Common");
    names.push_back("Other");
    return names;
}

Sections ReadAll(const std::vector<std::string>& names) {
    Sections sections;
    for (const std::string& name : names) {
        ProfileFile profile(OwnedUtf8(ProfilePath().u8string()));
        RawParameterList list;
        RawLayer::LoadSection(profile, list, OwnedUtf8(name));
        sections.names.push_back(name);
        sections.entries.push_back(Entries(list));
    }
    return sections;
}

bool SameNoCase(const std::string& a, const std::string& b) {
    return OwnedUtf8(a).EqualsNoCase(OwnedUtf8(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::Input input(data, size);
    static const char kNames[] = "abAB c]_.";
    static const char kValues[] = "ab =[]/\\;#\t x";
    const std::string section = Piece(input, kNames, sizeof kNames - 1);
    std::string key = Piece(input, kNames, sizeof kNames - 1);
    const std::string value = Piece(input, kValues, sizeof kValues - 1);
    const std::string bytes = input.Rest();
    if (key[0] == '[') {
        key[0] = 'k';
    }
    {
        std::ofstream out(ProfilePath(), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::vector<std::string> names = CandidateNames(bytes);
    const Sections before = ReadAll(names);

    ProfileFile profile(OwnedUtf8(ProfilePath().u8string()));
    const bool written =
        RawLayer::WriteValue(profile, OwnedUtf8(section), OwnedUtf8(key), OwnedUtf8(value));
    if (!written) {
        FUZZ_CHECK(ReadFile(ProfilePath()) == bytes);
        return 0;
    }
    FUZZ_CHECK(BytesOf(RawLayer::ReadValue(profile, OwnedUtf8(section), OwnedUtf8(key),
                                           OwnedUtf8("\x01missing"))) == value);
    const Sections after = ReadAll(names);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!SameNoCase(names[i], section)) {
            FUZZ_CHECK(after.entries[i] == before.entries[i]);
        }
    }
    return 0;
}
