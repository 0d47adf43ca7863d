#pragma once

#include <cstdint>

#include "foundation/raw_string.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"

namespace RawLayer {

// Every operation here takes paths in any encoding and hands them to the
// system in the narrow or the wide form by their RawApiClass; the paths of
// one call take one form. Failures are results only.

// Opens or creates a file with normal attributes; kNoFile on failure.
Platform::FileId OpenPath(const RawString& path, std::uint32_t access, std::uint32_t share,
                          Platform::FileCreation creation);

// Moves from to to, durably. Fails, leaving both in place, when to exists.
// A failure's cause goes to why when given.
bool MovePath(const RawString& from, const RawString& to, Platform::FileError* why = nullptr);

// Gives replaced the contents of replacement in one step; replacement's name
// disappears, and its attributes are what it had. An empty backup is no
// backup. A replace that stops half-way is finished by moving the replacement
// into place, so that replaced never disappears; files held for a moment by
// someone else are waited for. A failure's cause goes to why when given.
bool ReplacePath(const RawString& replaced, const RawString& replacement,
                 const RawString& backup = RawString(), Platform::FileError* why = nullptr);

// Moves from to to in one rename over whatever file or link is there, not
// durably: for a file whose loss in a crash costs nothing.
bool RenameOverPath(const RawString& from, const RawString& to);

// Deletes the file path names; false when it could not.
bool RemovePath(const RawString& path);

// The identity of the file path names (links followed); false when it has none.
bool PathIdentity(const RawString& path, Platform::FileIdentity& identity);

// The device path names by its name alone (Platform::PathDevice::None for a
// file); no file operation touches such a path.
Platform::PathDevice DeviceOfPath(const RawString& path);

// The path's attributes (Platform::kAttribute...), kAttributesInvalid when it
// does not exist.
std::uint32_t PathAttributes(const RawString& path);

// What path names, not following a link at its last element.
Platform::FileFacts ExaminePath(const RawString& path);

// True when path is a folder on return, creating it and its missing parents.
// A path whose last element is a file gives false; so does a missing path
// without any separator, and nothing is created then.
bool EnsureDirectory(const RawString& path);

// The file path finally names when it is a link: target gets its path, in the
// path's encoding. Same (target untouched) for anything else; Dangling for a
// link that points nowhere.
Platform::LinkResolution ResolveLinkPath(const RawString& path, RawString& target);

// An exclusive lock on a lock file, held from Acquire to Release (or the
// destruction); other processes that ask for it wait.
class FileLock {
public:
    FileLock() = default;
    ~FileLock() { Release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits up to about waitMilliseconds while another holder has the lock;
    // false when it is still held then, or the lock file cannot be opened.
    bool Acquire(const RawString& lockPath, int waitMilliseconds);
    void Release();
    bool IsHeld() const { return lock_ != Platform::kNoFile; }
    // Why the last Acquire failed: Busy while another holder kept it.
    Platform::FileError Error() const { return error_; }

private:
    Platform::FileId lock_ = Platform::kNoFile;
    Platform::FileError error_ = Platform::FileError::None;
};

}  // namespace RawLayer
