#include "app/stream_rows.h"

#include <cstdint>
#include <limits>
#include <string>

#include "platform/diagnostics.h"
#include "platform/standard_streams.h"

namespace Quillory {

using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

std::string Utf8Bytes(const RawString& text) {
    const RawString utf8 = text.Encoding() == RawEncoding::Utf8 ? text
                                                                 : text.AsEncoding(RawEncoding::Utf8);
    return std::string(reinterpret_cast<const char*>(utf8.Bytes()),
                       static_cast<std::size_t>(utf8.Length()));
}

bool FitsString(const std::string& bytes) {
    return bytes.size() < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

RawString DecodeBytes(const std::string& bytes) {
    return RawString::FromUnits(RawEncoding::Utf8, bytes.data(),
                                static_cast<std::int32_t>(bytes.size()));
}

}  // namespace

bool ReadStreamInput(const RawString& value, RawString* text) {
    if (!value.IsEmpty()) {
        Platform::ReportFailure("cannot read '" + Utf8Bytes(value) +
                                "': this build reads only standard input");
        return false;
    }
    std::string bytes;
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
        Platform::ReportFailure("cannot write '" + Utf8Bytes(value) +
                                "': this build writes only standard output");
        return false;
    }
    const Platform::StreamResult written = Platform::WriteStandardOutput(Utf8Bytes(text));
    if (!written.ok) {
        Platform::ReportFailure("cannot write standard output: " + written.reason);
        return false;
    }
    return true;
}

}  // namespace Quillory
