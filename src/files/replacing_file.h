#pragma once

#include <cstdint>
#include <functional>
#include <random>

#include "files/file_handle.h"
#include "foundation/raw_string.h"
#include "platform/file_system.h"

namespace RawLayer {

// How the temporary file beside a target is named.
enum class TemporaryName : std::uint8_t {
    // "<target>.tmp", for a writer that holds the target's lock: any file of
    // that name is a leftover of a run that stopped, and is removed first.
    Fixed,
    // A name of its own, for writers that take no lock.
    Unique,
};

// Who may read a file that a ReplacingFile creates where there was none.
enum class NewFileAccess : std::uint8_t {
    Private,  // the user alone: it holds the user's clips
    Usual,    // whoever a new file of the user's lets read it (POSIX: the umask)
};

// New content for a file, written to a temporary file beside it that then
// takes its place in one rename: readers see the old file or the new one,
// never a part, and a failure at any step leaves the target as it was.
// The temporary is created exclusively (never through a link) and no other
// user may open it; before the rename it gets the target's attributes.
class ReplacingFile {
public:
    ReplacingFile() = default;
    // Removes a temporary that was not put in place.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Starts new content for target, a path that names no link (as
    // ResolveLinkPath gives it). A target that is no regular file fails with
    // NotAFile, one the user may not write with ReadOnly, before anything is
    // created.
    bool Begin(const RawString& target, TemporaryName naming, NewFileAccess access);
    // The temporary file, open for writing between Begin and Commit.
    FileHandle& Handle() { return handle_; }
    // Gives the temporary the target's attributes, makes it durable and moves
    // it into the target's place. A failure removes the temporary, unless
    // the target is gone and it holds the only whole copy. stillWanted, when
    // given, is asked last before the rename: false removes the temporary and
    // leaves the target alone (what it was made from has changed).
    bool Commit(const std::function<bool()>& stillWanted = {});
    // Removes the temporary now (a write into it failed).
    void Abandon();

    // Why the last step failed.
    Platform::FileError Error() const { return error_; }
    const RawString& Temporary() const { return temporary_; }
    // A failed step left the temporary file behind (it holds the only whole
    // copy, or it could not be removed).
    bool TemporaryLeft() const { return left_; }
    // The failure was the rename into place (the temporary was whole and durable).
    bool RenameFailed() const { return renameFailed_; }

private:
    bool Fail(Platform::FileError error);
    void Discard();

    FileHandle handle_;
    RawString target_;
    RawString temporary_;
    bool existed_ = false;
    bool created_ = false;
    bool left_ = false;
    bool renameFailed_ = false;
    TemporaryName naming_ = TemporaryName::Fixed;
    NewFileAccess access_ = NewFileAccess::Private;
    Platform::FileError error_ = Platform::FileError::None;
};

// A temporary name of target's own, "<target>.<eight hex digits>.tmp":
// writers that take no lock try names until one is free.
RawString UniqueTemporaryOf(const RawString& target, std::mt19937& random);

// The fixed temporary name of target: "<target>.tmp".
RawString FixedTemporaryOf(const RawString& target);

// With the caller holding target's lock: when target is missing and its
// fixed temporary is a whole file of the user's left by a run that stopped
// during a replace, that file is moved into target's place. True when it was.
bool RecoverLeftover(const RawString& target);

}  // namespace RawLayer
