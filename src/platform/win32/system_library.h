#pragma once

// System libraries that only some runs need are loaded on first use: every
// library the program imports is loaded and initialised at each start, and
// user32's initialisation alone costs more than a whole store run.

namespace Platform {
namespace Win32 {

using AnyFunction = void (*)();

// `function` of the system folder's `library`, which is loaded on the first
// call; nullptr when either is missing. With a fallback, a library that lacks
// the function gives way to the fallback's.
AnyFunction SystemFunction(const wchar_t* library, const char* function,
                           const wchar_t* fallback = nullptr);

// Makes SystemFunction answer `replacement` for `function` of any library
// (nullptr restores it); places of use that looked it up already keep theirs.
// For tests, which cannot hook an import the program does not have.
void ReplaceSystemFunctionForTesting(const char* function, AnyFunction replacement);

template <typename Function>
Function* SystemFunctionAs(const wchar_t* library, const char* function,
                           const wchar_t* fallback = nullptr) {
    return reinterpret_cast<Function*>(SystemFunction(library, function, fallback));
}

}  // namespace Win32
}  // namespace Platform

// The system function `name`, typed as the system headers declare it: looked
// up at each call (QUILLORY_LATE_BOUND_EACH_TIME, for what tests replace) or
// once per place of use (QUILLORY_LATE_BOUND, or QUILLORY_LATE_BOUND_OR with the
// library to take it from where the first lacks it).
#define QUILLORY_LATE_BOUND_EACH_TIME(library, name) \
    (*::Platform::Win32::SystemFunctionAs<decltype(::name)>(library, #name))
#define QUILLORY_LATE_BOUND_OR(library, fallback, name)                                      \
    (*[] {                                                                                   \
        static auto* const function =                                                        \
            ::Platform::Win32::SystemFunctionAs<decltype(::name)>(library, #name, fallback); \
        return function;                                                                     \
    }())
#define QUILLORY_LATE_BOUND(library, name) QUILLORY_LATE_BOUND_OR(library, nullptr, name)
