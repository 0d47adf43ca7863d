#include "platform/message_box.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/posix/child_process.h"

// The warning goes to standard error. A run from a hotkey or a launcher has no
// terminal there, so a desktop notification shows it as well when the desktop
// can be reached; notify-send returns without waiting for the user.

namespace Platform {

namespace {

constexpr int kOk = 1;  // what a box with only an OK button returns
constexpr std::chrono::milliseconds kNotifyTimeout{2000};

std::string WideToUtf8(const char16_t* units, std::size_t count) {
    std::string out;
    if (count == 0 || count > static_cast<std::size_t>(INT_MAX)) {
        return out;
    }
    const int size = static_cast<int>(count);
    const ConvertResult needed = ConvertFromWide(kCodePageUtf8, units, size, nullptr, 0);
    if (needed.error != ConvertError::None) {
        return out;
    }
    out.resize(static_cast<std::size_t>(needed.count));
    const ConvertResult done = ConvertFromWide(kCodePageUtf8, units, size, &out[0], needed.count);
    out.resize(done.error == ConvertError::None ? static_cast<std::size_t>(done.count) : 0);
    return out;
}

std::string NarrowToUtf8(const char* text) {
    const std::size_t count = std::strlen(text);
    bool ascii = true;
    for (std::size_t i = 0; i < count && ascii; ++i) {
        ascii = static_cast<unsigned char>(text[i]) < 0x80;
    }
    if (ascii || count > static_cast<std::size_t>(INT_MAX)) {
        return std::string(text, ascii ? count : 0);
    }
    const int size = static_cast<int>(count);
    const ConvertResult needed = ConvertToWide(kCodePageAnsi, text, size, nullptr, 0);
    if (needed.error != ConvertError::None) {
        return std::string();
    }
    std::u16string wide(static_cast<std::size_t>(needed.count), u'\0');
    const ConvertResult done = ConvertToWide(kCodePageAnsi, text, size, &wide[0], needed.count);
    if (done.error != ConvertError::None) {
        return std::string();
    }
    return WideToUtf8(wide.data(), static_cast<std::size_t>(done.count));
}

std::size_t WideLength(const char16_t* units) {
    std::size_t n = 0;
    while (units[n] != 0) {
        ++n;
    }
    return n;
}

// Texts meant for a box end lines with CR LF; a terminal wants LF.
std::string WithoutCarriageReturns(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i];
    }
    return out;
}

bool DesktopReachable() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

void WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

int Show(const std::string& text, const std::string& caption) {
    const std::string body = WithoutCarriageReturns(text);
    std::string message = caption;
    message += '\n';
    message += body;
    if (body.empty() || body.back() != '\n') {
        message += '\n';
    }
    WriteAll(STDERR_FILENO, message);

    if (isatty(STDERR_FILENO) || !DesktopReachable()) {
        return kOk;
    }
    const std::string tool = Posix::FindExecutable("notify-send", std::getenv("PATH"));
    if (tool.empty()) {
        return kOk;
    }
    // "--" keeps a caption or text that starts with a dash from reading as an option.
    const char* const argv[] = {"notify-send", "--urgency=normal", "--icon=dialog-warning",
                                "--",          caption.c_str(),    body.c_str(),
                                nullptr};
    Posix::ChildOptions options;
    options.timeout = kNotifyTimeout;
    Posix::RunChild(tool, argv, options);
    return kOk;
}

}  // namespace

int ShowWarningNarrow(const char* text, const char* caption) {
    return Show(NarrowToUtf8(text), NarrowToUtf8(caption));
}

int ShowWarningWide(const char16_t* text, const char16_t* caption) {
    return Show(WideToUtf8(text, WideLength(text)), WideToUtf8(caption, WideLength(caption)));
}

}  // namespace Platform
