#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

// A path as the system call takes it: zero-terminated bytes (the narrow
// form) or zero-terminated 16-bit units (the wide form). Which one a path
// takes is decided by the caller.
struct SystemPath {
    const char* narrow = nullptr;
    const char16_t* wide = nullptr;

    static SystemPath Narrow(const char* bytes) { return SystemPath{bytes, nullptr}; }
    static SystemPath Wide(const char16_t* units) { return SystemPath{nullptr, units}; }
    bool IsWide() const { return wide != nullptr; }
    bool IsNone() const { return narrow == nullptr && wide == nullptr; }
};

// An open file: a descriptor or a handle, kNoFile when there is none.
using FileId = std::intptr_t;
constexpr FileId kNoFile = -1;

enum class FileError : std::uint8_t {
    None,
    NotFound,     // the file or a folder on its path does not exist
    Exists,       // the target of a move (or of a directory creation) exists
    Busy,         // held by someone else for now: a sharing or lock violation; may pass later
    AccessDenied,
    DiskFull,
    // A replace that stopped half-way without a backup name: the replaced file
    // is gone (or renamed away) and the new content exists only under the
    // replacement's name.
    ReplacementNotMoved,
    // The replaced file is in another name's place, the replacement still under its own.
    ReplacementNotMoved2,
    // The replaced file could not be removed: both files keep their names.
    ReplacedNotRemoved,
    NotAFile,  // a folder, a device, a FIFO, a socket or a terminal where a file was wanted
    ReadOnly,  // no write permission for the user, or the read-only attribute
    Other,
};

// What an open asks for; the combinations are those of CreateFile.
enum FileAccess : std::uint32_t {
    kAccessRead = 0x80000000u,
    kAccessWrite = 0x40000000u,
};
enum FileShare : std::uint32_t {
    kShareNone = 0,
    kShareRead = 1,
    kShareWrite = 2,
    kShareDelete = 4,
};
enum class FileCreation : std::uint8_t {
    CreateNew = 1,     // fails when the file exists
    CreateAlways = 2,  // an existing file is emptied
    OpenExisting = 3,
    OpenAlways = 4,
};

// File attributes as the attribute query gives them.
constexpr std::uint32_t kAttributesInvalid = 0xFFFFFFFFu;  // the path does not exist
constexpr std::uint32_t kAttributeReadOnly = 0x01;
constexpr std::uint32_t kAttributeDirectory = 0x10;
constexpr std::uint32_t kAttributeNormal = 0x80;

// What a path names itself: a link at its last element is not followed.
enum class FileKind : std::uint8_t { Missing, Regular, Folder, Link, Other };
struct FileFacts {
    FileKind kind = FileKind::Missing;
    // The user may not write it: no write permission, or the read-only attribute.
    bool readOnly = false;
    // The user owns it (always so where files have no owner of their own).
    bool own = false;
};

// What tells one state of a file from another: which file it is (device and
// inode; volume serial number and file index), its size, and when its
// content (and, on POSIX, its status) last changed.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds (POSIX) or 100-nanosecond ticks (Windows)
    std::int64_t changed = 0;   // POSIX status change, in nanoseconds; 0 on Windows

    bool operator==(const FileIdentity& o) const {
        return volume == o.volume && index == o.index && size == o.size &&
               modified == o.modified && changed == o.changed;
    }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};

// What can be told afterwards of the writes into a file held open for reading.
enum class WriterWatch : std::uint8_t {
    // Until EndWatch, a process that opens the file for writing waits at its
    // open and is noted, even after the file was replaced.
    Watching,
    // No watch now (a process holds it open for writing, it is another user's,
    // or its file system keeps none): only its identity tells a change.
    IdentityOnly,
    // The file must be closed before a rename over it (Windows refuses one
    // over a file held open), so nothing is seen of it afterwards.
    Nothing,
};

enum class LinkResolution : std::uint8_t {
    Same,      // the path names no link (or nothing at all): use it as it is
    Resolved,  // the path is a link; the result names the file it finally points to
    Dangling,  // the path is a link that points nowhere
};

