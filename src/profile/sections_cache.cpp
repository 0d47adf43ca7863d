#include "profile/sections_cache.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "files/file_handle.h"
#include "files/file_operations.h"
#include "files/known_folders.h"
#include "files/replacing_file.h"
#include "profile/path_utilities.h"

namespace RawLayer {

namespace {

// The first bytes of every entry file, then its format's version: a file of
// another format, or of another version of it, is no entry.
constexpr char kMagic[8] = {'Q', 'l', 'r', 'y', 'S', 'e', 'c', '\n'};
constexpr std::uint32_t kVersion = 1;
// Magic, version, the body's length and its checksum.
constexpr std::size_t kHeaderBytes = sizeof kMagic + 4 + 8 + 8;
// An entry holds a few settings; a file far larger is none of ours.
constexpr std::uint64_t kLargestEntry = 64u << 20;
constexpr auto kLastEncoding = static_cast<std::uint8_t>(RawEncoding::Binary);
// Names tried for the temporary file that becomes an entry.
constexpr int kTemporaryAttempts = 8;

// FNV-1a: any change of a byte changes it, which is all a torn or garbled
// file needs to be told.
std::uint64_t Checksum(const char* bytes, std::size_t count) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (std::size_t i = 0; i < count; ++i) {
        hash = (hash ^ static_cast<std::uint8_t>(bytes[i])) * 0x100000001B3u;
    }
    return hash;
}

std::size_t UnitBytes(const RawString& text) {
    return text.Encoding() == RawEncoding::Wide ? 2 : 1;
}

// Numbers little-endian, whatever the machine: a cache folder may be shared.
class Writer {
public:
    void Number(std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    }
    void Text(const RawString& text) {
        Number(static_cast<std::uint8_t>(text.Encoding()), 1);
        Number(static_cast<std::uint32_t>(text.Length()), 4);
        if (UnitBytes(text) == 1) {
            out.append(reinterpret_cast<const char*>(text.Bytes()),
                       static_cast<std::size_t>(text.Length()));
            return;
        }
        for (std::int32_t i = 0; i < text.Length(); ++i) {
            Number(text.Units()[i], 2);
        }
    }

    std::string out;
};

class Reader {
public:
    Reader(const char* bytes, std::size_t count) : at_(bytes), end_(bytes + count) {}

    bool Number(std::uint64_t& value, int bytes) {
        if (end_ - at_ < bytes) {
            return false;
        }
        value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(at_[i])) << (8 * i);
        }
        at_ += bytes;
        return true;
    }
    bool Text(RawString& text) {
        std::uint64_t encoding = 0;
        std::uint64_t length = 0;
        if (!Number(encoding, 1) || encoding > kLastEncoding || !Number(length, 4) ||
            length > 0x7FFFFFFFu) {
            return false;
        }
        const auto kind = static_cast<RawEncoding>(encoding);
        const std::size_t size = kind == RawEncoding::Wide ? 2 : 1;
        if (static_cast<std::uint64_t>(end_ - at_) / size < length) {
            return false;
        }
        const auto count = static_cast<std::int32_t>(length);
        if (size == 1) {
            text = RawString::FromUnits(kind, at_, count);
            at_ += length;
            return true;
        }
        std::u16string units(static_cast<std::size_t>(length), u'\0');
        for (char16_t& unit : units) {
            std::uint64_t value = 0;
            Number(value, 2);
            unit = static_cast<char16_t>(value);
        }
        text = RawString::FromUnits(kind, units.data(), count);
        return true;
    }
    bool AtEnd() const { return at_ == end_; }

private:
    const char* at_;
    const char* end_;
};

// What an entry is made for: the file, and the sections asked for.
void WriteKey(Writer& writer, const CachedProfile& profile, const RawString* names, int count) {
    const Platform::FileIdentity& id = profile.identity;
    for (const std::uint64_t field :
         {id.volume, id.index, id.size, static_cast<std::uint64_t>(id.modified),
          static_cast<std::uint64_t>(id.changed)}) {
        writer.Number(field, 8);
    }
    writer.Text(profile.path);
    writer.Number(static_cast<std::uint32_t>(count), 4);
    for (int i = 0; i < count; ++i) {
        writer.Text(names[i]);
    }
}

// The entry file's bytes, header and all; empty when they are no whole entry.
std::string ReadEntryFile(const RawString& file) {
    FileHandle handle;
    std::uint64_t size = 0;
    if (!handle.OpenOwnForReading(file) || !handle.Size(size) || size < kHeaderBytes ||
        size > kLargestEntry) {
        return std::string();
    }
    // One byte more than its size, to see its end.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t have = 0;
    while (have < bytes.size() && handle.Read(&bytes[have], bytes.size() - have) &&
           handle.LastCount() > 0) {
        have += handle.LastCount();
    }
    bytes.resize(have == size ? have : 0);
    return bytes;
}

}  // namespace

SectionsCache SectionsCache::InUserCache(const RawString& name) {
    SectionsCache cache;
    cache.name_ = name;
    return cache;
}

SectionsCache::SectionsCache(const RawString& folder) : folder_(folder) {}

