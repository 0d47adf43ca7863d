#include "app/stream_rows.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "files/byte_source.h"
#include "files/file_handle.h"
#include "files/file_operations.h"
#include "files/input_guess.h"
#include "files/line_file.h"
#include "files/path_form.h"
#include "files/replacing_file.h"
#include "platform/diagnostics.h"
#include "platform/file_system.h"
#include "platform/standard_streams.h"

namespace Quillory {

using Platform::FileError;
using RawLayer::FileHandle;
using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

// The longest input the program takes: its texts hold fewer units than the
// largest 32-bit count.
constexpr std::size_t kLargestInput =
    static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 1;
const char* const kTooLong = "it is longer than 2 GiB, the most the program can hold";

// Bytes already read, as the line reader takes a file.
class HeldBytes final : public RawLayer::RawByteSource {
public:
    explicit HeldBytes(std::string_view bytes) : bytes_(bytes) {}
    bool Read(void* buffer, std::int32_t size, std::int32_t* done) override {
        const std::size_t n = std::min(bytes_.size() - position_, static_cast<std::size_t>(size));
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        *done = static_cast<std::int32_t>(n);
        return true;
    }
    bool StepBack(std::int64_t bytes) override {
        if (bytes < 0 || static_cast<std::uint64_t>(bytes) > position_)
            return false;
        position_ -= static_cast<std::size_t>(bytes);
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t position_ = 0;
};

// The text of bytes decoded as a text file of the program is: a byte-order
// mark, else UTF-16 or the Shift_JIS/UTF-8 guess; line ends stay as they are.
bool DecodeBytes(std::string_view bytes, RawString* text, std::string* reason) {
    HeldBytes source(bytes);
    RawLayer::RawLineFile file{RawString()};
    file.SetOptions(RawLayer::kOptionDetectBom | RawLayer::kOptionSkipBom |
                    RawLayer::kOptionGuessEncoding);
    file.SetLineEncoding(RawEncoding::Utf8);
    if (!file.OpenRead(source)) {
        *reason = "the text could not be decoded";
        return false;
    }
    RawString decoded(RawEncoding::Utf8, static_cast<std::int32_t>(std::min<std::size_t>(
                                             bytes.size() + bytes.size() / 2 + 16, 0x3FFFFFFF)));
    for (;;) {
        const RawLayer::LineRecord& line = file.ReadLine();
        if (line.encoding == RawEncoding::Binary) {
            *reason = "it holds no text (binary data)";
            return false;
        }
        if (!line.valid)
            break;
        decoded.AppendBytes(line.text.Bytes(), line.text.Length());
        decoded.AppendBytes(line.terminator.Bytes(), line.terminator.Length());
    }
    switch (file.State()) {
        case RawLayer::LineFileState::Open:
        case RawLayer::LineFileState::EndOfFile:
            *text = decoded;
            return true;
        case RawLayer::LineFileState::LineTooLong:
            *reason = "a line is too long";
            return false;
        default:
            *reason = "the text could not be decoded";
            return false;
    }
}

// The text of an input the user hands over: ISO-2022-JP and EUC-JP besides
// what the program's own files may be in. An input that no encoding explains
// is decoded all the same, and the user told that characters may be wrong.
// `held` is the bytes as a Utf8 string when they came in one: well-formed
// UTF-8 is then the text without a copy.
bool DecodeInput(std::string_view bytes, const RawString* held, const std::string& shownName,
                 RawString* text, std::string* reason) {
    const RawLayer::InputGuess guess = RawLayer::GuessInputEncoding(bytes);
    if (guess.plainUtf8) {
        *text = held != nullptr ? *held
                                : RawString::FromUnits(RawEncoding::Utf8, bytes.data(),
                                                       static_cast<std::int32_t>(bytes.size()));
        return true;
    }
    if (guess.encoding != RawLayer::InputEncoding::Other) {
        *text = RawLayer::DecodeJapaneseInput(bytes, guess.encoding);
        return true;
    }
    if (!DecodeBytes(bytes, text, reason))
        return false;
    if (!guess.explained) {
        Platform::ReportFailure("the encoding of " + shownName +
                                " is uncertain (none of UTF-8, UTF-16, Shift_JIS, EUC-JP and "
                                "ISO-2022-JP reads it whole): some characters may be wrong");
    }
    return true;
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
        case FileError::NotAFile:
            return "it is not a file";
        default:
            return "the system refused it";
    }
}

bool IsFolder(const RawString& path) {
    const std::uint32_t attributes = RawLayer::PathAttributes(path);
    return attributes != Platform::kAttributesInvalid &&
           (attributes & Platform::kAttributeDirectory) != 0;
}

// The whole file into one buffer sized from the file's length, read in large
// pieces; a file that grows meanwhile is read on to its end.
bool ReadWholeFile(const RawString& path, RawString* bytes, std::string* reason) {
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
    std::uint64_t size = 0;
    std::size_t expected = 0;
    if (file.Size(size))
        expected = static_cast<std::size_t>(std::min<std::uint64_t>(size, kLargestInput));
    // One byte past the expected end, so that the read which finds the end
    // needs no larger buffer.
    RawString buffer(RawEncoding::Utf8, static_cast<std::int32_t>(expected + 1));
    std::size_t length = 0;
    for (;;) {
        auto capacity = static_cast<std::size_t>(buffer.Capacity());
        if (length == capacity) {
            buffer.SetLength(static_cast<std::int32_t>(length));
            capacity = std::min(std::max<std::size_t>(2 * capacity, 65536), kLargestInput + 1);
            buffer.Reserve(static_cast<std::int32_t>(capacity));
        }
        Platform::ClearSystemError();
        const std::size_t piece = std::min<std::size_t>(capacity - length, std::size_t{1} << 30);
        if (!file.Read(buffer.MutableBytes() + length, piece)) {
            *reason = Reason(file.LastError());
            return false;
        }
        if (file.LastCount() == 0)
            break;
        length += file.LastCount();
        if (length > kLargestInput) {
            *reason = kTooLong;
            return false;
        }
    }
    buffer.SetLength(static_cast<std::int32_t>(length));
    *bytes = buffer;
    return true;
}

// A device, a FIFO or a terminal takes the text as `cat >` gives it: written
// into as it is, with no temporary file and no rename.
bool WriteInPlace(const RawString& path, std::string_view bytes, std::string* reason) {
    FileHandle file;
    Platform::ClearSystemError();
    if (!file.OpenForWritingInPlace(path) || !file.Write(bytes.data(), bytes.size())) {
        *reason = Reason(file.LastError());
        return false;
    }
    Platform::ClearSystemError();
    if (!file.Close()) {
        *reason = Reason(file.LastError());
        return false;
    }
    return true;
}

// The whole text goes to a temporary file beside the target, which then takes
// the target's place: the old file stays whole until the new one is complete.
// A link is written through, so it stays a link.
bool WriteFileSafely(const RawString& path, std::string_view bytes, std::string* reason) {
    RawString target = path;
    RawString linked;
    if (RawLayer::ResolveLinkPath(path, linked) == Platform::LinkResolution::Resolved)
        target = linked;
    switch (RawLayer::ExaminePath(target).kind) {
        case Platform::FileKind::Folder:
            *reason = "it is a folder";
            return false;
        case Platform::FileKind::Other:
            return WriteInPlace(target, bytes, reason);
        default:
            break;
    }
    RawLayer::ReplacingFile file;
    Platform::ClearSystemError();
    if (!file.Begin(target, RawLayer::TemporaryName::Unique, RawLayer::NewFileAccess::Usual)) {
        switch (file.Error()) {
            case FileError::ReadOnly:
                *reason = "it is read-only";
                break;
            case FileError::NotAFile:
                // A link that points nowhere, or one whose target is no file.
                *reason = "it is not a regular file";
                break;
            default:
                *reason = Reason(file.Error());
                break;
        }
        return false;
    }
    Platform::ClearSystemError();
    if (file.Handle().Write(bytes.data(), bytes.size())) {
        Platform::ClearSystemError();
        if (file.Commit())
            return true;
    } else {
        file.Abandon();
    }
    const FileError error =
        file.Error() != FileError::None ? file.Error() : file.Handle().LastError();
    *reason = Reason(error);
    if (file.RenameFailed() && file.TemporaryLeft()) {
        // While the target is gone the temporary file is the only copy, and it stays.
        *reason += "; the text is in '" + RawLayer::PathText(file.Temporary()) + "'";
        return false;
    }
    if (file.TemporaryLeft())
        *reason += "; an unfinished copy is left in '" + RawLayer::PathText(file.Temporary()) + "'";
    return false;
}

RawString AsUtf8(const RawString& text) {
    return text.Encoding() == RawEncoding::Utf8 ? text : text.AsEncoding(RawEncoding::Utf8);
}

// A Utf8 string's bytes, without a copy.
std::string_view BytesOf(const RawString& utf8) {
    return std::string_view(reinterpret_cast<const char*>(utf8.Bytes()),
                            static_cast<std::size_t>(utf8.Length()));
}

// An empty value and "-" name the standard stream.
bool NamesStandardStream(const RawString& value) {
    return value.IsEmpty() || (value.Length() == 1 && value.At(0) == u'-');
}

}  // namespace

