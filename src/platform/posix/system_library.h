#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// Libraries that only some runs need are loaded on first use: every library
// the program is linked with is loaded and relocated at each start, with the
// libraries it needs in turn, and that costs a short run more than its work.
// A run that reaches no display, or one on X11 (whose protocol the program
// speaks itself), loads no display library; one on Wayland loads
// libwayland-client.

namespace Platform {
namespace Posix {

// Loads the shared library `soname` (kept loaded for the rest of the run)
// and finds its symbols names[0..count) into symbols[0..count). False when
// the library or any of the symbols is missing, with the loader's words in
// *reason.
bool LoadSystemLibrary(const char* soname, const char* const* names, void** symbols,
                       std::size_t count, std::string* reason);

// The same into a table: a struct of one pointer per name, in their order.
template <typename Table, std::size_t count>
bool LoadSystemTable(const char* soname, const char* const (&names)[count], Table& table,
                     std::string* reason) {
    static_assert(sizeof(Table) == count * sizeof(void*), "one pointer for each name");
    void* symbols[count];
    if (!LoadSystemLibrary(soname, names, symbols, count, reason)) {
        return false;
    }
    std::memcpy(static_cast<void*>(&table), symbols, sizeof table);
    return true;
}

}  // namespace Posix
}  // namespace Platform
