#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "platform/file_system.h"

namespace TestFiles {

// The calls a FaultFileSystem can fail. Opening for writing counts as Create
// (an exclusive creation too), any other open as Open.
enum class FaultCall {
    Open,
    Create,
    Read,
    Write,
    Seek,
    Flush,
    Close,
    Move,
    Replace,
    Attributes,
    MakeDirectory,
    Remove,
    Lock,
    Unlock,
    ResolveLink,
    TakeAttributes,
    Identity,
    Size,
};

// The real file system with faults on chosen calls. While it exists every
// file operation goes through it; pauses between retries take no time.
class FaultFileSystem final : public Platform::FileSystem {
public:
    FaultFileSystem() { Platform::SetFileSystemForTesting(this); }
    ~FaultFileSystem() override { Platform::SetFileSystemForTesting(nullptr); }
    FaultFileSystem(const FaultFileSystem&) = delete;
    FaultFileSystem& operator=(const FaultFileSystem&) = delete;

    // Calls nth, nth + 1, ... nth + times - 1 of that kind (counted from 1)
    // fail with error; times -1 fails every call from the nth on. A failing
    // call does nothing, except a failing Close, which still closes.
    void Fail(FaultCall call, Platform::FileError error = Platform::FileError::Other, int nth = 1,
              int times = 1) {
        faults_[call] = Fault{error, nth, times};
    }
    // The nth write puts out half of its bytes and reports success.
    void ShortWrite(int nth = 1) { shortWrite_ = nth; }
    // The disk holds bytes more bytes: a write beyond them puts out what fits
    // and fails with DiskFull, as does every write after it.
    void DiskFullAfter(std::size_t bytes) {
        diskFull_ = true;
        spaceLeft_ = bytes;
    }
    // The nth replace stops half-way as ReplaceFile can: ReplacementNotMoved
    // removes the replaced file, ReplacementNotMoved2 renames it away (to its
    // name plus ".displaced"); the replacement stays under its own name.
    void BreakReplace(Platform::FileError how, int nth = 1) {
        breakReplace_ = how;
        breakNth_ = nth;
    }

    // Runs action at every call of that kind, before the call itself.
    void Before(FaultCall call, std::function<void()> action) { actions_[call] = std::move(action); }

    int Calls(FaultCall call) const {
        const auto found = calls_.find(call);
        return found == calls_.end() ? 0 : found->second;
    }
    int Pauses() const { return pauses_; }
    int PausedMilliseconds() const { return pausedMilliseconds_; }

