#include "platform/file_system.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/posix/unicode_path.h"

namespace Platform {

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
        fsync(folder);
        close(folder);
    }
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
        return fsync(Descriptor(file)) != 0 ? LastErrno() : FileError::None;
    }

    FileError Close(FileId file) override {
        // Linux releases the descriptor even when close reports EINTR.
        if (close(Descriptor(file)) != 0 && errno != EINTR) {
            return LastErrno();
        }
        return FileError::None;
    }

    FileError Move(const SystemPath& from, const SystemPath& to) override {
        const std::string source = SystemPathBytes(from);
        const std::string target = SystemPathBytes(to);
        if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) !=
            0) {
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
        // The replacement takes the replaced file's permission bits, as a
        // replace in one step on Windows keeps the replaced file's attributes.
        if (chmod(source.c_str(), info.st_mode & 07777) != 0) {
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
        if (rename(source.c_str(), target.c_str()) != 0) {
            return LastErrno();
        }
        SyncFolder(target);
        return FileError::None;
    }

    std::uint32_t Attributes(const SystemPath& path) override {
        struct stat info;
        if (stat(SystemPathBytes(path).c_str(), &info) != 0) {
            return kAttributesInvalid;
        }
        return S_ISDIR(info.st_mode) ? kAttributeDirectory : kAttributeNormal;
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
        const int fd = open(SystemPathBytes(lockPath).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            return LastErrno();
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

FileSystem& SystemFileSystem() {
    static PosixFileSystem system;
    return system;
}

}  // namespace Platform
