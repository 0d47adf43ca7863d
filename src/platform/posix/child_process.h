#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace Platform {
namespace Posix {

// The full path of the executable file `name` in a PATH-style list of
// folders (nullptr: the system's default path); entries that are not absolute
// are skipped. Empty when there is none.
std::string FindExecutable(const char* name, const char* searchPath);

struct ChildOptions {
    const std::string* input = nullptr;  // written to standard input; else /dev/null
    bool captureOutput = false;          // standard output into ChildResult::output; else /dev/null
    std::size_t outputLimit = 0;         // with captureOutput: stop reading past this many bytes
    bool captureErrors = false;          // the start of standard error into ChildResult::errors
    std::chrono::milliseconds timeout{3000};
};

enum class ChildOutcome {
    NotStarted,
    TimedOut,  // the child's process group was killed
    Exited,
    Signalled,
    OutputCut,  // outputLimit reached; the child was ended there
};

struct ChildResult {
    ChildOutcome outcome = ChildOutcome::NotStarted;
    int exitCode = -1;  // for Exited
    std::string output;
    std::string errors;
};

// Runs path with argv (argv[0] first, nullptr last) in a process group of its
// own, without a shell, and waits for it to exit, at most options.timeout.
// Descriptors other than the three standard ones are not passed on. SIGINT,
// SIGTERM or SIGHUP arriving meanwhile (with their default action) kill the
// child's group first and then end this process by that signal.
// Only the child itself is waited for: a process it leaves behind (a selection
// server) keeps running, which is why its output goes to /dev/null unless
// captured.
ChildResult RunChild(const std::string& path, const char* const* argv, const ChildOptions& options);

// While it lives, a write to a pipe whose reader went away fails with EPIPE
// instead of ending this process.
class SigpipeIgnored {
public:
    SigpipeIgnored();
    ~SigpipeIgnored();
    SigpipeIgnored(const SigpipeIgnored&) = delete;
    SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

private:
    struct sigaction previous_;
    bool saved_ = false;
};

}  // namespace Posix
}  // namespace Platform
