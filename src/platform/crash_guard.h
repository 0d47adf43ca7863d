#pragma once

namespace Platform {

// The system's account of one crash as the guard received it: the exception
// pointers on Windows; the signal, its information and the interrupted
// context on POSIX. Only the backend looks inside.
struct CrashContext;

using CrashCallback = void (*)(const CrashContext& context);

// Runs body inside the crash guard. A fault (bad memory access, bad
// instruction, arithmetic fault, abort) or a C++ exception that escapes body
// calls onCrash once, on the crashing thread, before the stack unwinds; the
// crash then goes on to the system as it would have without the guard.
// Returns what body returns; the guard is removed again when body returns.
int RunGuarded(int (*body)(), CrashCallback onCrash);

// A moment in Coordinated Universal Time, as calendar fields.
struct UtcTime {
    int year;
    int month;  // 1..12
    int day;    // 1..31
    int hour;
    int minute;
    int second;
    int millisecond;
};

// The current time. Safe to call while a crash is being handled.
UtcTime CurrentUtcTime();

// Writes a dump of the whole process as the crash left it into a new file
// named utf8FileName in utf8Folder, creating the folder (and its missing
// parents) first. The folder is UTF-8 (POSIX: the name's own bytes) with the
// system's separators; the name holds no separator. Allocates nothing and uses only calls that are
// safe while a crash is being handled. False when no dump was written.
//
// POSIX: an ELF core file. The folder is created with mode 0700 and used only
// when it is a real folder owned by this user; the file is created with mode
// 0600, exclusively, never through a symbolic link. Windows: a full-memory
// minidump, the dump library loaded only from the system folder.
bool WriteCrashDump(const CrashContext& context, const char* utf8Folder, const char* utf8FileName);

}  // namespace Platform
