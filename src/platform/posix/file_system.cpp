#include "platform/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/posix/system_calls.h"
#include "platform/posix/unicode_path.h"

namespace Platform {

SystemCalls& PosixSystemCalls() {
    static SystemCalls calls{::fsync, ::rename, ::renameat2};
    return calls;
}

namespace {

FileError ErrorOf(int error) {
    switch (error) {
        case 0:
            return FileError::None;
        case ENOENT:
        case ENOTDIR:
            return FileError::NotFound;
        case EEXIST:
        case ENOTEMPTY:
            return FileError::Exists;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return FileError::AccessDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return FileError::DiskFull;
        case EWOULDBLOCK:
            return FileError::Busy;
        default:
            return FileError::Other;
    }
}

FileError LastErrno() { return ErrorOf(errno); }

int Descriptor(FileId file) { return static_cast<int>(file); }

// The folder a path's last element lives in, for syncing it after a rename.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A rename is durable once its folder is synced. Some file systems refuse to
// sync a folder; the rename has happened all the same, so that is no failure.
void SyncFolder(const std::string& path) {
    const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        PosixSystemCalls().fsync(folder);
        close(folder);
    }
}

// A descriptor just opened that must name a regular file: anything else is
// closed. None when it is one.
FileError KeepRegular(int fd) {
    if (fd < 0) {
        return LastErrno();
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return FileError::NotAFile;
    }
    return FileError::None;
}

bool IsLink(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Not blocking: a FIFO planted at the lock's name would wait for a writer.
int OpenLockFile(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
}

// An access list that cannot be set would leave the copy open to users the
// original kept out: that fails the copy. Other attributes go where the system
// lets them (security.* and trusted.* need privileges).
bool IsAccessList(const char* name) {
    return std::strncmp(name, "system.posix_acl_", 17) == 0;
}

FileError CopyExtendedAttributes(const std::string& from, int to) {
    std::string names;
    for (;;) {
        const ssize_t size = listxattr(from.c_str(), nullptr, 0);
        if (size < 0) {
            return errno == ENOTSUP ? FileError::None : LastErrno();
        }
        if (size == 0) {
            return FileError::None;  // most files have none
        }
        names.resize(static_cast<std::size_t>(size));
        const ssize_t got = listxattr(from.c_str(), &names[0], names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            break;
        }
        if (errno != ERANGE) {
            return LastErrno();
        }
    }
    std::string value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
        const char* name = &names[at];
        const ssize_t size = getxattr(from.c_str(), name, nullptr, 0);
        if (size < 0) {
            continue;
        }
        value.resize(static_cast<std::size_t>(size));
        const ssize_t got = getxattr(from.c_str(), name, &value[0], value.size());
        if (got < 0) {
            continue;
        }
        if (fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) != 0 &&
            IsAccessList(name)) {
            return LastErrno();
        }
    }
    return FileError::None;
}

FileIdentity IdentityFrom(const struct stat& info) {
    FileIdentity identity;
    identity.volume = static_cast<std::uint64_t>(info.st_dev);
    identity.index = static_cast<std::uint64_t>(info.st_ino);
    identity.size = static_cast<std::uint64_t>(info.st_size);
    identity.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    identity.changed = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return identity;
}

class PosixFileSystem final : public FileSystem {
public:
    FileError Open(const SystemPath& path, std::uint32_t access, std::uint32_t share,
                   FileCreation creation, FileId& file) override {
        file = kNoFile;
        const bool reads = (access & kAccessRead) != 0;
        const bool writes = (access & kAccessWrite) != 0;
        int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
        switch (creation) {
            case FileCreation::CreateNew:
                flags |= O_CREAT | O_EXCL;
                break;
            case FileCreation::CreateAlways:
                flags |= O_CREAT | O_TRUNC;
                break;
            case FileCreation::OpenExisting:
                break;
            case FileCreation::OpenAlways:
                flags |= O_CREAT;
                break;
        }
        const int fd = open(SystemPathBytes(path).c_str(), flags, 0666);
        if (fd < 0) {
            return LastErrno();
        }
        // A folder opens here but is no file to read or write (CreateFile refuses it too).
        struct stat info;
        if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
            close(fd);
            return FileError::AccessDenied;
        }
        file = fd;
        return FileError::None;
    }

    FileError Read(FileId file, void* buffer, std::size_t bytes, std::size_t& done) override {
        done = 0;
        for (;;) {
            const ssize_t got = read(Descriptor(file), buffer, bytes);
            if (got >= 0) {
                done = static_cast<std::size_t>(got);
                return FileError::None;
            }
            if (errno != EINTR) {
                return LastErrno();
            }
        }
    }

    FileError Write(FileId file, const void* bytes, std::size_t count,
                    std::size_t& done) override {
        done = 0;
        const char* next = static_cast<const char*>(bytes);
        while (done < count) {
            const ssize_t put = write(Descriptor(file), next + done, count - done);
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return LastErrno();
            }
            if (put == 0) {
                return FileError::DiskFull;
            }
            done += static_cast<std::size_t>(put);
        }
        return FileError::None;
    }

    FileError Seek(FileId file, std::int64_t distance) override {
        return lseek(Descriptor(file), static_cast<off_t>(distance), SEEK_CUR) < 0
                   ? LastErrno()
                   : FileError::None;
    }

    FileError Flush(FileId file) override {
        // A FIFO, a terminal or a device has nothing to sync (EINVAL).
        if (PosixSystemCalls().fsync(Descriptor(file)) != 0 && errno != EINVAL) {
            return LastErrno();
        }
        return FileError::None;
    }

    FileError Close(FileId file) override {
        // Linux releases the descriptor even when close reports EINTR.
        if (close(Descriptor(file)) != 0 && errno != EINTR) {
            return LastErrno();
        }
        return FileError::None;
    }

    // A read lease: the kernel holds any opener for writing at its open until
    // the lease is given up, and marks the lease broken.
    WriterWatch WatchWriters(FileId file) override {
#ifdef F_SETLEASE
        // The break is also a signal, whose default action ends the process;
        // the watch asks for the lease's state instead.
        struct sigaction current;
        if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            signal(SIGIO, SIG_IGN);
        }
        if (fcntl(Descriptor(file), F_SETLEASE, F_RDLCK) == 0) {
            return WriterWatch::Watching;
        }
