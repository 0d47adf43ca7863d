#include <gtest/gtest.h>

#include <string>

#include "platform/posix/system_library.h"

// Libraries loaded on first use: what a run is told when one is missing, or
// lacks a function, instead of a crash at the first call.

namespace {

using Platform::Posix::LoadSystemLibrary;

TEST(SystemLibrary, AMissingLibraryOrSymbolIsToldAndNotCalled) {
    struct Row {
        const char* soname;
        const char* symbol;
        bool loads;
        const char* said;  // a part of the reason
    };
    const Row rows[] = {
        {"libc.so.6", "strlen", true, ""},
        {"libquillory-none.so.0", "strlen", false, "libquillory-none.so.0"},
        {"libc.so.6", "quillory_no_such_function", false, "quillory_no_such_function"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.soname) + " " + row.symbol);
        void* symbol = nullptr;
        std::string reason;
        EXPECT_EQ(LoadSystemLibrary(row.soname, &row.symbol, &symbol, 1, &reason), row.loads);
        EXPECT_EQ(symbol != nullptr, row.loads);
        EXPECT_NE(reason.find(row.said), std::string::npos) << reason;
    }
}

}  // namespace
