#include "profile/profile_lines.h"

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
    std::int32_t begin = 0;
    while (begin < line.Length()) {
        const std::int32_t zero = line.FindUnit(RawRange{begin, line.Length()}, 0);
        if (zero > begin) {
            const std::int32_t equals = line.FindUnit(RawRange{begin, zero}, '=');
            const RawString key =
                RawString::FromRange(line.Encoding(), line, RawRange{begin, equals});
            const RawString value = RawString::FromRange(
                line.Encoding(), line, RawRange{equals < zero ? equals + 1 : zero, zero});
            list.Append(key, value);
        }
        begin = zero + 1;
    }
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
    RawString name = NextHeader(source);
    while (!name.IsEmpty()) {
        name = name.EqualsNoCase(wanted) ? ReadEntries(source, list) : NextHeader(source);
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
