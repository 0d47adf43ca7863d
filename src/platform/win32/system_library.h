#pragma once

// System libraries that only some runs need are loaded on first use: every
// library the program imports is loaded and initialised at each start, and
// user32's initialisation alone costs more than a whole store run.

namespace Platform {
namespace Win32 {

using AnyFunction = void (*)();

// `function` of the system folder's `library`, which is loaded on the first
// call; nullptr when either is missing.
AnyFunction SystemFunction(const wchar_t* library, const char* function);

// Makes SystemFunction answer `replacement` for `function` of any library
// (nullptr restores it); places of use that looked it up already keep theirs.
// For tests, which cannot hook an import the program does not have.
void ReplaceSystemFunctionForTesting(const char* function, AnyFunction replacement);

template <typename Function>
Function* SystemFunctionAs(const wchar_t* library, const char* function) {
    return reinterpret_cast<Function*>(SystemFunction(library, function));
}

}  // namespace Win32
}  // namespace Platform

// The system function `name`, typed as the system headers declare it: looked
// up at each call (QUILLORY_LATE_BOUND_EACH_TIME, for what tests replace) or
// once per place of use.
#define QUILLORY_LATE_BOUND_EACH_TIME(library, name) \
    (*::Platform::Win32::SystemFunctionAs<decltype(::name)>(library, #name))
#define QUILLORY_LATE_BOUND(library, name)                                         \
    (*[] {                                                                         \
        static auto* const function =                                              \
            ::Platform::Win32::SystemFunctionAs<decltype(::name)>(library, #name); \
        return function;                                                           \
    }())
