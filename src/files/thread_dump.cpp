#include "files/thread_dump.h"

#include <cstring>

#include "files/known_folders.h"
#include "platform/path_rules.h"

namespace RawLayer {

namespace {

const RawString& DumpLabel() {
    static const RawString label = RawString::FromProgramText("Dump");
    return label;
}

const RawString& DumpExtension() {
    static const RawString extension = RawString::FromProgramText("dmp");
    return extension;
}

// YYYYMMDD_HHMMSS_mmm; each field keeps its low digits, zero-padded.
constexpr int kStampLength = 19;

void FormatStamp(const Platform::UtcTime& time, char (&stamp)[kStampLength + 1]) {
    struct Field {
        int value;
        int width;
        char after;
    };
    const Field fields[] = {{time.year, 4, 0},   {time.month, 2, 0},  {time.day, 2, '_'},
                            {time.hour, 2, 0},   {time.minute, 2, 0}, {time.second, 2, '_'},
                            {time.millisecond, 3, 0}};
    int at = 0;
    for (const Field& field : fields) {
        unsigned value = field.value < 0 ? 0u : static_cast<unsigned>(field.value);
        for (int i = field.width - 1; i >= 0; --i) {
            stamp[at + i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        at += field.width;
        if (field.after != 0) {
            stamp[at++] = field.after;
        }
    }
    stamp[at] = '\0';
}

bool IsSeparator(std::uint16_t unit) { return Platform::IsFolderSeparator(unit); }

// Steps by whole characters: in Shift_JIS a "\" can be the second byte of a
// double-byte character, and then it separates nothing.
bool EndsWithSeparator(const RawString& path) {
    std::int32_t last = -1;
    for (std::int32_t pos = 0; pos < path.Length(); pos += 1 + path.ExtraUnits(pos)) {
        last = pos;
    }
    return last >= 0 && path.ExtraUnits(last) == 0 && IsSeparator(path.At(last));
}

void AppendText(RawString& target, const RawString& piece) {
    target.Append(piece.Encoding() == target.Encoding() ? piece : piece.AsEncoding(target.Encoding()));
}

// Joins a folder and a name with the system's separator unless the folder
// already ends with one.
RawString JoinPath(const RawString& folder, const RawString& name) {
    RawString path(folder.Encoding(), folder.Length() + name.Length() + 1);
    path.Append(folder);
    if (!EndsWithSeparator(folder)) {
        path.AppendUnit(static_cast<std::uint8_t>(Platform::FolderSeparator()));
    }
    AppendText(path, name);
    return path;
}

}  // namespace

RawThreadHook::Handler::~Handler() = default;

RawThreadHook::Handler*& RawThreadHook::Slot() {
    static Handler* installed = nullptr;
    return installed;
}

void RawThreadHook::Install(Handler* handler) { Slot() = handler; }

RawThreadHook::Handler* RawThreadHook::Installed() { return Slot(); }

void RawThreadHook::Dispatch(const RawExceptionInfo& info) {
    Handler* handler = Slot();
    if (handler != nullptr) {
        handler->HandleException(info);
    }
}

RawThreadDump::RawThreadDump(const RawString& directoryPath, const RawString& dumpName)
    : directory(directoryPath), name(dumpName) {
    // Any time will do: only the stamp changes from one dump to the next.
    const RawString sample = MakeDumpPath(Platform::UtcTime{}).AsEncoding(RawEncoding::Utf8);
    const char* bytes = reinterpret_cast<const char*>(sample.Bytes());
    const std::int32_t length = sample.Length();
    std::int32_t folderEnd = -1;
    for (std::int32_t i = 0; i < length; ++i) {
        if (IsSeparator(static_cast<std::uint8_t>(bytes[i]))) {
            folderEnd = i;
        }
    }
    const std::int32_t fileLength = length - folderEnd - 1;
    const std::int32_t tailLength = 1 + DumpExtension().Length();  // ".dmp"
    if (folderEnd < 1 || folderEnd >= kCrashPathCapacity || fileLength >= kCrashPathCapacity ||
        fileLength < kStampLength + tailLength) {
        return;  // no folder to put it in, or a path longer than any system takes
    }
    std::memcpy(crashFolder_, bytes, static_cast<std::size_t>(folderEnd));
    crashFolder_[folderEnd] = '\0';
    std::memcpy(crashFile_, bytes + folderEnd + 1, static_cast<std::size_t>(fileLength));
    crashFile_[fileLength] = '\0';
    crashFileStampAt_ = fileLength - tailLength - kStampLength;
}

RawThreadDump::~RawThreadDump() {
    if (RawThreadHook::Installed() == this) {
        RawThreadHook::Install(nullptr);
    }
}

void RawThreadDump::HandleException(const RawExceptionInfo& info) {
    if (crashFileStampAt_ < 0) {
        return;
    }
    char stamp[kStampLength + 1];
    FormatStamp(Platform::CurrentUtcTime(), stamp);
    std::memcpy(crashFile_ + crashFileStampAt_, stamp, kStampLength);
    Platform::WriteCrashDump(info, crashFolder_, crashFile_, crashFileStampAt_, kStampLength);
}

RawString RawThreadDump::MakeDumpPath() const { return MakeDumpPath(Platform::CurrentUtcTime()); }

RawString RawThreadDump::MakeDumpPath(const Platform::UtcTime& time) const {
    if (directory.IsEmpty()) {
        return RawString();
    }
    char stamp[kStampLength + 1];
    FormatStamp(time, stamp);
    RawString path = JoinPath(directory, name);
    if (!DumpLabel().IsEmpty()) {
        AppendText(path, RawString::FromProgramText("_"));
        AppendText(path, DumpLabel());
    }
    AppendText(path, RawString::FromProgramText("_"));
    AppendText(path, RawString::FromCString(stamp));
    AppendText(path, RawString::FromProgramText("."));
    AppendText(path, DumpExtension());
    return path;
}

RawString DumpFolder(const RawString& tempDirectory, const RawString& programName) {
    if (tempDirectory.IsEmpty()) {
        return RawString();
    }
    return JoinPath(tempDirectory, programName);
}

void InstallThreadDump(const RawString& programName) {
    static RawThreadDump dump(DumpFolder(TempDirectory(programName.Encoding()), programName),
                              programName);
    RawThreadHook::Install(&dump);
}

}  // namespace RawLayer
