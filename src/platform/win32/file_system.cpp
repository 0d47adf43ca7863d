#include "platform/file_system.h"

#include <windows.h>

#include <cstring>
#include <limits>
#include <string>

#include "platform/win32/file_privacy.h"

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

// Every call takes the wide form: a narrow path is widened through the ANSI
// code page, as the narrow call would have read it, and made full (Wine finds
// no folder in a bare relative name). Past MAX_PATH the "\\?\" form lifts
// the limit; a folder's limit is 12 units less.
constexpr std::size_t kLongPath = MAX_PATH - 12;

std::wstring Widened(const char* narrow) {
    const int size = MultiByteToWideChar(CP_ACP, 0, narrow, -1, nullptr, 0);
    if (size <= 1) {
        return std::wstring();
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, narrow, -1, &wide[0], size);
    wide.resize(static_cast<std::size_t>(size - 1));
    return wide;
}

std::wstring FullWide(const std::wstring& path) {
    if (path.empty() || path.compare(0, 4, L"\\\\?\\") == 0) {
        return path;
    }
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD needed =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
        if (needed == 0) {
            return path;
        }
        if (needed < full.size()) {
            full.resize(needed);
            break;
        }
        full.resize(needed);
    }
    if (full.size() < kLongPath || full.compare(0, 4, L"\\\\.\\") == 0) {
        return full;
    }
    if (full.compare(0, 2, L"\\\\") == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

std::wstring WidePath(const SystemPath& path) {
    if (path.IsWide()) {
        return FullWide(std::wstring(reinterpret_cast<const wchar_t*>(path.wide)));
    }
    return FullWide(Widened(path.narrow != nullptr ? path.narrow : ""));
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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

HANDLE CreateFileFor(const SystemPath& path, DWORD access, DWORD share, DWORD creation,
                     DWORD flags) {
    return CreateFileW(WidePath(path).c_str(), access, share, nullptr, creation, flags, nullptr);
}

// Renames source over target while target is open elsewhere (Windows 10
// 1809 and later on NTFS): the readers keep the old file, the name takes the new.
bool RenameOverOpenFile(const std::wstring& source, const std::wstring& target) {
    constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    constexpr DWORD kReplaceIfExists = 0x1;
    constexpr DWORD kPosixSemantics = 0x2;
    const HANDLE file = CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The call takes the system's own form of the name: \??\ and the full path.
    std::wstring name = target;
    if (name.compare(0, 4, L"\\\\?\\") == 0) {
        name.erase(0, 4);
    } else if (name.compare(0, 2, L"\\\\") == 0) {
        name = L"UNC" + name.substr(1);
    }
    name = L"\\??\\" + name;
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::string buffer(sizeof(FILE_RENAME_INFO) + nameBytes, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(&buffer[0]);
    info->Flags = kReplaceIfExists | kPosixSemantics;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, name.data(), nameBytes);
    const BOOL renamed = SetFileInformationByHandle(file, kRenameInfoEx, info,
                                                    static_cast<DWORD>(buffer.size()));
    CloseHandle(file);
    return renamed != FALSE;
}

// A handle on a disk file, not a device, a pipe or a console.
bool IsDiskFile(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

// A lock file, opened as the name itself where that is a link.
HANDLE OpenLockFile(const std::wstring& path, DWORD creation) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, creation,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool IsReparsePoint(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    return GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
           (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Whether handle, opened by path, is the file path names in its folder, not
// one a link there led to. True where the system cannot tell.
bool OpenedAsNamed(HANDLE handle, const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return true;
    }
    const std::wstring folderPath = path.substr(0, slash + 1);
    const HANDLE folder = CreateFileW(folderPath.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        return true;
    }
    std::wstring expected = Win32::FinalPathOf(folder);
    CloseHandle(folder);
    const std::wstring found = Win32::FinalPathOf(handle);
    if (expected.empty() || found.empty()) {
        return true;
    }
    if (expected.back() != L'\\') {
        expected += L'\\';
    }
    expected += path.substr(slash + 1);
    return CompareStringOrdinal(found.c_str(), static_cast<int>(found.size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

// The attributes a replaced file hands on to its replacement. Read-only is
// not among them: a read-only file is refused before it is replaced.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The file's index on its volume, as GetFileInformationByHandle gives it but
// without the volume's serial number, which costs more (see VolumeOf).
bool IndexOf(HANDLE handle, std::uint64_t& index) {
    struct IoStatus {
        union {
            LONG status;
            void* pointer;
        };
        ULONG_PTR information;
    };
    using InformationQuery = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
    constexpr int kFileInternalInformation = 6;
    static const auto query = reinterpret_cast<InformationQuery>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    IoStatus status = {};
    LARGE_INTEGER number = {};
    if (query != nullptr &&
        query(handle, &status, &number, sizeof number, kFileInternalInformation) >= 0) {
        index = static_cast<std::uint64_t>(number.QuadPart);
        return true;
    }
    // The documented call, which also says why it failed.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        return false;
    }
    index = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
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

    FileError Flush(FileId file) override {
        // A device or a pipe has nothing to make durable.
        if (!IsDiskFile(Handle(file))) {
            return FileError::None;
        }
        return ResultOf(FlushFileBuffers(Handle(file)));
    }

    FileError Close(FileId file) override { return ResultOf(CloseFile(Handle(file))); }

    FileError IdentityOf(FileId file, FileIdentity& identity) override {
        return IdentityOfHandle(Handle(file), identity);
    }

    FileError PathIdentity(const SystemPath& path, FileIdentity& identity) override {
        // Attributes alone need no access right, and the open hinders no one.
        const HANDLE handle = CreateFileFor(path, FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
        if (handle == INVALID_HANDLE_VALUE) {
            return LastError();
        }
        const FileError error = IdentityOfHandle(handle, identity);
        CloseFile(handle);
        return error;
    }

    FileError SizeOf(FileId file, std::uint64_t& size) override {
        LARGE_INTEGER bytes;
        if (!GetFileSizeEx(Handle(file), &bytes)) {
            return LastError();
        }
        size = static_cast<std::uint64_t>(bytes.QuadPart);
        return FileError::None;
    }

    WriterWatch WatchWriters(FileId) override { return WriterWatch::Nothing; }
    bool EndWatch(FileId) override { return false; }

    FileError Move(const SystemPath& from, const SystemPath& to) override {
        return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)
                   ? FileError::None
                   : LastErrorOfRename();
    }

    FileError RenameOver(const SystemPath& from, const SystemPath& to) override {
        return MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING)
                   ? FileError::None
                   : LastErrorOfRename();
    }

    // ReplaceFile is not one step: it has a documented state in which the
    // replaced file is gone and the new content exists only under the
    // replacement's name. A rename over the file never has.
    FileError Replace(const SystemPath& replaced, const SystemPath& replacement,
                      const SystemPath& backup) override {
        const std::wstring target = WidePath(replaced);
        if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return LastError();
        }
        if (!backup.IsNone()) {
            const std::wstring saved = WidePath(backup);
            if (!DeleteFileW(saved.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
                return LastError();
            }
            if (!CreateHardLinkW(saved.c_str(), target.c_str(), nullptr)) {
                return LastError();
            }
        }
        const std::wstring source = WidePath(replacement);
        if (MoveFileExW(source.c_str(), target.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return FileError::None;
        }
        const FileError error = LastErrorOfRename();
        // A file that others hold open, even sharing delete, refuses a plain
        // rename over it; the POSIX rename of newer systems takes it all the same.
        return error == FileError::Busy && RenameOverOpenFile(source, target) ? FileError::None
                                                                              : error;
    }

    FileError OpenRegular(const SystemPath& path, FileId& file) override {
        file = kNoFile;
        const std::wstring wide = WidePath(path);
        const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const FileError error = LastError();
            // A folder opens only with backup semantics, and says "access denied".
            const DWORD attributes = GetFileAttributesW(wide.c_str());
            return attributes != INVALID_FILE_ATTRIBUTES &&
                           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                       ? FileError::NotAFile
                       : error;
        }
        if (!IsDiskFile(handle)) {
            CloseHandle(handle);
            return FileError::NotAFile;
        }
        file = IdOf(handle);
        return FileError::None;
    }

    // Files here are the user's own where they are in the user's folders.
    FileError OpenOwnForReading(const SystemPath& path, FileId& file) override {
        file = kNoFile;
        const HANDLE handle =
            CreateFileW(WidePath(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return LastError();
        }
        if (!IsDiskFile(handle) || IsReparsePoint(handle)) {
            CloseHandle(handle);
            return FileError::NotAFile;
        }
        file = IdOf(handle);
        return FileError::None;
    }

    FileError CreateExclusive(const SystemPath& path, FileId& file) override {
        // CREATE_NEW fails on any name that exists, a link included.
        const HANDLE handle =
            CreateFileW(WidePath(path).c_str(), GENERIC_WRITE | Win32::AccessForGivingAccess(), 0,
                        Win32::PrivateCreation(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        file = IdOf(handle);
        return handle == INVALID_HANDLE_VALUE ? LastError() : FileError::None;
    }

    FileError TakeAttributes(FileId file, const SystemPath& model, bool privateFile) override {
        if (model.IsNone()) {
            return ResultOf(Win32::GiveAccessOf(Handle(file), nullptr, privateFile));
        }
        const std::wstring source = WidePath(model);
        const DWORD attributes = GetFileAttributesW(source.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return LastError();
        }
        FILE_BASIC_INFO info = {};
        // Zero times stay as they are; zero attributes would too, so "normal" says none.
        info.FileAttributes = (attributes & kKeptAttributes) != 0 ? attributes & kKeptAttributes
                                                                  : FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(Handle(file), FileBasicInfo, &info, sizeof info)) {
            return LastError();
        }
        return ResultOf(Win32::GiveAccessOf(Handle(file), source.c_str(), privateFile));
    }

    FileFacts Examine(const SystemPath& path) override {
        FileFacts facts;
        const std::wstring wide = WidePath(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        const HANDLE handle =
            CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (attributes == INVALID_FILE_ATTRIBUTES && handle == INVALID_HANDLE_VALUE) {
            return facts;
        }
        facts.own = true;
        const bool disk = handle == INVALID_HANDLE_VALUE || IsDiskFile(handle);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
        if (!disk) {
            facts.kind = FileKind::Other;
        } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            facts.kind = FileKind::Link;
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            facts.kind = FileKind::Folder;
        } else {
            facts.kind = FileKind::Regular;
            facts.readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
        }
        return facts;
    }

    std::uint32_t Attributes(const SystemPath& path) override {
        return GetFileAttributesW(WidePath(path).c_str());
    }

    FileError MakeDirectory(const SystemPath& path) override {
        return ResultOf(CreateDirectoryW(WidePath(path).c_str(), nullptr));
    }

    FileError Remove(const SystemPath& path) override {
        return ResultOf(DeleteFileW(WidePath(path).c_str()));
    }

    // Opened without sharing, the file excludes every other opener; it is
    // deleted when the holder closes it, or when the holder dies. A link at its
    // name is refused, and left as it is: Wine follows a Unix link unseen
    // (only the final path of what opened shows it) and, asked to delete the
    // link, deletes the file it points to.
    FileError TryLock(const SystemPath& lockPath, FileId& lock) override {
        lock = kNoFile;
        const std::wstring path = WidePath(lockPath);
        const StatusQuery lastStatus = LastStatusQuery();
        HANDLE handle = INVALID_HANDLE_VALUE;
        // A file made by another run between the two calls is looked at again;
        // a name that neither opens nor can be made is a link to nothing.
        for (int attempt = 0; attempt < 2 && handle == INVALID_HANDLE_VALUE; ++attempt) {
            handle = OpenLockFile(path, OPEN_EXISTING);
            if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) {
                break;
            }
            // CREATE_NEW creates nothing through a link.
            handle = OpenLockFile(path, CREATE_NEW);
            if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) {
                break;
            }
        }
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_FILE_EXISTS) {
                return LastErrorOfLock(lastStatus);
            }
            SetLastError(ERROR_CANT_ACCESS_FILE);
            return FileError::NotAFile;
        }
        if (!IsDiskFile(handle) || IsReparsePoint(handle) || !OpenedAsNamed(handle, path)) {
            CloseHandle(handle);
            SetLastError(ERROR_CANT_ACCESS_FILE);
            return FileError::NotAFile;
        }
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition)) {
            const FileError error = LastError();
            CloseHandle(handle);
            return error;
        }
        lock = IdOf(handle);
        return FileError::None;
    }

    FileError Unlock(FileId lock) override { return Close(lock); }

    // A profile kept elsewhere and linked into place is rewritten where it lives.
    LinkResolution ResolveLink(const SystemPath& path, std::string& narrowResult,
                               std::u16string& wideResult) override {
        const std::wstring wide = WidePath(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return LinkResolution::Same;
        }
        const HANDLE handle = CreateFileW(wide.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            return LinkResolution::Dangling;
        }
        std::wstring final(MAX_PATH, L'\0');
        DWORD length = 0;
        for (;;) {
            length = GetFinalPathNameByHandleW(handle, &final[0], static_cast<DWORD>(final.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
            if (length < final.size()) {
                break;
            }
            final.resize(length + 1);
        }
        CloseHandle(handle);
        if (length == 0) {
            return LinkResolution::Same;
        }
        final.resize(length);
        // "\\?\C:\..." short enough for every call reads as "C:\...".
        if (final.size() < kLongPath + 4 && final.compare(0, 4, L"\\\\?\\") == 0 &&
            final.compare(4, 4, L"UNC\\") != 0) {
            final.erase(0, 4);
        }
        if (path.IsWide()) {
            wideResult.assign(final.begin(), final.end());
            return LinkResolution::Resolved;
        }
        const int size = WideCharToMultiByte(CP_ACP, 0, final.c_str(), -1, nullptr, 0, nullptr,
                                             nullptr);
        BOOL lossy = FALSE;
        narrowResult.assign(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
        WideCharToMultiByte(CP_ACP, 0, final.c_str(), -1, &narrowResult[0], size, nullptr,
                            &lossy);
        narrowResult.resize(static_cast<std::size_t>(size > 0 ? size - 1 : 0));
        // A name the ANSI code page cannot spell is used through the link itself.
        return lossy ? LinkResolution::Same : LinkResolution::Resolved;
    }

    void Pause(int milliseconds) override { Sleep(static_cast<DWORD>(milliseconds)); }

private:
    FileError IdentityOfHandle(HANDLE handle, FileIdentity& identity) {
        FILE_BASIC_INFO basic;
        FILE_STANDARD_INFO standard;
        std::uint64_t index = 0;
        DWORD volume = 0;
        if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
            !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
            !IndexOf(handle, index) || !VolumeOf(handle, volume)) {
            return LastError();
        }
        identity = FileIdentity{};
        identity.volume = volume;
        identity.index = index;
        identity.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
        identity.modified = basic.LastWriteTime.QuadPart;
        return FileError::None;
    }

    // Wine asks its mount manager, another process, for a volume's serial
    // number at every call: a millisecond or two where the rest of an identity
    // takes microseconds. A handle's file stays on its volume, so each open
    // handle asks once.
    bool VolumeOf(HANDLE handle, DWORD& volume) {
        AcquireSRWLockExclusive(&volumesLock_);
        for (const KnownVolume& known : volumes_) {
            if (known.handle == handle) {
                volume = known.volume;
                ReleaseSRWLockExclusive(&volumesLock_);
                return true;
            }
        }
        ReleaseSRWLockExclusive(&volumesLock_);
        if (!WineVolumeOf(handle, volume) &&
            !GetVolumeInformationByHandleW(handle, nullptr, 0, &volume, nullptr, nullptr, nullptr,
                                           0)) {
            return false;
        }
        AcquireSRWLockExclusive(&volumesLock_);
        KnownVolume& slot = volumes_[nextVolume_++ % kKnownVolumes];
        slot.handle = handle;
        slot.volume = volume;
        ReleaseSRWLockExclusive(&volumesLock_);
        return true;
    }

    // Wine makes a volume's serial number up from the drive letter, and gives
    // 0 for every file system under the drive other than the one at its root
    // (/proc, a tmpfs): the folder a file is found in, its final name's, tells
    // its volume apart no worse, and costs no call to the mount manager.
    static bool WineVolumeOf(HANDLE handle, DWORD& volume) {
        if (!Win32::IsWine()) {
            return false;
        }
        const std::wstring path = Win32::FinalPathOf(handle);
        const std::size_t slash = path.find_last_of(L'\\');
        if (slash == std::wstring::npos) {
            return false;
        }
        std::uint32_t hash = 2166136261u;  // FNV-1a over the folder's units
        for (std::size_t i = 0; i < slash; ++i) {
            hash = (hash ^ static_cast<std::uint16_t>(path[i])) * 16777619u;
        }
        volume = hash;
        return true;
    }

    // Every handle whose volume may be known is closed here, so that a later
    // handle with the same value asks again.
    BOOL CloseFile(HANDLE handle) {
        AcquireSRWLockExclusive(&volumesLock_);
        for (KnownVolume& known : volumes_) {
            if (known.handle == handle) {
                known.handle = INVALID_HANDLE_VALUE;
            }
        }
        ReleaseSRWLockExclusive(&volumesLock_);
        return CloseHandle(handle);
    }

    struct KnownVolume {
        HANDLE handle = INVALID_HANDLE_VALUE;
        DWORD volume = 0;
    };
    static constexpr std::size_t kKnownVolumes = 8;
    KnownVolume volumes_[kKnownVolumes];
    std::size_t nextVolume_ = 0;
    SRWLOCK volumesLock_ = SRWLOCK_INIT;
};

}  // namespace

std::int64_t FileTimeNow() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) |
                                     now.dwLowDateTime);
}

std::int64_t FileTimeUnitsPerSecond() { return 10000000; }

FileSystem& SystemFileSystem() {
    static Win32FileSystem system;
    return system;
}

}  // namespace Platform
