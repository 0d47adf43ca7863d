#include "files/file_handle.h"

#include "files/path_form.h"

namespace RawLayer {

namespace {

Platform::FileSystem& System() { return Platform::CurrentFileSystem(); }

// A file another program holds without sharing is waited for about as long
// as a store waits for the lock.
constexpr int kBusyAttempts = 200;
constexpr int kBusyPauseMilliseconds = 50;

// A writer that keeps a file open longer than this is not waited for; an
// identity is taken as settled when it stays the same over one pause.
constexpr int kQuietAttempts = 100;
constexpr int kQuietPauseMilliseconds = 20;

}  // namespace

bool FileHandle::Done(Platform::FileError error) {
    if (error != Platform::FileError::None) {
        lastError_ = error;
        return false;
    }
    return true;
}

template <typename Call>
bool FileHandle::OpenBy(const RawString& path, std::uint32_t access, Call call) {
    Close();
    access_ = access;
    lastCount_ = 0;
    const PathForm paths(path);
    if (!paths.IsUsable()) {
        return Done(paths.Device() != Platform::PathDevice::None ? Platform::FileError::NotAFile
                                                                 : Platform::FileError::NotFound);
    }
    return Done(call(paths[0])) && IsOpen();
}

bool FileHandle::Open(const RawString& path, std::uint32_t access, std::uint32_t share,
                      Platform::FileCreation creation) {
    return OpenBy(path, access, [&](const Platform::SystemPath& system) {
        return System().Open(system, access, share, creation, file_);
    });
}

bool FileHandle::OpenForReading(const RawString& path) {
    return Open(path, Platform::kAccessRead,
                Platform::kShareRead | Platform::kShareWrite | Platform::kShareDelete,
                Platform::FileCreation::OpenExisting);
}

bool FileHandle::OpenStoredForReading(const RawString& path) {
    return OpenBy(path, Platform::kAccessRead, [&](const Platform::SystemPath& system) {
        Platform::FileError error = System().OpenRegular(system, file_);
        for (int attempt = 1; attempt < kBusyAttempts && error == Platform::FileError::Busy;
             ++attempt) {
            System().Pause(kBusyPauseMilliseconds);
            error = System().OpenRegular(system, file_);
        }
        return error;
    });
}

bool FileHandle::OpenOwnForReading(const RawString& path) {
    return OpenBy(path, Platform::kAccessRead, [&](const Platform::SystemPath& system) {
        return System().OpenOwnForReading(system, file_);
    });
}

bool FileHandle::CreateExclusive(const RawString& path) {
    return OpenBy(path, Platform::kAccessWrite, [&](const Platform::SystemPath& system) {
        return System().CreateExclusive(system, file_);
    });
}

bool FileHandle::OpenForWritingInPlace(const RawString& path) {
    return Open(path, Platform::kAccessWrite, Platform::kShareRead | Platform::kShareWrite,
                Platform::FileCreation::OpenExisting);
}

bool FileHandle::TakeAttributesOf(const RawString& model, bool privateFile) {
    if (!IsOpen()) {
        return Done(Platform::FileError::Other);
    }
    if (model.IsEmpty()) {
        return Done(System().TakeAttributes(file_, Platform::SystemPath(), privateFile));
    }
    const PathForm paths(model);
    if (!paths.IsUsable()) {
        return Done(Platform::FileError::NotFound);
    }
    return Done(System().TakeAttributes(file_, paths[0], privateFile));
}

bool FileHandle::CreateForWriting(const RawString& path) {
    return Open(path, Platform::kAccessWrite, Platform::kShareRead,
                Platform::FileCreation::CreateAlways);
}

bool FileHandle::Close() {
    if (!IsOpen()) {
        return true;
    }
    bool closed = true;
    if ((access_ & Platform::kAccessWrite) != 0) {
        closed = Done(System().Flush(file_));
    }
    closed = Done(System().Close(file_)) && closed;
    file_ = Platform::kNoFile;
    return closed;
}

bool FileHandle::CloseUnflushed() {
    access_ &= ~static_cast<std::uint32_t>(Platform::kAccessWrite);
    return Close();
}

bool FileHandle::Read(void* buffer, std::size_t bytes) {
    lastCount_ = 0;
    if (!IsOpen()) {
        return Done(Platform::FileError::Other);
    }
    return Done(System().Read(file_, buffer, bytes, lastCount_));
}

bool FileHandle::Write(const void* bytes, std::size_t count) {
    lastCount_ = 0;
    if (!IsOpen()) {
        return Done(Platform::FileError::Other);
    }
    if (!Done(System().Write(file_, bytes, count, lastCount_))) {
        return false;
    }
    return lastCount_ == count || Done(Platform::FileError::DiskFull);
}

bool FileHandle::Identity(Platform::FileIdentity& identity) {
    if (!IsOpen()) {
        return Done(Platform::FileError::Other);
    }
    return Done(System().IdentityOf(file_, identity));
}

bool FileHandle::Size(std::uint64_t& size) {
    if (!IsOpen()) {
        return Done(Platform::FileError::Other);
    }
    return Done(System().SizeOf(file_, size));
}

Platform::WriterWatch FileHandle::WatchWriters() {
    return IsOpen() ? System().WatchWriters(file_) : Platform::WriterWatch::Nothing;
}

bool FileHandle::EndWatch() {
    return IsOpen() && System().EndWatch(file_);
}

bool FileHandle::WaitUntilQuiet(bool watchable) {
    for (int attempt = 0; attempt < kQuietAttempts; ++attempt) {
        if (watchable && WatchWriters() == Platform::WriterWatch::Watching) {
            EndWatch();
            return true;
        }
        Platform::FileIdentity before;
        Platform::FileIdentity after;
        if (!Identity(before)) {
            return false;
        }
        System().Pause(kQuietPauseMilliseconds);
        if (!Identity(after)) {
            return false;
        }
        if (!watchable && after == before) {
            return true;
        }
    }
    return false;
}

bool FileHandle::Seek(std::int64_t distance) {
    if (!IsOpen()) {
        return Done(Platform::FileError::Other);
    }
    return Done(System().Seek(file_, distance));
}

}  // namespace RawLayer
