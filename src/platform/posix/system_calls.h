#pragma once

namespace Platform {

// The system calls that make a rewrite durable, called through pointers so
// that a test can watch their order (a file system above this one cannot see
// whether a flush really synced).
struct SystemCalls {
    int (*fsync)(int descriptor);
    int (*rename)(const char* from, const char* to);
    int (*renameat2)(int fromFolder, const char* from, int toFolder, const char* to,
                     unsigned flags);
};

// The calls in use; a test may change them and must restore them.
SystemCalls& PosixSystemCalls();

}  // namespace Platform
