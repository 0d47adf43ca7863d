#include "app/stream_rows.h"

#include <cstdint>
#include <limits>
#include <string>

#include "files/file_handle.h"
#include "files/file_operations.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/standard_streams.h"

namespace Quillory {

using Platform::FileError;
using RawLayer::FileHandle;
using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

bool FitsString(const std::string& bytes) {
    return bytes.size() < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

RawString DecodeBytes(const std::string& bytes) {
    return RawString::FromUnits(RawEncoding::Utf8, bytes.data(),
                                static_cast<std::int32_t>(bytes.size()));
}

// Why a file operation failed: the system's words where it left them, else
// what the file layer made of it.
std::string Reason(FileError error) {
    const std::string system = Platform::LastSystemErrorText();
    if (!system.empty())
        return system;
    switch (error) {
        case FileError::NotFound:
            return "not found";
        case FileError::AccessDenied:
            return "access denied";
        case FileError::DiskFull:
            return "the disk is full";
        case FileError::Busy:
            return "in use by another program";
        default:
            return "the system refused it";
    }
}

bool IsFolder(const RawString& path) {
    const std::uint32_t attributes = RawLayer::PathAttributes(path);
    return attributes != Platform::kAttributesInvalid &&
           (attributes & Platform::kAttributeDirectory) != 0;
}

bool ReadWholeFile(const RawString& path, std::string* bytes, std::string* reason) {
    if (IsFolder(path)) {
        *reason = "it is a folder";
        return false;
    }
    FileHandle file;
    Platform::ClearSystemError();
    if (!file.OpenForReading(path)) {
        *reason = Reason(file.LastError());
        return false;
    }
    char buffer[65536];
    for (;;) {
        Platform::ClearSystemError();
        if (!file.Read(buffer, sizeof buffer)) {
            *reason = Reason(file.LastError());
            return false;
        }
        if (file.LastCount() == 0)
            return true;
        bytes->append(buffer, file.LastCount());
        if (!FitsString(*bytes)) {
            *reason = "the file is too large";
            return false;
        }
    }
}

// A name beside path that no file has yet: the user's own "name.tmp" is
// never overwritten.
RawString FreeTemporaryName(const RawString& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        RawString name = path;
        if (attempt > 0) {
            name.AppendAscii(".");
            name.AppendDecimal(attempt);
        }
        name.AppendAscii(".tmp");
        if (RawLayer::PathAttributes(name) == Platform::kAttributesInvalid)
            return name;
    }
    return RawString();
}

// The whole text goes to a temporary file beside the target, which then takes
// the target's place: the old file stays whole until the new one is complete.
// A link is written through, so it stays a link.
bool WriteFileSafely(const RawString& path, const std::string& bytes, std::string* reason) {
    RawString target = path;
    RawString linked;
    if (RawLayer::ResolveLinkPath(path, linked) == Platform::LinkResolution::Resolved)
        target = linked;
    if (IsFolder(target)) {
        *reason = "it is a folder";
        return false;
    }
    const RawString temporary = FreeTemporaryName(target);
    if (temporary.IsEmpty()) {
        *reason = "no free name for a temporary file beside it";
        return false;
    }
    FileHandle file;
    Platform::ClearSystemError();
    if (!file.CreateForWriting(temporary)) {
        *reason = Reason(file.LastError());
        return false;
    }
    Platform::ClearSystemError();
    const bool written = file.Write(bytes.data(), bytes.size());
    std::string failure = written ? std::string() : Reason(file.LastError());
    Platform::ClearSystemError();
    if (!file.Close() && written)
        failure = Reason(file.LastError());
    if (failure.empty()) {
        const bool exists = RawLayer::PathAttributes(target) != Platform::kAttributesInvalid;
        Platform::ClearSystemError();
        if (exists ? RawLayer::ReplacePath(target, temporary)
                   : RawLayer::MovePath(temporary, target))
            return true;
        failure = Reason(FileError::Other);
    }
    // Nothing here removes files: the unfinished text stays, under its own name.
    *reason = failure + "; what was written is in '" + Utf8Bytes(temporary) + "'";
    return false;
}

}  // namespace

std::string Utf8Bytes(const RawString& text) {
    const RawString utf8 =
        text.Encoding() == RawEncoding::Utf8 ? text : text.AsEncoding(RawEncoding::Utf8);
    return std::string(reinterpret_cast<const char*>(utf8.Bytes()),
                       static_cast<std::size_t>(utf8.Length()));
}

bool ReadStreamInput(const RawString& value, RawString* text) {
    std::string bytes;
    if (!value.IsEmpty()) {
        std::string reason;
        if (!ReadWholeFile(value, &bytes, &reason)) {
            Platform::ReportFailure("cannot read '" + Utf8Bytes(value) + "': " + reason);
            return false;
        }
        *text = DecodeBytes(bytes);
        return true;
    }
    const Platform::StreamResult read = Platform::ReadStandardInput(bytes);
    if (!read.ok) {
        Platform::ReportFailure("cannot read standard input: " + read.reason);
        return false;
    }
    if (!FitsString(bytes)) {
        Platform::ReportFailure("cannot read standard input: the text is too long");
        return false;
    }
    *text = DecodeBytes(bytes);
    return true;
}

bool WriteStreamOutput(const RawString& text, const RawString& value) {
    if (!value.IsEmpty()) {
        std::string reason;
        if (!WriteFileSafely(value, Utf8Bytes(text), &reason)) {
            Platform::ReportFailure("cannot write '" + Utf8Bytes(value) + "': " + reason);
            return false;
        }
        return true;
    }
    const Platform::StreamResult written = Platform::WriteStandardOutput(Utf8Bytes(text));
    if (!written.ok) {
        Platform::ReportFailure("cannot write standard output: " + written.reason);
        return false;
    }
    return true;
}

}  // namespace Quillory
