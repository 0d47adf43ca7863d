#pragma once

#include <cstdlib>
#include <string>

namespace TestEnvironment {

// Sets or unsets an environment variable for one test.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        hadValue_ = old != nullptr;
        if (hadValue_) {
            oldValue_ = old;
        }
        Set(value);
    }
    ~ScopedVariable() { Set(hadValue_ ? oldValue_.c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const char* value) {
#ifdef _WIN32
        _putenv_s(name_, value != nullptr ? value : "");
#else
        if (value != nullptr) {
            setenv(name_, value, 1);
        } else {
            unsetenv(name_);
        }
#endif
    }

    const char* name_;
    bool hadValue_ = false;
    std::string oldValue_;
};

}  // namespace TestEnvironment
