#pragma once

#include "foundation/raw_list.h"
#include "foundation/raw_string.h"

namespace RawLayer {

// The profile's line syntax, on lines already read: a line starting with "["
// is a section header, one starting with "//" a comment, an empty line is
// nothing, every other line holds entries. The steps below read from a
// ProfileLineSource and write to a ProfileLineSink, so that they work the
// same on a file and on lines in memory.

class ProfileLineSource {
public:
    // The next line, without its line end, in `line` (valid until the next
    // call); false at the end, or where reading stopped.
    virtual bool NextLine(RawString& line) = 0;

protected:
    ~ProfileLineSource() = default;
};

class ProfileLineSink {
public:
    // Writes one line; a failure shows in the sink's own state.
    virtual void WriteLine(const RawString& line) = 0;

protected:
    ~ProfileLineSink() = default;
};

bool IsHeaderLine(const RawString& line);
bool IsCommentLine(const RawString& line);
// The text after "[" up to the last "]", or to the end when there is none.
RawString HeaderName(const RawString& line);
// Appends the line's entries: one per zero-separated piece, the key up to the
// first "=" and the value after it, nothing trimmed.
void ParseEntries(const RawString& line, RawParameterList& list);

// The value of the line's first entry named key (any letter case); false
// when it holds none.
bool FindKeyInLine(const RawString& line, const RawString& key, RawString* value);

// Each step reads up to the next header and returns its name, or the empty
// string at the end. `header`, when given, receives the header line itself
// (a copy), or the empty string at the end: a header with an empty name ends
// every scan as the end does, and only this tells them apart.
RawString NextHeader(ProfileLineSource& source, RawString* header = nullptr);
RawString ReadEntries(ProfileLineSource& source, RawParameterList& list,
                      RawString* header = nullptr);
RawString CopyLines(ProfileLineSource& source, ProfileLineSink& sink,
                    RawString* header = nullptr);
void WriteHeader(ProfileLineSink& sink, const RawString& name);
// One line per entry, then one empty line.
void WriteEntries(ProfileLineSink& sink, const RawParameterList& list);

// Appends the entries of every section named `wanted` (any letter case) to
// list, in file order.
void ScanSection(ProfileLineSource& source, const RawString& wanted, RawParameterList& list);
// The value of the first entry named key (any letter case) in the sections
// named wanted, as the list ScanSection fills would give it, without
// building that list; false when there is none.
bool FindEntry(ProfileLineSource& source, const RawString& wanted, const RawString& key,
               RawString* value);
// The same for count sections at once: lists[i] gets those named wanted[i].
void ScanSections(ProfileLineSource& source, const RawString* wanted, RawParameterList* lists,
                  int count);
// Writes the whole profile read from source (nullptr for none) to sink with
// the first section named `wanted` replaced by list (which holds the entries
// of every such section, merged) and the later ones left out, or list added
// as that section when there is none. Reading stops at a header with an empty name,
// so the section goes in front of it when not yet written, and it and every
// line after it are copied as they are.
void RewriteSection(ProfileLineSource* source, ProfileLineSink& sink, const RawString& wanted,
                    const RawParameterList& list);

}  // namespace RawLayer
