#include "platform/file_system.h"

#include <windows.h>

#include <limits>
#include <string>

namespace Platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the wide calls take 16-bit units");
static_assert(kAccessRead == GENERIC_READ && kAccessWrite == GENERIC_WRITE, "access bits");
static_assert(kShareRead == FILE_SHARE_READ && kShareWrite == FILE_SHARE_WRITE &&
                  kShareDelete == FILE_SHARE_DELETE,
              "share bits");
static_assert(static_cast<DWORD>(FileCreation::CreateNew) == CREATE_NEW &&
                  static_cast<DWORD>(FileCreation::CreateAlways) == CREATE_ALWAYS &&
                  static_cast<DWORD>(FileCreation::OpenExisting) == OPEN_EXISTING &&
                  static_cast<DWORD>(FileCreation::OpenAlways) == OPEN_ALWAYS,
              "creation dispositions");
static_assert(kAttributesInvalid == INVALID_FILE_ATTRIBUTES &&
                  kAttributeDirectory == FILE_ATTRIBUTE_DIRECTORY,
              "attribute bits");
static_assert(static_cast<FileId>(-1) == kNoFile, "INVALID_HANDLE_VALUE is kNoFile");

// The full form of a path. ReplaceFile makes its own temporary file in the
// replaced file's folder, and Wine finds no folder in a bare relative name.
template <typename Char, typename Query>
std::basic_string<Char> FullPath(const Char* path, Query query) {
    std::basic_string<Char> full(MAX_PATH, Char());
    for (;;) {
        const DWORD needed = query(path, static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (needed == 0) {
            return std::basic_string<Char>(path);
        }
        if (needed < full.size()) {
            full.resize(needed);
            return full;
        }
        full.resize(needed);
    }
}

std::wstring FullWide(const wchar_t* path) {
    return FullPath(path, GetFullPathNameW);
}
std::string FullNarrow(const char* path) {
    return FullPath(path, GetFullPathNameA);
}

FileError ErrorOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return FileError::None;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return FileError::NotFound;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return FileError::Exists;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return FileError::Busy;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return FileError::AccessDenied;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return FileError::DiskFull;
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            return FileError::ReplacementNotMoved;
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
            return FileError::ReplacementNotMoved2;
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
            return FileError::ReplacedNotRemoved;
        default:
            return FileError::Other;
    }
}

FileError LastError() { return ErrorOf(GetLastError()); }

// A file that a scanner or an indexer holds, or one whose deletion is still
// pending, refuses moves and replaces with "access denied" for a moment.
FileError LastErrorOfRename() {
    const FileError error = LastError();
    return error == FileError::AccessDenied ? FileError::Busy : error;
}

using StatusQuery = LONG(WINAPI*)();

// The system's own status code of the thread's last failure.
StatusQuery LastStatusQuery() {
    static const StatusQuery query = reinterpret_cast<StatusQuery>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
    return query;
}

// Only a lock file whose deletion is still pending refuses its opener with
// "access denied" for a moment; a folder the user cannot write refuses it for
// good, and waiting would only delay the failure. The query is looked up
// before the failing call, whose status it reads.
FileError LastErrorOfLock(StatusQuery lastStatus) {
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED) {
        return ErrorOf(error);
    }
    constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);
    return lastStatus != nullptr && lastStatus() == kStatusDeletePending ? FileError::Busy
                                                                        : FileError::AccessDenied;
}

FileError ResultOf(BOOL done) { return done ? FileError::None : LastError(); }

HANDLE Handle(FileId file) { return reinterpret_cast<HANDLE>(file); }
FileId IdOf(HANDLE handle) { return reinterpret_cast<FileId>(handle); }

const wchar_t* WideOf(const SystemPath& path) {
    return reinterpret_cast<const wchar_t*>(path.wide);
}

HANDLE CreateFileFor(const SystemPath& path, DWORD access, DWORD share, DWORD creation,
                     DWORD flags) {
    if (path.IsWide()) {
        return CreateFileW(WideOf(path), access, share, nullptr, creation, flags, nullptr);
    }
    return CreateFileA(path.narrow, access, share, nullptr, creation, flags, nullptr);
}

// The largest count one ReadFile or WriteFile call is given.
constexpr std::size_t kChunk = 1u << 30;

class Win32FileSystem final : public FileSystem {
public:
    FileError Open(const SystemPath& path, std::uint32_t access, std::uint32_t share,
                   FileCreation creation, FileId& file) override {
        const HANDLE handle = CreateFileFor(path, access, share, static_cast<DWORD>(creation),
                                            FILE_ATTRIBUTE_NORMAL);
        file = IdOf(handle);
        return handle == INVALID_HANDLE_VALUE ? LastError() : FileError::None;
    }

