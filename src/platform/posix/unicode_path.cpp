#include "platform/posix/unicode_path.h"

#include "platform/code_page.h"

namespace Platform {

std::string SystemPathBytes(const SystemPath& path) {
    std::string bytes;
    if (path.IsWide()) {
        const std::u16string_view units(path.wide);
        const int length = static_cast<int>(units.size());
        if (length > 0) {
            const ConvertResult size =
                ConvertFromWide(kCodePageAnsi, units.data(), length, nullptr, 0);
            bytes.resize(static_cast<std::size_t>(size.count));
            ConvertFromWide(kCodePageAnsi, units.data(), length, bytes.data(), size.count);
        }
    } else if (path.narrow != nullptr) {
        bytes = path.narrow;
    }
    return bytes;
}

std::u16string WideFromPathBytes(const std::string& bytes) {
    std::u16string units;
    const int length = static_cast<int>(bytes.size());
    if (length > 0) {
        const ConvertResult size = ConvertToWide(kCodePageAnsi, bytes.data(), length, nullptr, 0);
        units.resize(static_cast<std::size_t>(size.count));
        ConvertToWide(kCodePageAnsi, bytes.data(), length, units.data(), size.count);
    }
    return units;
}

}  // namespace Platform
