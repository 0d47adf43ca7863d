#pragma once

#include "foundation/raw_list.h"
#include "foundation/raw_string.h"

namespace Quillory {

// Texts kept between runs under tags, in the section "SaveClip" of a profile
// file, one escaped line per tag.

// Backslash escapes for backslash, tab, CR and LF, three octal digits for the
// other control units and 0x7F; every other unit as it is.
RawLayer::RawString EscapeClipText(const RawLayer::RawString& text);
// The reverse; an unknown escape gives the unit after the backslash, a
// backslash at the end stays.
RawLayer::RawString UnescapeClipText(const RawLayer::RawString& text);

// Whether the profile's line format can hold the tag as a key: no "=", CR, LF
// or zero, and not beginning with "[" or "//" (such a line would read back
// as another key, a section header or a comment).
bool IsStorableTag(const RawLayer::RawString& tag);

// Each operation reads or rewrites the file anew. A tag that cannot be
// stored is refused, told to the user, and nothing is read or written; an
// empty tag means "Clipboard".

// The clip under tag (empty when there is none) in *text; false, leaving
// *text empty, when the tag is refused.
bool LoadClip(const RawLayer::RawString& file, const RawLayer::RawString& tag,
              RawLayer::RawString* text);
// The tags of the store, in its order, in *tags; false, told to the user,
// when the file exists but cannot be read. A missing file is an empty store.
bool ListClipTags(const RawLayer::RawString& file, RawLayer::RawStringList* tags);
// Stores text under tag; false when the tag is refused, the line would be
// longer than the profile reader takes, or the file could not be rewritten.
bool StoreClip(const RawLayer::RawString& file, const RawLayer::RawString& tag,
               const RawLayer::RawString& text);
// Stores *text under tag and gives the clip that was there in *text. When
// the tag is refused or the store fails, *text stays as it was.
bool ExchangeClip(const RawLayer::RawString& file, const RawLayer::RawString& tag,
                  RawLayer::RawString* text);

// A run whose command line stores (-s, -p) holds its profile from the start:
// one read of it under its lock serves the settings, the loads and the stores
// (the lock spans the whole read-modify-write, and nothing is read twice).
void HoldProfileOfStores(const RawLayer::RawParameterList& commandLine,
                         const RawLayer::RawString& profile);
// Whether the command line reads or writes the clip store (-l, -s, -p, --list).
bool TouchesClipStore(const RawLayer::RawParameterList& commandLine);
// Once the settings name the clip file: a hold of another file ends, since
// no store goes there and holding its lock would only keep other runs waiting.
void KeepHoldFor(const RawLayer::RawString& clipFile);

}  // namespace Quillory
