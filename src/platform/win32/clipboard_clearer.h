#pragma once

#include <cstdint>

// The copy of the program that takes a secret off the clipboard later: the
// run that wrote it starts one, detached and without a window or console,
// and returns at once; the copy waits, and empties the clipboard only if
// nothing was copied since (the sequence number is still the one the run
// left).

namespace Platform {
namespace Win32 {

// Starts a copy that clears the clipboard `seconds` from now, if its
// sequence number is still `sequence` then. False when it could not start.
bool StartClipboardClearer(int seconds, std::uint32_t sequence);

// In such a copy (known by its command line): waits, clears as asked and
// returns true. False in every other run, which then goes on as usual.
bool RunAsClipboardClearer();

// Starts `program` (Quillory.exe) as the copy instead of this process's
// own program file; nullptr restores that. For tests, whose program is not
// Quillory.exe.
void SetClipboardClearerProgramForTesting(const wchar_t* program);

}  // namespace Win32
}  // namespace Platform
