#pragma once

#include <cstdint>

#include "foundation/raw_string.h"
#include "platform/crash_guard.h"

namespace RawLayer {

// What the crash guard hands over about one crash.
using RawExceptionInfo = Platform::CrashContext;

// Holds the one installed crash handler and passes each crash to it.
class RawThreadHook {
public:
    class Handler {
    public:
        virtual ~Handler();
        virtual void HandleException(const RawExceptionInfo& info) = 0;
    };

    // Installs handler (nullptr: none). The hook does not own it.
    static void Install(Handler* handler);
    static Handler* Installed();
    // Calls the installed handler; does nothing without one.
    static void Dispatch(const RawExceptionInfo& info);

private:
    static Handler*& Slot();
};

// Writes a dump of the process into `directory`, named
// <name>_Dump_<YYYYMMDD_HHMMSS_mmm, UTC>.dmp.
class RawThreadDump : public RawThreadHook::Handler {
public:
    RawThreadDump(const RawString& directory, const RawString& name);
    // Uninstalls itself when it is the installed handler: a crash during
    // exit must not reach a destroyed handler.
    ~RawThreadDump() override;
    RawThreadDump(const RawThreadDump&) = delete;
    RawThreadDump& operator=(const RawThreadDump&) = delete;

    void HandleException(const RawExceptionInfo& info) override;
    // The path of a new dump file, stamped with the current time; in the
    // encoding of `directory`.
    virtual RawString MakeDumpPath() const;
    RawString MakeDumpPath(const Platform::UtcTime& time) const;

    const RawString directory;
    const RawString name;

private:
    static constexpr std::int32_t kCrashPathCapacity = 1024;

    // A crash may leave no heap and, on POSIX, allows no allocation at all:
    // the folder and the file name are made beforehand, in UTF-8, and only
    // the stamp is written into the name at the crash.
    char crashFolder_[kCrashPathCapacity] = {};
    char crashFile_[kCrashPathCapacity] = {};
    std::int32_t crashFileStampAt_ = -1;  // -1: no dump can be written
};

// The folder that the run's dumps go into: the program's folder under the
// temporary folder. Empty when the temporary folder is unknown, so that no
// dump lands in the current or the root folder instead.
RawString DumpFolder(const RawString& tempDirectory, const RawString& programName);

// Builds the run's dump handler, a process-wide object, and installs it.
// Nothing is created on disk until a crash.
void InstallThreadDump(const RawString& programName);

}  // namespace RawLayer
