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
// Returns what body returns. The guard is removed again when body returns,
// unless the process ends with body: then it stays (the system drops it at
// exit) and also covers what runs after body, such as static destructors.
enum class GuardEnd { RemovedAfterBody, KeptToExit };
int RunGuarded(int (*body)(), CrashCallback onCrash, GuardEnd end = GuardEnd::RemovedAfterBody);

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
// system's separators; the name holds no separator, and its time stamp lies
// at stampAt, stampLength units long. Once the dump is written, earlier dumps
// of this program beyond the DumpPile::kKept newest are removed from the
// folder. Allocates nothing and uses only calls that are safe while a crash
// is being handled. False when no dump was written.
//
// The folder must be a real folder (no link, no junction) that belongs to
// this user; it is made private to the user. The file is created anew
// (never an existing one, never through a link), without sharing, readable
// and writable by this user alone. POSIX: an ELF core file, folder mode 0700,
// file mode 0600. Windows: a full-memory minidump, the dump library loaded
// only from the system folder; folder and file get a DACL that grants only
// the user.
bool WriteCrashDump(const CrashContext& context, const char* utf8Folder, const char* utf8FileName,
                    int stampAt, int stampLength);

}  // namespace Platform