    Platform::FileError Open(const Platform::SystemPath& path, std::uint32_t access,
                             std::uint32_t share, Platform::FileCreation creation,
                             Platform::FileId& file) override {
        file = Platform::kNoFile;
        const FaultCall call =
            (access & Platform::kAccessWrite) != 0 ? FaultCall::Create : FaultCall::Open;
        if (const auto error = Injected(call)) {
            return *error;
        }
        return real_.Open(path, access, share, creation, file);
    }
    Platform::FileError OpenRegular(const Platform::SystemPath& path,
                                    Platform::FileId& file) override {
        file = Platform::kNoFile;
        if (const auto error = Injected(FaultCall::Open)) {
            return *error;
        }
        return real_.OpenRegular(path, file);
    }
    Platform::FileError OpenOwnForReading(const Platform::SystemPath& path,
                                          Platform::FileId& file) override {
        file = Platform::kNoFile;
        if (const auto error = Injected(FaultCall::Open)) {
            return *error;
        }
        return real_.OpenOwnForReading(path, file);
    }
    Platform::FileError CreateExclusive(const Platform::SystemPath& path,
                                        Platform::FileId& file) override {
        file = Platform::kNoFile;
        if (const auto error = Injected(FaultCall::Create)) {
            return *error;
        }
        return real_.CreateExclusive(path, file);
    }
    Platform::FileError TakeAttributes(Platform::FileId file, const Platform::SystemPath& model,
                                       bool privateFile) override {
        if (const auto error = Injected(FaultCall::TakeAttributes)) {
            return *error;
        }
        return real_.TakeAttributes(file, model, privateFile);
    }
    Platform::FileFacts Examine(const Platform::SystemPath& path) override {
        return real_.Examine(path);
    }
    Platform::FileError Read(Platform::FileId file, void* buffer, std::size_t bytes,
                             std::size_t& done) override {
        done = 0;
        if (const auto error = Injected(FaultCall::Read)) {
            return *error;
        }
        return real_.Read(file, buffer, bytes, done);
    }
    Platform::FileError Write(Platform::FileId file, const void* bytes, std::size_t count,
                              std::size_t& done) override {
        done = 0;
        if (const auto error = Injected(FaultCall::Write)) {
            return *error;
        }
        if (Calls(FaultCall::Write) == shortWrite_) {
            return real_.Write(file, bytes, count / 2, done);
        }
        if (diskFull_ && count > spaceLeft_) {
            const std::size_t fits = spaceLeft_;
            spaceLeft_ = 0;
            if (fits > 0) {
                real_.Write(file, bytes, fits, done);
            }
            return Platform::FileError::DiskFull;
        }
        if (diskFull_) {
            spaceLeft_ -= count;
        }
        return real_.Write(file, bytes, count, done);
    }
    Platform::FileError Seek(Platform::FileId file, std::int64_t distance) override {
        if (const auto error = Injected(FaultCall::Seek)) {
            return *error;
        }
        return real_.Seek(file, distance);
    }
    Platform::FileError Flush(Platform::FileId file) override {
        if (const auto error = Injected(FaultCall::Flush)) {
            return *error;
        }
        return real_.Flush(file);
    }
    Platform::FileError Close(Platform::FileId file) override {
        const auto error = Injected(FaultCall::Close);
        const Platform::FileError closed = real_.Close(file);
        return error ? *error : closed;
    }
    Platform::FileError IdentityOf(Platform::FileId file, Platform::FileIdentity& identity) override {
        if (const auto error = Injected(FaultCall::Identity)) {
            return *error;
        }
        return real_.IdentityOf(file, identity);
    }
    Platform::FileError PathIdentity(const Platform::SystemPath& path,
                                     Platform::FileIdentity& identity) override {
        if (const auto error = Injected(FaultCall::Identity)) {
            return *error;
        }
        return real_.PathIdentity(path, identity);
    }
    Platform::FileError SizeOf(Platform::FileId file, std::uint64_t& size) override {
        if (const auto error = Injected(FaultCall::Size)) {
            return *error;
        }
        return real_.SizeOf(file, size);
    }
    // A watch holds a writer at its open until it ends; a test that writes
    // the file itself, in the same thread, would wait on itself.
    void AllowWatches() { watches_ = true; }
    Platform::WriterWatch WatchWriters(Platform::FileId file) override {
        const Platform::WriterWatch watch = real_.WatchWriters(file);
        if (watch == Platform::WriterWatch::Watching && !watches_) {
            real_.EndWatch(file);
            return Platform::WriterWatch::IdentityOnly;
        }
        return watch;
    }
    bool EndWatch(Platform::FileId file) override { return real_.EndWatch(file); }
    Platform::FileError Move(const Platform::SystemPath& from,
                             const Platform::SystemPath& to) override {
        if (const auto error = Injected(FaultCall::Move)) {
            return *error;
        }
        return real_.Move(from, to);
    }
    Platform::FileError RenameOver(const Platform::SystemPath& from,
                                   const Platform::SystemPath& to) override {
        if (const auto error = Injected(FaultCall::Move)) {
            return *error;
        }
        return real_.RenameOver(from, to);
    }
    Platform::FileError Replace(const Platform::SystemPath& replaced,
                                const Platform::SystemPath& replacement,
                                const Platform::SystemPath& backup) override {
        if (const auto error = Injected(FaultCall::Replace)) {
            return *error;
        }
        if (Calls(FaultCall::Replace) == breakNth_ &&
            breakReplace_ != Platform::FileError::None) {
            std::error_code ignored;
            const std::filesystem::path target = PathOf(replaced);
            if (breakReplace_ == Platform::FileError::ReplacementNotMoved) {
                std::filesystem::remove(target, ignored);
            } else {
                std::filesystem::path displaced = target;
                displaced += ".displaced";
                std::filesystem::rename(target, displaced, ignored);
            }
            return breakReplace_;
        }
        return real_.Replace(replaced, replacement, backup);
    }
    std::uint32_t Attributes(const Platform::SystemPath& path) override {
        if (Injected(FaultCall::Attributes)) {
            return Platform::kAttributesInvalid;
        }
        return real_.Attributes(path);
    }
    Platform::FileError MakeDirectory(const Platform::SystemPath& path) override {
        if (const auto error = Injected(FaultCall::MakeDirectory)) {
            return *error;
        }
        return real_.MakeDirectory(path);
    }
    Platform::FileError Remove(const Platform::SystemPath& path) override {
        if (const auto error = Injected(FaultCall::Remove)) {
            return *error;
        }
        return real_.Remove(path);
    }
    Platform::FileError TryLock(const Platform::SystemPath& lockPath,
                                Platform::FileId& lock) override {
        lock = Platform::kNoFile;
        if (const auto error = Injected(FaultCall::Lock)) {
            return *error;
        }
        return real_.TryLock(lockPath, lock);
    }
    Platform::FileError Unlock(Platform::FileId lock) override {
        const auto error = Injected(FaultCall::Unlock);
        const Platform::FileError unlocked = real_.Unlock(lock);
        return error ? *error : unlocked;
    }
    Platform::LinkResolution ResolveLink(const Platform::SystemPath& path,
                                         std::string& narrowResult,
                                         std::u16string& wideResult) override {
        if (Injected(FaultCall::ResolveLink)) {
            return Platform::LinkResolution::Dangling;
        }
        return real_.ResolveLink(path, narrowResult, wideResult);
    }
    void Pause(int milliseconds) override {
        ++pauses_;
        pausedMilliseconds_ += milliseconds;
    }

