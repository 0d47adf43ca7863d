#include "app/clip_store.h"

#include <cstring>
#include <string>

#include "app/profile_messages.h"
#include "app/program_info.h"
#include "app/stream_rows.h"
#include "files/file_handle.h"
#include "files/file_operations.h"
#include "files/line_file.h"
#include "files/path_form.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "profile/profile_file.h"

namespace Quillory {

using RawLayer::PathText;
using RawLayer::ProfileFile;
using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

const RawString& ClipSection() {
    static const RawString name = RawString::FromProgramText("SaveClip");
    return name;
}

const RawString& DefaultTag() {
    static const RawString name = RawString::FromProgramText("Clipboard");
    return name;
}

const RawString& KeyOf(const RawString& tag) {
    return tag.IsEmpty() ? DefaultTag() : tag;
}

bool IsOctalDigit(std::uint16_t unit) {
    return unit >= '0' && unit <= '7';
}

bool AcceptTag(const RawString& tag) {
    if (IsStorableTag(tag)) {
        return true;
    }
    Platform::ReportFailure("refusing the tag '" + Utf8Bytes(tag) +
                            "': a tag cannot hold \"=\", a line break or a zero character, "
                            "nor begin with \"[\" or \"//\"");
    return false;
}

// Writes the escaped value under the key, and gives the value it had in
// *previous when asked; the profile reader must be able to read the line
// back, or the clip and every line after it would be lost.
bool WriteClip(const RawString& file, const RawString& tag, const RawString& text,
               RawString* previous = nullptr) {
    const RawString& key = KeyOf(tag);
    const RawString escaped = EscapeClipText(text);
    if (static_cast<std::int64_t>(key.Length()) + 1 + escaped.Length() >
        RawLayer::kMaxLineBytes) {
        Platform::ReportFailure("cannot store the clip '" + Utf8Bytes(key) +
                                "': it is too long for one line of the file");
        return false;
    }
    ProfileFile profile(file);
    if (!RawLayer::ExchangeValue(profile, ClipSection(), key, escaped, previous)) {
        Platform::ReportFailure("cannot store the clip '" + Utf8Bytes(key) + "' in '" +
                                PathText(file) + "': " + ProfileFailureText(profile));
        return false;
    }
    return true;
}

// The clip under tag in *text, empty unless Found; the cause is told when the
// file could not be read up to it.
RawLayer::ValueLookup ReadClip(const RawString& file, const RawString& tag, RawString* text) {
    ProfileFile profile(file);
    RawString stored;
    const RawLayer::ValueLookup found =
        RawLayer::LookUpValue(profile, ClipSection(), KeyOf(tag), &stored);
    if (found == RawLayer::ValueLookup::Unreadable) {
        Platform::ReportFailure("cannot read '" + PathText(file) + "': " +
                                ProfileFailureText(profile));
    }
    *text = found == RawLayer::ValueLookup::Found ? UnescapeClipText(stored) : RawString::Empty();
    return found;
}

// Whether the file's first bytes can be read; else why not.
bool CanBeRead(const RawString& file, std::string* reason) {
    const std::uint32_t attributes = RawLayer::PathAttributes(file);
    if (attributes != Platform::kAttributesInvalid &&
        (attributes & Platform::kAttributeDirectory) != 0) {
        *reason = "it is a folder";
        return false;
    }
    RawLayer::FileHandle handle;
    char buffer[16];
    Platform::ClearSystemError();
    if (handle.OpenForReading(file) && handle.Read(buffer, sizeof buffer))
        return true;
    const std::string system = Platform::LastSystemErrorText();
    *reason = system.empty() ? "the file cannot be read" : system;
    return false;
}

}  // namespace

void HoldProfileOfStores(const RawLayer::RawParameterList& commandLine, const RawString& profile) {
    static const RawString store = RawString::FromProgramText("s");
    static const RawString exchange = RawString::FromProgramText("p");
    for (const RawLayer::RawParameterUnit& unit : commandLine) {
        if (unit.name.Equals(store) || unit.name.Equals(exchange)) {
            RawLayer::HoldProfile(profile);
            return;
        }
    }
}

bool TouchesClipStore(const RawLayer::RawParameterList& commandLine) {
    static const RawString options[] = {RawString::FromProgramText("l"),
                                        RawString::FromProgramText("s"),
                                        RawString::FromProgramText("p")};
    for (const RawLayer::RawParameterUnit& unit : commandLine) {
        for (const RawString& option : options) {
            if (unit.name.Equals(option)) {
                return true;
            }
        }
    }
    return HoldsLongOption(commandLine, "list");
}

void KeepHoldFor(const RawString& clipFile) {
    if (!RawLayer::HoldsProfile(clipFile)) {
        RawLayer::ReleaseProfile();
    }
}

