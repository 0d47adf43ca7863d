#pragma once

// What a row expects in each build, where the systems differ on paths:
// Windows takes "\" as a folder separator, POSIX as a character of a name.
#ifdef _WIN32
#define BY_SYSTEM(windows, posix) windows
#else
#define BY_SYSTEM(windows, posix) posix
#endif
