#include "profile/profile_lines.h"

#include <cstring>

namespace RawLayer {

namespace {

const RawString& EntrySeparator() {
    static const RawString separator = RawString::FromProgramText("=");
    return separator;
}

// Reads lines until a header, handing every other line to `other`.
template <typename OtherLine>
RawString UntilHeader(ProfileLineSource& source, RawString* header, OtherLine other) {
    RawString line;
    while (source.NextLine(line)) {
        if (IsHeaderLine(line)) {
            if (header != nullptr) {
                *header = RawString::FromRange(line.Encoding(), line, line.Whole());
            }
            return HeaderName(line);
        }
        other(line);
    }
    if (header != nullptr) {
        *header = RawString();
    }
    return RawString();
}

// The first unit in range; the range's end when there is none. Lines come as
// Utf8, where a zero or "=" byte is always a character of its own, so a
// byte search finds the same as a walk by whole characters.
std::int32_t FindSeparator(const RawString& line, RawRange range, std::uint8_t unit) {
    if (line.Encoding() != RawEncoding::Utf8) {
        return line.FindUnit(range, unit);
    }
    const std::uint8_t* bytes = line.Bytes();
    const void* found =
        std::memchr(bytes + range.begin, unit, static_cast<std::size_t>(range.end - range.begin));
    return found != nullptr
               ? static_cast<std::int32_t>(static_cast<const std::uint8_t*>(found) - bytes)
               : range.end;
}


// Calls entry(key range, value range) for each zero-separated piece of the
// line, the key up to the first "=", until it returns false.
template <typename Entry>
void ForEachEntry(const RawString& line, Entry entry) {
    std::int32_t begin = 0;
    while (begin < line.Length()) {
        const std::int32_t zero = FindSeparator(line, RawRange{begin, line.Length()}, 0);
        if (zero > begin) {
            const std::int32_t equals = FindSeparator(line, RawRange{begin, zero}, '=');
            if (!entry(RawRange{begin, equals}, RawRange{equals < zero ? equals + 1 : zero, zero})) {
                return;
            }
        }
        begin = zero + 1;
    }
}

}  // namespace

bool IsHeaderLine(const RawString& line) {
    return line.At(0) == '[' && line.Length() > 0;
}

bool IsCommentLine(const RawString& line) {
    return line.Length() >= 2 && line.At(0) == '/' && line.At(1) == '/';
}

RawString HeaderName(const RawString& line) {
    std::int32_t end = line.Length();
    for (std::int32_t pos = 1; pos < line.Length(); pos += 1 + line.ExtraUnits(pos)) {
        if (line.At(pos) == ']') {
            end = pos;
        }
    }
    return RawString::FromRange(line.Encoding(), line, RawRange{1, end});
}

void ParseEntries(const RawString& line, RawParameterList& list) {
    ForEachEntry(line, [&](RawRange key, RawRange value) {
        list.Append(RawString::FromRange(line.Encoding(), line, key),
                    RawString::FromRange(line.Encoding(), line, value));
        return true;
    });
}

bool FindKeyInLine(const RawString& line, const RawString& key, RawString* value) {
    bool found = false;
    ForEachEntry(line, [&](RawRange keyRange, RawRange valueRange) {
        if (!line.EqualsNoCase(keyRange, key, key.Whole())) {
            return true;
        }
        *value = RawString::FromRange(line.Encoding(), line, valueRange);
        found = true;
        return false;
    });
    return found;
}

bool FindEntry(ProfileLineSource& source, const RawString& wanted, const RawString& key,
               RawString* value) {
    RawString header;
    RawString name = NextHeader(source);
    bool found = false;
    while (!name.IsEmpty() && !found) {
        if (!name.EqualsNoCase(wanted)) {
            name = NextHeader(source);
            continue;
        }
        // Entries in file order, as the merged list holds them: the first match wins.
        name = UntilHeader(source, &header, [&](const RawString& line) {
            if (found || line.IsEmpty() || IsCommentLine(line)) {
                return;
            }
            found = FindKeyInLine(line, key, value);
        });
    }
    return found;
}

RawString NextHeader(ProfileLineSource& source, RawString* header) {
    return UntilHeader(source, header, [](const RawString&) {});
}

RawString ReadEntries(ProfileLineSource& source, RawParameterList& list, RawString* header) {
    return UntilHeader(source, header, [&list](const RawString& line) {
        if (!line.IsEmpty() && !IsCommentLine(line)) {
            ParseEntries(line, list);
        }
    });
}

RawString CopyLines(ProfileLineSource& source, ProfileLineSink& sink, RawString* header) {
    return UntilHeader(source, header, [&sink](const RawString& line) { sink.WriteLine(line); });
}

void WriteHeader(ProfileLineSink& sink, const RawString& name) {
    RawString line(name.Encoding(), name.Length() + 2);
    line.AppendUnit('[');
    line.Append(name);
    line.AppendUnit(']');
    sink.WriteLine(line);
}

void WriteEntries(ProfileLineSink& sink, const RawParameterList& list) {
    for (const RawParameterUnit& entry : list) {
        RawString line;
        line.Concat(entry.name, EntrySeparator().AsEncoding(entry.name.Encoding()),
                    entry.value.AsEncoding(entry.name.Encoding()));
        sink.WriteLine(line);
    }
    sink.WriteLine(RawString::Empty());
}

void ScanSection(ProfileLineSource& source, const RawString& wanted, RawParameterList& list) {
    ScanSections(source, &wanted, &list, 1);
}

void ScanSections(ProfileLineSource& source, const RawString* wanted, RawParameterList* lists,
                  int count) {
    RawString name = NextHeader(source);
    while (!name.IsEmpty()) {
        int found = 0;
        while (found < count && !name.EqualsNoCase(wanted[found])) {
            ++found;
        }
        name = found < count ? ReadEntries(source, lists[found]) : NextHeader(source);
    }
}

void RewriteSection(ProfileLineSource* source, ProfileLineSink& sink, const RawString& wanted,
                    const RawParameterList& list) {
    bool written = false;
    const auto writeWanted = [&] {
        WriteHeader(sink, wanted);
        WriteEntries(sink, list);
        written = true;
    };
    if (source != nullptr) {
        RawString header;
        RawString name = CopyLines(*source, sink, &header);
        while (!header.IsEmpty()) {
            if (name.IsEmpty()) {
                // Readers stop here: what follows is kept but cannot be seen,
                // so the section must come before it to be found again.
                if (!written) {
                    writeWanted();
                }
                sink.WriteLine(header);
                RawString line;
                while (source->NextLine(line)) {
                    sink.WriteLine(line);
                }
                return;
            }
            if (name.EqualsNoCase(wanted)) {
                // The list already holds this occurrence's entries: written
                // again at each, every store would double them.
                if (!written) {
                    writeWanted();
                }
                name = NextHeader(*source, &header);
            } else {
                WriteHeader(sink, name);
                name = CopyLines(*source, sink, &header);
            }
        }
    }
    if (!written) {
        writeWanted();
    }
}

}  // namespace RawLayer
