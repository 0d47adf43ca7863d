#pragma once

#include <cstdint>

#include "foundation/raw_string.h"

namespace RawLayer {

// Paths in any encoding. "/" separates folders, and "\" too where the system
// takes it as a separator (Windows); a separator the program adds is the
// system's own. Scans step by whole characters, so the trail byte of a
// two-byte Shift_JIS character is never taken for a separator.

// The position of the last separator in range (clipped); the clipped end when
// there is none.
std::int32_t LastSeparator(const RawString& path, RawRange range);
// The folder part without its separator: C:\a of C:\a\b.ini, C: of C:\x,
// {0, 0} for a bare name.
RawRange FolderPart(const RawString& path);
// A drive letter and ":", or two backslashes; in a build whose system roots
// paths at "/", a leading "/" as well.
bool IsAbsolutePath(const RawString& path);
// Whether the character at position is a separator (not the trail byte of a
// Shift_JIS character).
bool EndsWithSeparator(const RawString& path, std::int32_t position);
// folder, the system's separator unless folder is empty or ends with a separator, then name; in
// the folder's encoding.
RawString JoinPath(const RawString& folder, const RawString& name);
// path against base: an empty or absolute path as it is; leading "./" and
// "../" steps (".\" and "..\" where "\" separates) taken on base; then base,
// a separator and the rest.
RawString ResolvePath(const RawString& path, const RawString& base);
// A path as a profile value writes it, where "\" separates folders in every
// build, in the form this system takes: each "\" that is a character of its
// own becomes the system's separator.
RawString ProfilePath(const RawString& value);
// The folder the program's own profile lives in, in encoding: the program
// file's folder, or, where the system keeps programs in folders the user
// cannot write, the folder `name` in the user's application-data folder.
RawString ProgramFolder(RawEncoding encoding, const RawString& name);
// path with "$(User)" (in any letter case) replaced by the folder `name` in
// the user's application-data folder, which is created then.
RawString ExpandUserToken(const RawString& path, const RawString& name);
// ExpandUserToken, then a relative result resolved against ProgramFolder.
RawString ResolveProfilePath(const RawString& path, const RawString& name);

}  // namespace RawLayer