// Every call the file operations make on the system. The real implementation
// is installed by default; tests install one that fails on a chosen call.
// Each call returns FileError::None on success.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opens or creates a file with normal attributes. On failure file is kNoFile.
    virtual FileError Open(const SystemPath& path, std::uint32_t access, std::uint32_t share,
                           FileCreation creation, FileId& file) = 0;
    // Opens an existing regular file (or a link to one) for reading, letting
    // others read, write, rename and delete it meanwhile. Anything else is
    // refused with NotAFile, without waiting on a device or a FIFO.
    virtual FileError OpenRegular(const SystemPath& path, FileId& file) = 0;
    // Opens for reading a regular file that the user owns, never through a
    // link: a link, another user's file or anything else is NotAFile.
    virtual FileError OpenOwnForReading(const SystemPath& path, FileId& file) = 0;
    // Creates a file for writing where no name exists, never through a link
    // (Exists for any file, folder or link of that name). No other user
    // may open it (POSIX mode 0600), no other process (Windows, no sharing).
    virtual FileError CreateExclusive(const SystemPath& path, FileId& file) = 0;
    // Gives file, new content about to take model's place, what model has
    // beyond its bytes: its mode, and where the system permits its owner,
    // group and extended attributes (ACLs among them); on Windows its hidden,
    // system and archive attributes. A model that IsNone means a new file:
    // privateFile keeps it the user's alone, else it gets the mode a new file
    // of the user's gets.
    virtual FileError TakeAttributes(FileId file, const SystemPath& model, bool privateFile) = 0;
    // Reads up to bytes; done 0 at the end of the file.
    virtual FileError Read(FileId file, void* buffer, std::size_t bytes, std::size_t& done) = 0;
    // Writes all bytes unless it fails; done is what went out either way.
    virtual FileError Write(FileId file, const void* bytes, std::size_t count,
                            std::size_t& done) = 0;
    // Moves the file position by distance bytes from where it is.
    virtual FileError Seek(FileId file, std::int64_t distance) = 0;
    // Makes what was written durable (FlushFileBuffers, fsync).
    virtual FileError Flush(FileId file) = 0;
    virtual FileError Close(FileId file) = 0;
    // The identity of an open file, and of the file a path names (links followed).
    virtual FileError IdentityOf(FileId file, FileIdentity& identity) = 0;
    virtual FileError PathIdentity(const SystemPath& path, FileIdentity& identity) = 0;
    // The size of an open file alone, where the whole identity costs more.
    virtual FileError SizeOf(FileId file, std::uint64_t& size) = 0;

    // Starts to watch file, open for reading, for processes that open it for writing.
    virtual WriterWatch WatchWriters(FileId file) = 0;
    // Ends a watch that Watching started: whether a process opened the file
    // for writing meanwhile. It may write now.
    virtual bool EndWatch(FileId file) = 0;

    // Moves from to to, durably; fails with Exists when to exists.
    virtual FileError Move(const SystemPath& from, const SystemPath& to) = 0;
    // Gives replaced the contents of replacement in one rename; replacement's
    // name disappears, and no moment exists without a file at replaced. The
    // replacement keeps its own attributes (TakeAttributes gives it replaced's
    // first). A backup that IsNone is no backup. The paths take one form.
    virtual FileError Replace(const SystemPath& replaced, const SystemPath& replacement,
                              const SystemPath& backup) = 0;
    // Moves from to to in one rename over whatever file or link is there,
    // without making it durable: for a file whose loss costs nothing.
    virtual FileError RenameOver(const SystemPath& from, const SystemPath& to) = 0;
    virtual std::uint32_t Attributes(const SystemPath& path) = 0;
    virtual FileFacts Examine(const SystemPath& path) = 0;
    // Creates one folder whose parent exists.
    virtual FileError MakeDirectory(const SystemPath& path) = 0;
    // Deletes one file (not a folder).
    virtual FileError Remove(const SystemPath& path) = 0;

    // Takes an exclusive lock that another process taking it is refused
    // (Busy) until Unlock; the lock file is created when missing, never
    // through a link.
    virtual FileError TryLock(const SystemPath& lockPath, FileId& lock) = 0;
    virtual FileError Unlock(FileId lock) = 0;
    // The file a path finally names, following every link. The result takes
    // the path's form: narrowResult for a narrow path, wideResult for a wide one.
    virtual LinkResolution ResolveLink(const SystemPath& path, std::string& narrowResult,
                                       std::u16string& wideResult) = 0;

    // The wait between two attempts of a retried call.
    virtual void Pause(int milliseconds) = 0;
};

// The time now as FileIdentity's times count it, and how many of its units
// make a second.
std::int64_t FileTimeNow();
std::int64_t FileTimeUnitsPerSecond();

// The real file system of this machine.
FileSystem& SystemFileSystem();

// The file system every file operation uses: the real one unless a test set another.
FileSystem& CurrentFileSystem();
// Installs fileSystem for every later call (nullptr restores the real one). For tests.
void SetFileSystemForTesting(FileSystem* fileSystem);

}  // namespace Platform
