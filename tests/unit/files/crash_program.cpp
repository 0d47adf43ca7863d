// A test-only program that crashes inside the crash guard, with the dump
// handler installed as the program's run installs it. The first argument
// names the crash:
//   null-write     writes through a null pointer
//   throw          lets std::bad_alloc escape the run
//   stack-overflow recurses until the stack runs out
//   abort          calls std::abort
//   raise-segv     sends itself SIGSEGV
//   trap           runs an invalid instruction
//   clean          returns 0 without crashing
//   plain-dbghelp  (Windows) loads dbghelp.dll the unsafe way and returns 0
// On Windows QUILLORY_CRASH_TEMP, when set, becomes the temporary folder: Wine
// sets TEMP and TMP from its registry, whatever the caller outside gave.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/program_text.h"
#include "files/thread_dump.h"
#include "platform/crash_guard.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const char* mode = "";

__attribute__((noinline)) void CrashThroughNullPointer() {
    volatile int* volatile target = nullptr;
    *target = 42;
}

__attribute__((noinline)) void ThrowOutOfMemory() { throw std::bad_alloc(); }

__attribute__((noinline)) void AbortOnPurpose() { std::abort(); }

// The work after the call keeps it from being a tail call, which would leave
// this frame out of the dump.
__attribute__((noinline)) int RaiseSegvOnPurpose() { return std::raise(SIGSEGV) + 1; }

__attribute__((noinline)) void RunInvalidInstruction() { __builtin_trap(); }

// Never reached; the compiler cannot know, and keeps the recursion.
volatile int recursionEnd = -1;

// Each call keeps a frame of its own: the work after the call and the
// volatile buffer keep the compiler from turning it into a loop.
__attribute__((noinline)) int RecurseWithoutEnd(int depth) {
    if (depth == recursionEnd) {
        return 0;
    }
    volatile char frame[256];
    frame[depth % sizeof frame] = static_cast<char>(depth);
    return RecurseWithoutEnd(depth + 1) + frame[0];
}

int Body() {
    RawLayer::InstallThreadDump(Quillory::ProgramName());
    if (std::strcmp(mode, "null-write") == 0) {
        CrashThroughNullPointer();
    } else if (std::strcmp(mode, "throw") == 0) {
        ThrowOutOfMemory();
    } else if (std::strcmp(mode, "abort") == 0) {
        AbortOnPurpose();
    } else if (std::strcmp(mode, "raise-segv") == 0) {
        return RaiseSegvOnPurpose();
    } else if (std::strcmp(mode, "trap") == 0) {
        RunInvalidInstruction();
    } else if (std::strcmp(mode, "stack-overflow") == 0) {
        return RecurseWithoutEnd(0);
    } else if (std::strcmp(mode, "plain-dbghelp") == 0) {
#ifdef _WIN32
        // The search order that a planted copy beside the program would win.
        return LoadLibraryW(L"dbghelp.dll") != nullptr ? 0 : 1;
#else
        return 1;
#endif
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        mode = argv[1];
    }
#ifdef _WIN32
    if (const char* temp = std::getenv("QUILLORY_CRASH_TEMP")) {
        SetEnvironmentVariableA("TMP", temp);
        SetEnvironmentVariableA("TEMP", temp);
    }
#endif
    return Platform::RunGuarded(&Body, &RawLayer::RawThreadHook::Dispatch);
}
