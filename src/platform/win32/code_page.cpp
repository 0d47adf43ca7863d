#include "platform/code_page.h"

#include <windows.h>

#include <vector>

namespace Platform {

namespace {

// 0 from the call is a failure unless it left no error: some inputs (a lone
// UTF-7 shift character) convert to nothing.
ConvertResult ResultOf(int n) {
    if (n != 0) {
        return {n, ConvertError::None};
    }
    switch (GetLastError()) {
        case ERROR_SUCCESS:
            return {0, ConvertError::None};
        case ERROR_INSUFFICIENT_BUFFER:
            return {0, ConvertError::InsufficientBuffer};
        default:
            return {0, ConvertError::InvalidParameter};
    }
}

// The calls take any negative count as "up to the terminator"; only -1 is meant so.
bool ValidCounts(int srcCount, int dstCount) {
    return srcCount >= -1 && dstCount >= 0;
}

}  // namespace

bool AnsiCodePageIsUtf8() {
    return GetACP() == CP_UTF8;
}

ConvertResult ConvertToWide(unsigned codePage, const char* src, int srcBytes, char16_t* dst,
                            int dstUnits) {
    if (!ValidCounts(srcBytes, dstUnits)) {
        return {0, ConvertError::InvalidParameter};
    }
    // The system answers an unknown code page with ERROR_INVALID_PARAMETER, as it
    // does a bad argument: ask first so that callers can tell the two apart.
    if (codePage != CP_ACP && !IsValidCodePage(codePage)) {
        return {0, ConvertError::UnsupportedCodePage};
    }
    static_assert(sizeof(char16_t) == sizeof(WCHAR), "16-bit wide characters");
    SetLastError(ERROR_SUCCESS);
    const int n =
        MultiByteToWideChar(codePage, 0, src, srcBytes, reinterpret_cast<LPWSTR>(dst), dstUnits);
    // Wine fills the last unit with the first half of a pair that does not fit
    // and reports success; a high surrogate there asks whether more was due.
    if (n > 0 && n == dstUnits && dst[n - 1] >= 0xD800 && dst[n - 1] <= 0xDBFF &&
        MultiByteToWideChar(codePage, 0, src, srcBytes, nullptr, 0) > n) {
        return {0, ConvertError::InsufficientBuffer};
    }
    return ResultOf(n);
}

ConvertResult ConvertFromWide(unsigned codePage, const char16_t* src, int srcUnits, char* dst,
                              int dstBytes) {
    if (!ValidCounts(srcUnits, dstBytes)) {
        return {0, ConvertError::InvalidParameter};
    }
    if (codePage != CP_ACP && !IsValidCodePage(codePage)) {
        return {0, ConvertError::UnsupportedCodePage};
    }
    SetLastError(ERROR_SUCCESS);
    const int n = WideCharToMultiByte(codePage, 0, reinterpret_cast<LPCWSTR>(src), srcUnits, dst,
                                      dstBytes, nullptr, nullptr);
    return ResultOf(n);
}

ConvertResult ConvertBytes(unsigned fromCodePage, const char* src, int srcBytes,
                           unsigned toCodePage, char* dst, int dstBytes) {
    if (src == nullptr || srcBytes <= 0 || dstBytes < 0 || (dst == nullptr && dstBytes > 0)) {
        return {0, ConvertError::InvalidParameter};
    }
    const ConvertResult size = ConvertToWide(fromCodePage, src, srcBytes, nullptr, 0);
    if (size.error != ConvertError::None || size.count == 0) {
        return size;
    }
    std::vector<char16_t> units(static_cast<std::size_t>(size.count));
    const ConvertResult wide = ConvertToWide(fromCodePage, src, srcBytes, units.data(), size.count);
    if (wide.error != ConvertError::None) {
        return wide;
    }
    return ConvertFromWide(toCodePage, units.data(), wide.count, dst, dstBytes);
}

}  // namespace Platform
