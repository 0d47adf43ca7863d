#include "files/file_operations.h"

#include "files/path_form.h"
#include "platform/path_rules.h"

namespace RawLayer {

namespace {

using Platform::FileError;

Platform::FileSystem& System() { return Platform::CurrentFileSystem(); }

// Scanners and indexers hold files for a moment; about two seconds of retries
// ride that out.
constexpr int kRetryAttempts = 40;
constexpr int kRetryPauseMilliseconds = 50;
constexpr int kLockPauseMilliseconds = 20;

// Failures after which both files are still as they were, so trying again is safe.
bool IsPassing(FileError error) {
    return error == FileError::Busy || error == FileError::ReplacedNotRemoved;
}

// A replace meets the profile's readers, each holding it for a moment, and
// waits for them as long as a store waits for the lock; short pauses find the
// gaps between them.
constexpr int kReplaceAttempts = 500;
constexpr int kReplacePauseMilliseconds = 20;

template <typename Call>
FileError Retried(Call call, int attempts = kRetryAttempts,
                  int pauseMilliseconds = kRetryPauseMilliseconds) {
    FileError error = call();
    for (int attempt = 1; attempt < attempts && IsPassing(error); ++attempt) {
        System().Pause(pauseMilliseconds);
        error = call();
    }
    return error;
}

FileError MoveInForm(const PathForm& paths, int from, int to) {
    return Retried([&] { return System().Move(paths[from], paths[to]); });
}

bool Succeeded(FileError error, FileError* why) {
    if (why != nullptr) {
        *why = error;
    }
    return error == FileError::None;
}

bool IsSeparator(std::uint16_t unit) { return Platform::IsFolderSeparator(unit); }

// The position of the path's last separator, stepping by whole characters
// (a Shift_JIS trail byte may be 0x5C); -1 when it has none.
std::int32_t LastSeparatorOf(const RawString& path) {
    std::int32_t last = -1;
    for (std::int32_t pos = 0; pos < path.Length(); pos += 1 + path.ExtraUnits(pos)) {
        if (IsSeparator(path.At(pos))) {
            last = pos;
        }
    }
    return last;
}

// Encodings whose separators are no single unit of their own are searched as Wide.
bool SearchedAsWide(RawEncoding encoding) {
    return encoding == RawEncoding::Utf16LE || encoding == RawEncoding::Utf16BE ||
           encoding == RawEncoding::Utf7;
}

}  // namespace

Platform::FileId OpenPath(const RawString& path, std::uint32_t access, std::uint32_t share,
                          Platform::FileCreation creation) {
    const PathForm paths(path);
    Platform::FileId file = Platform::kNoFile;
    if (paths.IsUsable()) {
        System().Open(paths[0], access, share, creation, file);
    }
    return file;
}

bool MovePath(const RawString& from, const RawString& to, FileError* why) {
    const PathForm paths(from, to, RawString(), 2);
    return Succeeded(paths.IsUsable() ? MoveInForm(paths, 0, 1) : FileError::NotFound, why);
}

bool ReplacePath(const RawString& replaced, const RawString& replacement,
                 const RawString& backup, FileError* why) {
    const PathForm paths(replaced, replacement, backup, 3);
    if (!paths.IsUsable()) {
        return Succeeded(FileError::NotFound, why);
    }
    const Platform::SystemPath noBackup;
    const FileError error = Retried(
        [&] {
            return System().Replace(paths[0], paths[1], backup.IsEmpty() ? noBackup : paths[2]);
        },
        kReplaceAttempts, kReplacePauseMilliseconds);
    switch (error) {
        case FileError::ReplacementNotMoved:
        case FileError::ReplacementNotMoved2:
            // The replaced file is gone from its name and the new content is
            // still under the replacement's: moving it there finishes the replace.
            return Succeeded(MoveInForm(paths, 1, 0), why);
        default:
            return Succeeded(error, why);
    }
}

bool RenameOverPath(const RawString& from, const RawString& to) {
    const PathForm paths(from, to, RawString(), 2);
    return paths.IsUsable() && System().RenameOver(paths[0], paths[1]) == FileError::None;
}

bool RemovePath(const RawString& path) {
    const PathForm paths(path);
    return paths.IsUsable() && System().Remove(paths[0]) == FileError::None;
}

bool PathIdentity(const RawString& path, Platform::FileIdentity& identity) {
    const PathForm paths(path);
    return paths.IsUsable() && System().PathIdentity(paths[0], identity) == FileError::None;
}

Platform::PathDevice DeviceOfPath(const RawString& path) { return PathForm(path).Device(); }

std::uint32_t PathAttributes(const RawString& path) {
    const PathForm paths(path);
    return paths.IsUsable() ? System().Attributes(paths[0]) : Platform::kAttributesInvalid;
}

Platform::FileFacts ExaminePath(const RawString& path) {
    const PathForm paths(path);
    return paths.IsUsable() ? System().Examine(paths[0]) : Platform::FileFacts();
}

bool EnsureDirectory(const RawString& path) {
    if (SearchedAsWide(path.Encoding())) {
        return EnsureDirectory(path.AsEncoding(RawEncoding::Wide));
    }
    const std::uint32_t attributes = PathAttributes(path);
    if (attributes != Platform::kAttributesInvalid) {
        return (attributes & Platform::kAttributeDirectory) != 0;
    }
    const std::int32_t separator = LastSeparatorOf(path);
    if (separator < 0) {
        return false;
    }
    // A separator at the start is the root, and the root is the parent then.
    const std::int32_t parentLength = separator == 0 ? 1 : separator;
    if (parentLength >= path.Length()) {
        return false;
    }
    const RawString parent =
        RawString::FromRange(path.Encoding(), path, RawRange{0, parentLength});
    if (!EnsureDirectory(parent)) {
        return false;
    }
    const PathForm paths(path);
    if (!paths.IsUsable()) {
        return false;
    }
    if (System().MakeDirectory(paths[0]) == FileError::None) {
        return true;
    }
    // Another process may have made it in the meantime.
    const std::uint32_t now = PathAttributes(path);
    return now != Platform::kAttributesInvalid && (now & Platform::kAttributeDirectory) != 0;
}

Platform::LinkResolution ResolveLinkPath(const RawString& path, RawString& target) {
    const PathForm paths(path);
    if (!paths.IsUsable()) {
        return Platform::LinkResolution::Same;
    }
    std::string narrow;
    std::u16string wide;
    const Platform::LinkResolution resolution = System().ResolveLink(paths[0], narrow, wide);
    if (resolution != Platform::LinkResolution::Resolved) {
        return resolution;
    }
    if (paths.IsWide()) {
        const RawString units = RawString::FromUnits(RawEncoding::Wide, wide.data(),
                                                     static_cast<std::int32_t>(wide.size()));
        target = path.Encoding() == RawEncoding::Wide ? units : units.AsEncoding(path.Encoding());
    } else {
        const RawEncoding encoding = path.IsEmpty() ? RawEncoding::Utf8 : path.Encoding();
        target = RawString::FromUnits(encoding, narrow.data(),
                                      static_cast<std::int32_t>(narrow.size()));
    }
    return resolution;
}

bool FileLock::Acquire(const RawString& lockPath, int waitMilliseconds) {
    Release();
    const PathForm paths(lockPath);
    error_ = FileError::NotFound;
    if (!paths.IsUsable()) {
        return false;
    }
    const int attempts = 1 + (waitMilliseconds > 0 ? waitMilliseconds / kLockPauseMilliseconds : 0);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) {
            System().Pause(kLockPauseMilliseconds);
        }
        const FileError error = System().TryLock(paths[0], lock_);
        error_ = error;
        if (error == FileError::None) {
            return true;
        }
        lock_ = Platform::kNoFile;
        if (error != FileError::Busy) {
            return false;
        }
    }
    return false;
}

void FileLock::Release() {
    if (lock_ != Platform::kNoFile) {
        System().Unlock(lock_);
        lock_ = Platform::kNoFile;
    }
}

}  // namespace RawLayer
