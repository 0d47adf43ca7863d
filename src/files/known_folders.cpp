#include "files/known_folders.h"

#include <string>

#include "platform/folders.h"
#include "platform/path_rules.h"

namespace RawLayer {

namespace {

// The narrow query for Ansi and ShiftJis; for any other encoding the wide
// one, converted. finish works on the query's own result, before converting.
template <typename Narrow, typename Wide>
RawString Query(RawEncoding encoding, Narrow narrow, Wide wide, void (*finish)(RawString&)) {
    // Where files are named by bytes, the narrow form is the name itself: a
    // Utf8 result that could not give those bytes back keeps them instead.
    const bool bytesAreTheName =
        encoding == RawEncoding::Utf8 && Platform::NamesFilesByBytes();
    if (encoding == RawEncoding::Ansi || encoding == RawEncoding::ShiftJis || bytesAreTheName) {
        const std::string bytes = narrow();
        RawString result = RawString::FromUnits(bytesAreTheName ? RawEncoding::Ansi : encoding,
                                                bytes.data(),
                                                static_cast<std::int32_t>(bytes.size()));
        finish(result);
        return bytesAreTheName ? TextOrBytes(result, encoding) : result;
    }
    const std::u16string units = wide();
    RawString result = RawString::FromUnits(RawEncoding::Wide, units.data(),
                                            static_cast<std::int32_t>(units.size()));
    finish(result);
    return encoding == RawEncoding::Wide ? result : result.AsEncoding(encoding);
}

void AsItIs(RawString&) {}

// One trailing separator goes, unless it is all there is (the root), and only
// when it is a character of its own, not the trail byte of a Shift_JIS one.
void DropTrailingSeparator(RawString& folder) {
    std::int32_t last = 0;
    for (std::int32_t pos = 0; pos < folder.Length(); pos += 1 + folder.ExtraUnits(pos)) {
        last = pos;
    }
    const std::uint16_t unit = folder.At(last);
    if (folder.Length() > 1 && last == folder.Length() - 1 && Platform::IsFolderSeparator(unit)) {
        folder.SetLength(last);
    }
}

}  // namespace

RawString ModuleFileName(RawEncoding encoding) {
    return Query(encoding, Platform::ProgramFileNarrow, Platform::ProgramFileWide, AsItIs);
}

RawString TempDirectory(RawEncoding encoding) {
    return Query(encoding, Platform::TempFolderNarrow, Platform::TempFolderWide,
                 DropTrailingSeparator);
}

RawString AppDataDirectory(RawEncoding encoding) {
    return Query(encoding, Platform::AppDataFolderNarrow, Platform::AppDataFolderWide, AsItIs);
}

RawString CacheDirectory(RawEncoding encoding) {
    return Query(encoding, Platform::CacheFolderNarrow, Platform::CacheFolderWide, AsItIs);
}

}  // namespace RawLayer
