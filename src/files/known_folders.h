#pragma once

#include "foundation/raw_string.h"

namespace RawLayer {

// The places the program works in, each a fresh string in the encoding asked
// for (Ansi and ShiftJis take the narrow system call, every other encoding
// the wide one); empty when the system cannot name it. Nothing is created.

// The full path of the running program file.
RawString ModuleFileName(RawEncoding encoding);
// The user's temporary folder, without one trailing separator.
RawString TempDirectory(RawEncoding encoding);
// The user's roaming application-data folder.
RawString AppDataDirectory(RawEncoding encoding);
// The user's folder for caches; empty where the program keeps none.
RawString CacheDirectory(RawEncoding encoding);

}  // namespace RawLayer