std::string Utf8Bytes(const RawString& text) {
    return std::string(BytesOf(AsUtf8(text)));
}

bool ReadStreamInput(const RawString& value, RawString* text) {
    if (!NamesStandardStream(value)) {
        RawString bytes;
        std::string reason;
        if (!ReadWholeFile(value, &bytes, &reason) ||
            !DecodeInput(BytesOf(bytes), &bytes, "'" + RawLayer::PathText(value) + "'", text,
                         &reason)) {
            Platform::ReportFailure("cannot read '" + RawLayer::PathText(value) + "': " + reason);
            return false;
        }
        return true;
    }
    std::string bytes;
    const Platform::StreamResult read = Platform::ReadStandardInput(bytes, kLargestInput);
    if (!read.ok) {
        Platform::ReportFailure("cannot read standard input: " +
                                (read.tooLong ? std::string(kTooLong) : read.reason));
        return false;
    }
    std::string reason;
    if (!DecodeInput(bytes, nullptr, "standard input", text, &reason)) {
        Platform::ReportFailure("cannot read standard input: " + reason);
        return false;
    }
    return true;
}

bool WriteStreamOutput(const RawString& text, const RawString& value) {
    const bool standard = NamesStandardStream(value);
    if (!standard && RawLayer::DeviceOfPath(value) == Platform::PathDevice::Discard) {
        return true;  // what the user sends to the null device is thrown away
    }
    // The text's own bytes, not a copy: it may be a large one.
    const RawString utf8 = AsUtf8(text);
    const std::string_view bytes = BytesOf(utf8);
    if (!standard) {
        std::string reason;
        if (!WriteFileSafely(value, bytes, &reason)) {
            Platform::ReportFailure("cannot write '" + RawLayer::PathText(value) + "': " + reason);
            return false;
        }
        return true;
    }
    const Platform::StreamResult written = Platform::WriteStandardOutput(bytes.data(), bytes.size());
    if (written.brokenPipe) {
        Platform::EndAfterBrokenPipe();  // as a filter ends: what came before stands
    }
    if (!written.ok) {
        Platform::ReportFailure("cannot write standard output: " + written.reason);
        return false;
    }
    return true;
}

}  // namespace Quillory