bool ListClipTags(const RawString& file, RawLayer::RawStringList* tags) {
    ProfileFile profile(file);
    RawLayer::RawParameterList entries;
    if (!RawLayer::LoadSection(profile, entries, ClipSection()) &&
        RawLayer::PathAttributes(file) != Platform::kAttributesInvalid) {
        // Nothing read from a file that is there: an empty store, or one that
        // cannot be read, which the user must hear about.
        std::string reason;
        if (!CanBeRead(file, &reason)) {
            Platform::ReportFailure("cannot read the clip store '" + RawLayer::PathText(file) + "': " +
                                    reason);
            return false;
        }
    }
    for (const RawLayer::RawParameterUnit& entry : entries)
        tags->Append(entry.name);
    return true;
}

RawString EscapeClipText(const RawString& text) {
    const RawString source = text.AsEncoding(RawEncoding::Utf8);
    const std::int32_t length = source.Length();
    RawString escaped(RawEncoding::Utf8, length + length / 8 + 1);
    const std::uint8_t* bytes = source.Bytes();
    std::int32_t plain = 0;  // start of the run of units that stay as they are
    for (std::int32_t pos = 0; pos < length; ++pos) {
        const std::uint8_t unit = bytes[pos];
        if (unit >= 0x20 && unit != 0x7F && unit != '\\') {
            continue;
        }
        escaped.AppendBytes(bytes + plain, pos - plain);
        plain = pos + 1;
        switch (unit) {
            case '\\':
                escaped.AppendBytes("\\\\", 2);
                break;
            case '\t':
                escaped.AppendBytes("\\t", 2);
                break;
            case '\r':
                escaped.AppendBytes("\\r", 2);
                break;
            case '\n':
                escaped.AppendBytes("\\n", 2);
                break;
            default: {
                const char octal[] = {'\\', static_cast<char>('0' + (unit >> 6)),
                                      static_cast<char>('0' + ((unit >> 3) & 7)),
                                      static_cast<char>('0' + (unit & 7))};
                escaped.AppendBytes(octal, 4);
            }
        }
    }
    escaped.AppendBytes(bytes + plain, length - plain);
    return escaped;
}

RawString UnescapeClipText(const RawString& text) {
    const RawString source = text.AsEncoding(RawEncoding::Utf8);
    const std::int32_t length = source.Length();
    const std::uint8_t* bytes = source.Bytes();
    RawString plain(RawEncoding::Utf8, length);
    std::int32_t pos = 0;
    while (pos < length) {
        const void* found = std::memchr(bytes + pos, '\\', static_cast<std::size_t>(length - pos));
        const std::int32_t backslash =
            found != nullptr ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(found) - bytes)
                             : length;
        plain.AppendBytes(bytes + pos, backslash - pos);
        pos = backslash;
        if (pos >= length) {
            break;
        }
        if (pos + 1 == length) {
            plain.AppendUnit('\\');
            break;
        }
        const std::uint8_t next = bytes[pos + 1];
        pos += 2;
        if (IsOctalDigit(next)) {
            unsigned value = next - '0';
            for (int digits = 1; digits < 3 && pos < length && IsOctalDigit(bytes[pos]);
                 ++digits, ++pos) {
                value = value * 8 + (bytes[pos] - '0');
            }
            plain.AppendUnit(static_cast<std::uint8_t>(value));
        } else if (next == 'n') {
            plain.AppendUnit('\n');
        } else if (next == 'r') {
            plain.AppendUnit('\r');
        } else if (next == 't') {
            plain.AppendUnit('\t');
        } else {
            plain.AppendUnit(next);
        }
    }
    return plain;
}

bool IsStorableTag(const RawString& tag) {
    if (tag.At(0) == '[' || (tag.At(0) == '/' && tag.At(1) == '/')) {
        return false;
    }
    for (std::int32_t pos = 0; pos < tag.Length(); ++pos) {
        const std::uint16_t unit = tag.At(pos);
        if (unit == '=' || unit == '\r' || unit == '\n' || unit == 0) {
            return false;
        }
    }
    return true;
}

bool LoadClip(const RawString& file, const RawString& tag, RawString* text) {
    *text = RawString::Empty();
    if (!AcceptTag(tag)) {
        return false;
    }
    switch (ReadClip(file, tag, text)) {
        case RawLayer::ValueLookup::Found:
            return true;
        case RawLayer::ValueLookup::NoFile:
        case RawLayer::ValueLookup::NoKey:
            Platform::ReportFailure("no clip '" + Utf8Bytes(KeyOf(tag)) + "' in '" +
                                    PathText(file) + "'");
            return false;
        case RawLayer::ValueLookup::Unreadable:
            break;
    }
    return false;
}

bool StoreClip(const RawString& file, const RawString& tag, const RawString& text) {
    return AcceptTag(tag) && WriteClip(file, tag, text);
}

bool ExchangeClip(const RawString& file, const RawString& tag, RawString* text) {
    if (!AcceptTag(tag)) {
        return false;
    }
    // One read-modify-write under the lock: read outside it, two exchanges
    // at once could both get the old clip, and one of theirs would be lost.
    RawString stored;
    if (!WriteClip(file, tag, *text, &stored)) {
        return false;
    }
    *text = UnescapeClipText(stored);
    return true;
}

}  // namespace Quillory
