#pragma once

#include <string>

namespace Platform {

// The places the program works in, in the narrow form (bytes: the ANSI code
// page on Windows, the path's own bytes on POSIX) or the wide form. Each is
// empty when the system cannot name it; nothing is created.

// The full path of the running program file.
std::string ProgramFileNarrow();
std::u16string ProgramFileWide();

// The user's temporary folder as the system gives it (a trailing separator
// may be there).
std::string TempFolderNarrow();
std::u16string TempFolderWide();

// The user's (roaming) folder for application data.
std::string AppDataFolderNarrow();
std::u16string AppDataFolderWide();

// The user's folder for files that may be deleted at any time and made
// again (none on Windows, where nothing is cached).
std::string CacheFolderNarrow();
std::u16string CacheFolderWide();

}  // namespace Platform