    // A system path as the standard library names it (narrow paths are the
    // ANSI code page on Windows, their own bytes on POSIX).
    static std::filesystem::path PathOf(const Platform::SystemPath& path) {
        if (path.IsWide()) {
            return std::filesystem::path(std::u16string(path.wide));
        }
        std::string bytes = path.narrow != nullptr ? path.narrow : "";
#ifndef _WIN32
        std::replace(bytes.begin(), bytes.end(), '\\', '/');
#endif
        return std::filesystem::path(bytes);
    }

private:
    struct Fault {
        Platform::FileError error;
        int nth;
        int times;
    };
    struct Outcome {
        bool failed;
        Platform::FileError error;
        explicit operator bool() const { return failed; }
        Platform::FileError operator*() const { return error; }
    };

    // Counts the call; the error it is to fail with, if any.
    Outcome Injected(FaultCall call) {
        const int count = ++calls_[call];
        const auto action = actions_.find(call);
        if (action != actions_.end()) {
            action->second();
        }
        const auto found = faults_.find(call);
        if (found == faults_.end()) {
            return Outcome{false, Platform::FileError::None};
        }
        const Fault& fault = found->second;
        const bool failing =
            count >= fault.nth && (fault.times < 0 || count < fault.nth + fault.times);
        return Outcome{failing, fault.error};
    }

    Platform::FileSystem& real_ = Platform::SystemFileSystem();
    std::map<FaultCall, Fault> faults_;
    std::map<FaultCall, int> calls_;
    std::map<FaultCall, std::function<void()>> actions_;
    bool watches_ = false;
    int shortWrite_ = 0;
    bool diskFull_ = false;
    std::size_t spaceLeft_ = 0;
    Platform::FileError breakReplace_ = Platform::FileError::None;
    int breakNth_ = 0;
    int pauses_ = 0;
    int pausedMilliseconds_ = 0;
};

}  // namespace TestFiles