#endif
        return WriterWatch::IdentityOnly;
    }

    bool EndWatch(FileId file) override {
#ifdef F_SETLEASE
        const int lease = fcntl(Descriptor(file), F_GETLEASE);
        fcntl(Descriptor(file), F_SETLEASE, F_UNLCK);
        return lease != F_RDLCK;
#else
        return false;
#endif
    }

    FileError Move(const SystemPath& from, const SystemPath& to) override {
        const std::string source = SystemPathBytes(from);
        const std::string target = SystemPathBytes(to);
        if (PosixSystemCalls().renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                                         RENAME_NOREPLACE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) {
                return LastErrno();
            }
            // The file system cannot refuse to replace in one step: a new link
            // fails when the target exists, then the old name goes.
            if (link(source.c_str(), target.c_str()) != 0) {
                return LastErrno();
            }
            if (unlink(source.c_str()) != 0) {
                const FileError error = LastErrno();
                unlink(target.c_str());
                return error;
            }
        }
        SyncFolder(target);
        if (FolderOf(source) != FolderOf(target)) {
            SyncFolder(source);
        }
        return FileError::None;
    }

    FileError Replace(const SystemPath& replaced, const SystemPath& replacement,
                      const SystemPath& backup) override {
        const std::string target = SystemPathBytes(replaced);
        const std::string source = SystemPathBytes(replacement);
        struct stat info;
        if (stat(target.c_str(), &info) != 0) {
            return LastErrno();
        }
        if (!backup.IsNone()) {
            const std::string saved = SystemPathBytes(backup);
            if (unlink(saved.c_str()) != 0 && errno != ENOENT) {
                return LastErrno();
            }
            if (link(target.c_str(), saved.c_str()) != 0) {
                return LastErrno();
            }
        }
        if (PosixSystemCalls().rename(source.c_str(), target.c_str()) != 0) {
            return LastErrno();
        }
        SyncFolder(target);
        return FileError::None;
    }

    FileError RenameOver(const SystemPath& from, const SystemPath& to) override {
        return ::rename(SystemPathBytes(from).c_str(), SystemPathBytes(to).c_str()) != 0
                   ? LastErrno()
                   : FileError::None;
    }

    FileError OpenRegular(const SystemPath& path, FileId& file) override {
        file = kNoFile;
        // Not blocking: a FIFO would wait for a writer, a device for its line.
        const int fd =
            open(SystemPathBytes(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (const FileError error = KeepRegular(fd); error != FileError::None) {
            return error;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        file = fd;
        return FileError::None;
    }

    FileError OpenOwnForReading(const SystemPath& path, FileId& file) override {
        file = kNoFile;
        const int fd = open(SystemPathBytes(path).c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return errno == ELOOP ? FileError::NotAFile : LastErrno();
        }
        struct stat info;
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
            close(fd);
            return FileError::NotAFile;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        file = fd;
        return FileError::None;
    }

    FileError CreateExclusive(const SystemPath& path, FileId& file) override {
        file = kNoFile;
        const int fd = open(SystemPathBytes(path).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            return LastErrno();
        }
        file = fd;
        return FileError::None;
    }

    FileError TakeAttributes(FileId file, const SystemPath& model, bool privateFile) override {
        const int fd = Descriptor(file);
        if (model.IsNone()) {
            if (privateFile) {
                return fchmod(fd, 0600) != 0 ? LastErrno() : FileError::None;
            }
            const mode_t mask = umask(0);
            umask(mask);
            return fchmod(fd, 0666 & ~mask) != 0 ? LastErrno() : FileError::None;
        }
        const std::string from = SystemPathBytes(model);
        struct stat info;
        if (stat(from.c_str(), &info) != 0) {
            return LastErrno();
        }
        // Only root may give a file away; a member of the group may still keep the group.
        if (fchown(fd, info.st_uid, info.st_gid) != 0 &&
            fchown(fd, static_cast<uid_t>(-1), info.st_gid) != 0) {
            // Neither: the copy stays the user's own, as any file the user writes.
        }
        // After the owner: a change of owner clears the set-id bits.
        if (fchmod(fd, info.st_mode & 07777) != 0) {
            return LastErrno();
        }
        return CopyExtendedAttributes(from, fd);
    }

    FileError IdentityOf(FileId file, FileIdentity& identity) override {
        struct stat info;
        if (fstat(Descriptor(file), &info) != 0) {
            return LastErrno();
        }
        identity = IdentityFrom(info);
        return FileError::None;
    }

    FileError PathIdentity(const SystemPath& path, FileIdentity& identity) override {
        struct stat info;
        if (stat(SystemPathBytes(path).c_str(), &info) != 0) {
            return LastErrno();
        }
        identity = IdentityFrom(info);
        return FileError::None;
    }

    FileError SizeOf(FileId file, std::uint64_t& size) override {
        FileIdentity identity;
        const FileError error = IdentityOf(file, identity);
        size = identity.size;
        return error;
    }

    std::uint32_t Attributes(const SystemPath& path) override {
        struct stat info;
        if (stat(SystemPathBytes(path).c_str(), &info) != 0) {
            return kAttributesInvalid;
        }
        return S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeNormal;
    }

    FileFacts Examine(const SystemPath& path) override {
        FileFacts facts;
        const std::string bytes = SystemPathBytes(path);
        struct stat info;
        if (lstat(bytes.c_str(), &info) != 0) {
            return facts;
        }
        facts.own = info.st_uid == geteuid();
        if (S_ISLNK(info.st_mode)) {
            facts.kind = FileKind::Link;
        } else if (S_ISDIR(info.st_mode)) {
            facts.kind = FileKind::Folder;
        } else if (S_ISREG(info.st_mode)) {
            facts.kind = FileKind::Regular;
            // A file without any write bit is read-only for root as well, as
            // the read-only attribute is on Windows.
            facts.readOnly = (info.st_mode & 0222) == 0 ||
                             (access(bytes.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS));
        } else {
            facts.kind = FileKind::Other;
        }
        return facts;
    }

    FileError MakeDirectory(const SystemPath& path) override {
        // The folders hold the user's own configuration and crash dumps.
        return mkdir(SystemPathBytes(path).c_str(), 0700) != 0 ? LastErrno() : FileError::None;
    }

    FileError Remove(const SystemPath& path) override {
        return unlink(SystemPathBytes(path).c_str()) != 0 ? LastErrno() : FileError::None;
    }

    FileError TryLock(const SystemPath& lockPath, FileId& lock) override {
        lock = kNoFile;
        // The lock file stays: removing it would let a third process lock a
        // fresh file while a second still holds the old one.
        const std::string path = SystemPathBytes(lockPath);
        int fd = OpenLockFile(path);
        if (fd < 0 && errno == ELOOP && IsLink(path)) {
            // A link at the lock's name is nobody's lock (none of ours is a
            // link): it goes, and the real lock file takes its place.
            unlink(path.c_str());
            fd = OpenLockFile(path);
        }
        if (const FileError error = KeepRegular(fd); error != FileError::None) {
            return error;
        }
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EINTR) {
                const FileError error = LastErrno();
                close(fd);
                return error;
            }
        }
        lock = fd;
        return FileError::None;
    }

    FileError Unlock(FileId lock) override {
        flock(Descriptor(lock), LOCK_UN);
        return Close(lock);
    }

    LinkResolution ResolveLink(const SystemPath& path, std::string& narrowResult,
                               std::u16string& wideResult) override {
        const std::string bytes = SystemPathBytes(path);
        struct stat info;
        if (lstat(bytes.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return LinkResolution::Same;
        }
        const std::unique_ptr<char, decltype(&free)> target(realpath(bytes.c_str(), nullptr),
                                                            &free);
        if (!target) {
            return LinkResolution::Dangling;
        }
        if (path.IsWide()) {
            wideResult = WideFromPathBytes(target.get());
        } else {
            narrowResult = target.get();
        }
        return LinkResolution::Resolved;
    }

    void Pause(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

}  // namespace

std::int64_t FileTimeNow() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t FileTimeUnitsPerSecond() { return 1000000000; }

FileSystem& SystemFileSystem() {
    static PosixFileSystem system;
    return system;
}

}  // namespace Platform
