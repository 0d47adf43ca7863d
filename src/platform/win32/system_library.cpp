#include "platform/win32/system_library.h"

#include <windows.h>

#include <cstring>

namespace Platform {
namespace Win32 {

namespace {

struct Replacement {
    const char* function = nullptr;
    AnyFunction by = nullptr;
};
Replacement replacements[4];

}  // namespace

void ReplaceSystemFunctionForTesting(const char* function, AnyFunction replacement) {
    for (Replacement& slot : replacements) {
        if (slot.function != nullptr && std::strcmp(slot.function, function) == 0) {
            slot.by = replacement;
            return;
        }
    }
    for (Replacement& slot : replacements) {
        if (slot.function == nullptr) {
            slot = {function, replacement};
            return;
        }
    }
}

AnyFunction SystemFunction(const wchar_t* library, const char* function, const wchar_t* fallback) {
    for (const Replacement& slot : replacements) {
        if (slot.function != nullptr && slot.by != nullptr &&
            std::strcmp(slot.function, function) == 0) {
            return slot.by;
        }
    }
    // Only the system folder's copy: one beside the program or in the current
    // folder would otherwise run inside it.
    HMODULE module = GetModuleHandleW(library);
    if (module == nullptr) {
        module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
    const auto found = module != nullptr
                           ? reinterpret_cast<AnyFunction>(GetProcAddress(module, function))
                           : nullptr;
    if (found == nullptr && fallback != nullptr) {
        return SystemFunction(fallback, function);
    }
    return found;
}

}  // namespace Win32
}  // namespace Platform