bool SectionsCache::Settled(const Platform::FileIdentity& identity, std::int64_t startTime) const {
    const std::int64_t last =
        identity.modified > identity.changed ? identity.modified : identity.changed;
    return last < startTime - kSettledSeconds * Platform::FileTimeUnitsPerSecond();
}

RawString SectionsCache::EntryFile(const RawString& path) {
    if (!name_.IsEmpty()) {
        const RawString base = CacheDirectory(RawEncoding::Utf8);
        folder_ = base.IsEmpty() ? base : JoinPath(base, name_);
        name_ = RawString();
    }
    if (folder_.IsEmpty()) {
        return folder_;
    }
    const std::uint64_t hash = Checksum(reinterpret_cast<const char*>(path.Data()),
                                        static_cast<std::size_t>(path.Length()) * UnitBytes(path));
    static const char kHex[] = "0123456789abcdef";
    char name[] = "0000000000000000.settings";
    for (int i = 0; i < 16; ++i) {
        name[i] = kHex[(hash >> (60 - 4 * i)) & 15];
    }
    return JoinPath(folder_, RawString::FromProgramText(name));
}

bool SectionsCache::Find(const CachedProfile& profile, const RawString* names, int count,
                         CachedSections& sections) {
    const RawString file = EntryFile(profile.path);
    if (file.IsEmpty()) {
        return false;
    }
    const std::string bytes = ReadEntryFile(file);
    if (bytes.size() < kHeaderBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        return false;
    }
    Reader header(bytes.data() + sizeof kMagic, kHeaderBytes - sizeof kMagic);
    std::uint64_t version = 0;
    std::uint64_t length = 0;
    std::uint64_t checksum = 0;
    header.Number(version, 4);
    header.Number(length, 8);
    header.Number(checksum, 8);
    const char* body = bytes.data() + kHeaderBytes;
    if (version != kVersion || length != bytes.size() - kHeaderBytes ||
        checksum != Checksum(body, static_cast<std::size_t>(length))) {
        return false;
    }
    // The key as this run would write it, byte for byte.
    Writer key;
    WriteKey(key, profile, names, count);
    if (length < key.out.size() || std::memcmp(body, key.out.data(), key.out.size()) != 0) {
        return false;
    }
    Reader reader(body + key.out.size(), static_cast<std::size_t>(length) - key.out.size());
    std::uint64_t encoding = 0;
    std::uint64_t bomKind = 0;
    if (!reader.Number(encoding, 1) || !reader.Number(bomKind, 1) || encoding > kLastEncoding ||
        bomKind > kLastEncoding) {
        return false;
    }
    std::vector<RawParameterList> lists(static_cast<std::size_t>(count));
    for (RawParameterList& list : lists) {
        std::uint64_t entries = 0;
        if (!reader.Number(entries, 4)) {
            return false;
        }
        for (std::uint64_t i = 0; i < entries; ++i) {
            RawString name;
            RawString value;
            if (!reader.Text(name) || !reader.Text(value)) {
                return false;
            }
            list.Append(name, value);
        }
    }
    if (!reader.AtEnd()) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        sections.lists[i] = lists[static_cast<std::size_t>(i)];
    }
    sections.encoding = static_cast<RawEncoding>(encoding);
    sections.bomKind = static_cast<RawEncoding>(bomKind);
    return true;
}

void SectionsCache::Keep(const CachedProfile& profile, const RawString* names, int count,
                         const CachedSections& sections) {
    const RawString file = EntryFile(profile.path);
    if (file.IsEmpty() || !EnsureDirectory(folder_)) {
        return;
    }
    Writer body;
    WriteKey(body, profile, names, count);
    body.Number(static_cast<std::uint8_t>(sections.encoding), 1);
    body.Number(static_cast<std::uint8_t>(sections.bomKind), 1);
    for (int i = 0; i < count; ++i) {
        body.Number(static_cast<std::uint32_t>(sections.lists[i].Count()), 4);
        for (const RawParameterUnit& unit : sections.lists[i]) {
            body.Text(unit.name);
            body.Text(unit.value);
        }
    }
    Writer whole;
    whole.out.assign(kMagic, sizeof kMagic);
    whole.Number(kVersion, 4);
    whole.Number(body.out.size(), 8);
    whole.Number(Checksum(body.out.data(), body.out.size()), 8);
    whole.out += body.out;
    // A new file of the user's alone, renamed over whatever has the name (a
    // link is replaced, never followed). A torn one reads as no entry.
    std::random_device seed;
    std::mt19937 random(seed());
    FileHandle handle;
    RawString temporary;
    for (int attempt = 0; attempt < kTemporaryAttempts && !handle.IsOpen(); ++attempt) {
        temporary = UniqueTemporaryOf(file, random);
        if (!handle.CreateExclusive(temporary) &&
            handle.LastError() != Platform::FileError::Exists) {
            return;
        }
    }
    if (!handle.IsOpen()) {
        return;
    }
    const bool written =
        handle.Write(whole.out.data(), whole.out.size()) && handle.CloseUnflushed();
    if (!written || !RenameOverPath(temporary, file)) {
        handle.CloseUnflushed();
        RemovePath(temporary);
    }
}

}  // namespace RawLayer
