#include "platform/posix/x11/xcb_library.h"

#include "platform/posix/system_library.h"

namespace Platform {
namespace Posix {

namespace {

const char* const kXcbNames[] = {
#define QUILLORY_XCB_NAME(name) #name,
    QUILLORY_XCB_FUNCTIONS(QUILLORY_XCB_NAME)
#undef QUILLORY_XCB_NAME
};

}  // namespace

XcbFunctions xcbFunctions;

bool LoadXcb(std::string* reason) {
    static std::string failure;
    static const bool loaded = LoadSystemTable("libxcb.so.1", kXcbNames, xcbFunctions, &failure);
    if (!loaded && reason != nullptr) {
        *reason = failure;
    }
    return loaded;
}

}  // namespace Posix
}  // namespace Platform
