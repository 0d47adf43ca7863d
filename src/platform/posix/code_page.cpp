#include "platform/code_page.h"

namespace Platform {

ConvertResult ConvertToWide(unsigned, const char*, int, char16_t*, int) {
    return {0, ConvertError::UnsupportedCodePage};
}
ConvertResult ConvertFromWide(unsigned, const char16_t*, int, char*, int) {
    return {0, ConvertError::UnsupportedCodePage};
}

}  // namespace Platform