    FileError Read(FileId file, void* buffer, std::size_t bytes, std::size_t& done) override {
        DWORD got = 0;
        const BOOL ok = ReadFile(Handle(file), buffer,
                                 static_cast<DWORD>(bytes < kChunk ? bytes : kChunk), &got, nullptr);
        done = got;
        return ResultOf(ok);
    }

    FileError Write(FileId file, const void* bytes, std::size_t count,
                    std::size_t& done) override {
        done = 0;
        const char* next = static_cast<const char*>(bytes);
        while (done < count) {
            const std::size_t left = count - done;
            DWORD put = 0;
            if (!WriteFile(Handle(file), next + done,
                           static_cast<DWORD>(left < kChunk ? left : kChunk), &put, nullptr)) {
                return LastError();
            }
            if (put == 0) {
                return FileError::DiskFull;
            }
            done += put;
        }
        return FileError::None;
    }

    FileError Seek(FileId file, std::int64_t distance) override {
        LARGE_INTEGER move;
        move.QuadPart = distance;
        return ResultOf(SetFilePointerEx(Handle(file), move, nullptr, FILE_CURRENT));
    }

    FileError Flush(FileId file) override { return ResultOf(FlushFileBuffers(Handle(file))); }

    FileError Close(FileId file) override { return ResultOf(CloseHandle(Handle(file))); }

    FileError Move(const SystemPath& from, const SystemPath& to) override {
        if (from.IsWide() != to.IsWide()) {
            return FileError::Other;
        }
        const BOOL moved = from.IsWide()
                               ? MoveFileExW(WideOf(from), WideOf(to), MOVEFILE_WRITE_THROUGH)
                               : MoveFileExA(from.narrow, to.narrow, MOVEFILE_WRITE_THROUGH);
        return moved ? FileError::None : LastErrorOfRename();
    }

    FileError Replace(const SystemPath& replaced, const SystemPath& replacement,
                      const SystemPath& backup) override {
        if (replaced.IsWide() != replacement.IsWide() ||
            (!backup.IsNone() && backup.IsWide() != replaced.IsWide())) {
            return FileError::Other;
        }
        BOOL done = FALSE;
        if (replaced.IsWide()) {
            const std::wstring backupPath =
                backup.IsNone() ? std::wstring() : FullWide(WideOf(backup));
            done = ReplaceFileW(
                FullWide(WideOf(replaced)).c_str(), FullWide(WideOf(replacement)).c_str(),
                backup.IsNone() ? nullptr : backupPath.c_str(), 0, nullptr, nullptr);
        } else {
            const std::string backupPath =
                backup.IsNone() ? std::string() : FullNarrow(backup.narrow);
            done = ReplaceFileA(
                FullNarrow(replaced.narrow).c_str(), FullNarrow(replacement.narrow).c_str(),
                backup.IsNone() ? nullptr : backupPath.c_str(), 0, nullptr, nullptr);
        }
        return done ? FileError::None : LastErrorOfRename();
    }

    std::uint32_t Attributes(const SystemPath& path) override {
        return path.IsWide() ? GetFileAttributesW(WideOf(path)) : GetFileAttributesA(path.narrow);
    }

    FileError MakeDirectory(const SystemPath& path) override {
        return ResultOf(path.IsWide() ? CreateDirectoryW(WideOf(path), nullptr)
                                      : CreateDirectoryA(path.narrow, nullptr));
    }

    FileError Remove(const SystemPath& path) override {
        return ResultOf(path.IsWide() ? DeleteFileW(WideOf(path)) : DeleteFileA(path.narrow));
    }

    FileError TryLock(const SystemPath& lockPath, FileId& lock) override {
        // Opened without sharing, the file excludes every other opener; it is
        // deleted when the holder closes it, or when the holder dies.
        const StatusQuery lastStatus = LastStatusQuery();
        const HANDLE handle =
            CreateFileFor(lockPath, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
        lock = IdOf(handle);
        return handle == INVALID_HANDLE_VALUE ? LastErrorOfLock(lastStatus) : FileError::None;
    }

    FileError Unlock(FileId lock) override { return Close(lock); }

    // Profiles reached through links are a POSIX habit; here a path is used as it is.
    LinkResolution ResolveLink(const SystemPath&, std::string&, std::u16string&) override {
        return LinkResolution::Same;
    }

    void Pause(int milliseconds) override { Sleep(static_cast<DWORD>(milliseconds)); }
};

}  // namespace

FileSystem& SystemFileSystem() {
    static Win32FileSystem system;
    return system;
}

}  // namespace Platform
