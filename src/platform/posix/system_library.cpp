#include "platform/posix/system_library.h"

#include <dlfcn.h>

namespace Platform {
namespace Posix {

bool LoadSystemLibrary(const char* soname, const char* const* names, void** symbols,
                       std::size_t count, std::string* reason) {
    // Its symbols stay its own: the program's calls go through the table.
    // Its own calls are bound when first made: a run makes few of them.
    void* library = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        const char* said = ::dlerror();
        *reason = said != nullptr ? said : std::string("cannot load ") + soname;
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        symbols[i] = ::dlsym(library, names[i]);
        if (symbols[i] == nullptr) {
            *reason = std::string(soname) + " lacks " + names[i];
            return false;
        }
    }
    return true;
}

}  // namespace Posix
}  // namespace Platform
