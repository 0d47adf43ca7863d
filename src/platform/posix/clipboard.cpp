#include "platform/clipboard.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/posix/child_process.h"

// The desktop's clipboard is reached through the programs its users have for
// it; each run has a time limit, since a stopped selection owner makes them hang.

namespace Platform {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{3000};

struct ToolSettings {
    std::string searchPath;
    bool searchPathSet = false;
    std::chrono::milliseconds timeout = kDefaultTimeout;
};

ToolSettings& Settings() {
    static ToolSettings settings;
    return settings;
}

enum class ToolFamily { Wayland, Xclip, Xsel };

struct Tool {
    ToolFamily family;
    std::string path;
};

const char* SearchPath() {
    const ToolSettings& settings = Settings();
    return settings.searchPathSet ? settings.searchPath.c_str() : std::getenv("PATH");
}

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Wayland's tools when a Wayland session is there, else the X11 ones; false
// when no display is set or no tool for it is installed.
bool FindTool(const char* waylandName, const char* xclipName, const char* xselName, Tool& tool) {
    const char* searchPath = SearchPath();
    if (IsSet("WAYLAND_DISPLAY")) {
        tool.path = Posix::FindExecutable(waylandName, searchPath);
        if (!tool.path.empty()) {
            tool.family = ToolFamily::Wayland;
            return true;
        }
    }
    if (!IsSet("DISPLAY")) {
        return false;
    }
    tool.path = Posix::FindExecutable(xclipName, searchPath);
    if (!tool.path.empty()) {
        tool.family = ToolFamily::Xclip;
        return true;
    }
    tool.path = Posix::FindExecutable(xselName, searchPath);
    tool.family = ToolFamily::Xsel;
    return !tool.path.empty();
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// What a reading tool's end says about the clipboard. Wayland's wl-paste and
// xclip exit 1 both for "nothing to paste" and for "no display"; only their
// message tells the two apart.
ClipboardReadStatus ReadStatusOf(ToolFamily family, const Posix::ChildResult& run) {
    if (run.outcome == Posix::ChildOutcome::OutputCut) {
        return ClipboardReadStatus::Text;
    }
    if (run.outcome != Posix::ChildOutcome::Exited) {
        return ClipboardReadStatus::Unavailable;
    }
    if (run.exitCode == 0) {
        return run.output.empty() ? ClipboardReadStatus::NoText : ClipboardReadStatus::Text;
    }
    switch (family) {
        case ToolFamily::Wayland:
            return Contains(run.errors, "connect") ? ClipboardReadStatus::Unavailable
                                                   : ClipboardReadStatus::NoText;
        case ToolFamily::Xclip:
            return run.exitCode == 1 && !Contains(run.errors, "display")
                       ? ClipboardReadStatus::NoText
                       : ClipboardReadStatus::Unavailable;
        case ToolFamily::Xsel:
            break;
    }
    return ClipboardReadStatus::Unavailable;
}

// The text targets xclip asks an owner for, best first. STRING is Latin-1 by
// the X conventions; the others carry UTF-8 (plain text without a charset
// nearly always does).
struct TextTarget {
    const char* name;
    bool latin1;
};
constexpr TextTarget kTextTargets[] = {
    {"UTF8_STRING", false},
    {"text/plain;charset=utf-8", false},
    {"STRING", true},
    {"text/plain", false},
};

struct XclipChoice {
    ClipboardReadStatus status;  // Text: read `target`
    const TextTarget* target;
};

// Some owners send their data whatever target is asked for (an image put there
// by xclip itself does), so xclip first asks what the owner offers and picks
// the best text among it: NoText when there is none. An owner that does not
// answer is asked for UTF-8 text all the same.
XclipChoice XclipOffer(const Tool& tool) {
    static const char* const kTargets[] = {"xclip", "-selection", "clipboard", "-o",
                                           "-t",    "TARGETS",    nullptr};
    Posix::ChildOptions options;
    options.captureOutput = true;
    options.captureErrors = true;
    options.outputLimit = 64 * 1024;
    options.timeout = Settings().timeout;
    const Posix::ChildResult run = Posix::RunChild(tool.path, kTargets, options);
    if (run.outcome != Posix::ChildOutcome::Exited || run.exitCode != 0) {
        return ReadStatusOf(ToolFamily::Xclip, run) == ClipboardReadStatus::Unavailable
                   ? XclipChoice{ClipboardReadStatus::Unavailable, nullptr}
                   : XclipChoice{ClipboardReadStatus::Text, &kTextTargets[0]};
    }
    const TextTarget* best = nullptr;
    std::size_t start = 0;
    while (start < run.output.size()) {
        std::size_t end = run.output.find('\n', start);
        if (end == std::string::npos) {
            end = run.output.size();
        }
        for (const TextTarget& target : kTextTargets) {
            if (best != nullptr && &target >= best) {
                break;
            }
            if (run.output.compare(start, end - start, target.name) == 0) {
                best = &target;
            }
        }
        start = end + 1;
    }
    return best != nullptr ? XclipChoice{ClipboardReadStatus::Text, best}
                           : XclipChoice{ClipboardReadStatus::NoText, nullptr};
}

// Latin-1 bytes are the first 256 code points.
void Latin1ToUnits(const char* bytes, std::size_t count, std::u16string& out) {
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<unsigned char>(bytes[i]);
    }
}

// UTF-8 bytes to 16-bit units; invalid sequences become U+FFFD.
bool Utf8ToUnits(const char* bytes, std::size_t count, std::u16string& out) {
    if (count == 0) {
        return true;
    }
    const int size = static_cast<int>(count);
    const ConvertResult needed = ConvertToWide(kCodePageUtf8, bytes, size, nullptr, 0);
    if (needed.error != ConvertError::None) {
        return false;
    }
    out.resize(static_cast<std::size_t>(needed.count));
    const ConvertResult done = ConvertToWide(kCodePageUtf8, bytes, size, &out[0], needed.count);
    out.resize(static_cast<std::size_t>(done.count));
    return done.error == ConvertError::None;
}

bool WideToUtf8(const char16_t* units, std::size_t count, std::string& out) {
    out.clear();
    if (count == 0) {
        return true;
    }
    if (count > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    const int size = static_cast<int>(count);
    const ConvertResult needed = ConvertFromWide(kCodePageUtf8, units, size, nullptr, 0);
    if (needed.error != ConvertError::None) {
        return false;
    }
    out.resize(static_cast<std::size_t>(needed.count));
    const ConvertResult done = ConvertFromWide(kCodePageUtf8, units, size, &out[0], needed.count);
    out.resize(static_cast<std::size_t>(done.count));
    return done.error == ConvertError::None;
}

// Narrow text is in the ANSI code page; plain ASCII passes as it is.
bool NarrowToUtf8(const char* bytes, std::size_t count, std::string& out) {
    bool ascii = true;
    for (std::size_t i = 0; i < count && ascii; ++i) {
        ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
    }
    if (ascii) {
        out.assign(bytes, count);
        return true;
    }
    if (count > static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    const int size = static_cast<int>(count);
    const ConvertResult needed = ConvertToWide(kCodePageAnsi, bytes, size, nullptr, 0);
    if (needed.error != ConvertError::None) {
        return false;
    }
    std::u16string wide(static_cast<std::size_t>(needed.count), u'\0');
    const ConvertResult done = ConvertToWide(kCodePageAnsi, bytes, size, &wide[0], needed.count);
    return done.error == ConvertError::None &&
           WideToUtf8(wide.data(), static_cast<std::size_t>(done.count), out);
}

}  // namespace

ClipboardReadStatus ReadClipboardUnicode(std::u16string& out, std::size_t maxUnits) {
    out.clear();
    Tool tool;
    if (!FindTool("wl-paste", "xclip", "xsel", tool)) {
        return ClipboardReadStatus::Unavailable;
    }
    static const char* const kWlPaste[] = {"wl-paste", "--no-newline", "--type", "text", nullptr};
    const char* xclip[] = {"xclip", "-selection", "clipboard", "-o", "-t", nullptr, nullptr};
    static const char* const kXsel[] = {"xsel", "--clipboard", "--output", nullptr};
    const char* const* argv = tool.family == ToolFamily::Wayland ? kWlPaste
                              : tool.family == ToolFamily::Xclip ? xclip
                                                                 : kXsel;
    bool latin1 = false;
    if (tool.family == ToolFamily::Xclip) {
        const XclipChoice offer = XclipOffer(tool);
        if (offer.status != ClipboardReadStatus::Text) {
            return offer.status;
        }
        xclip[5] = offer.target->name;
        latin1 = offer.target->latin1;
    }

    // maxUnits units never take more than three bytes each; three more bytes
    // let the last character be read whole.
    Posix::ChildOptions options;
    options.captureOutput = true;
    options.captureErrors = true;
    constexpr std::size_t kMostBytes = INT_MAX;
    options.outputLimit = maxUnits < (kMostBytes - 3) / 3 ? maxUnits * 3 + 3 : kMostBytes;
    options.timeout = Settings().timeout;
    const Posix::ChildResult run = Posix::RunChild(tool.path, argv, options);
    const ClipboardReadStatus status = ReadStatusOf(tool.family, run);
    if (status != ClipboardReadStatus::Text) {
        return status;
    }

    std::size_t bytes = run.output.size();
    const void* zero = std::memchr(run.output.data(), 0, bytes);
    if (zero != nullptr) {
        bytes = static_cast<std::size_t>(static_cast<const char*>(zero) - run.output.data());
    }
    if (latin1) {
        Latin1ToUnits(run.output.data(), bytes, out);
    } else if (!Utf8ToUnits(run.output.data(), bytes, out)) {
        out.clear();
        return ClipboardReadStatus::Unavailable;
    }
    if (out.size() > maxUnits) {
        out.resize(maxUnits);
    }
    return ClipboardReadStatus::Text;
}

bool PublishClipboardText(ClipboardFormat format, const void* units, std::size_t count) {
    std::string text;
    const bool converted = format == ClipboardFormat::UnicodeText
                               ? WideToUtf8(static_cast<const char16_t*>(units), count, text)
                               : NarrowToUtf8(static_cast<const char*>(units), count, text);
    if (!converted) {
        return false;
    }
    Tool tool;
    if (!FindTool("wl-copy", "xclip", "xsel", tool)) {
        return false;
    }
    static const char* const kWlCopy[] = {"wl-copy", "--type", "text/plain;charset=utf-8", nullptr};
    static const char* const kXclip[] = {"xclip", "-selection", "clipboard", "-i", nullptr};
    static const char* const kXsel[] = {"xsel", "--clipboard", "--input", nullptr};
    const char* const* argv = tool.family == ToolFamily::Wayland ? kWlCopy
                              : tool.family == ToolFamily::Xclip ? kXclip
                                                                 : kXsel;
    Posix::ChildOptions options;
    options.input = &text;
    options.timeout = Settings().timeout;
    const Posix::ChildResult run = Posix::RunChild(tool.path, argv, options);
    return run.outcome == Posix::ChildOutcome::Exited && run.exitCode == 0;
}

bool SetClipboardToolsForTesting(const char* searchPath, int timeoutMilliseconds) {
    ToolSettings& settings = Settings();
    settings.searchPathSet = searchPath != nullptr;
    settings.searchPath = searchPath ? searchPath : "";
    settings.timeout =
        timeoutMilliseconds > 0 ? std::chrono::milliseconds(timeoutMilliseconds) : kDefaultTimeout;
    return true;
}

}  // namespace Platform
