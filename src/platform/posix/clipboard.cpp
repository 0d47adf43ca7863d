#include "platform/clipboard.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/code_page.h"
#include "platform/diagnostics.h"
#include "platform/posix/child_process.h"

// The desktop's clipboard is reached through the programs its users have for
// it; each run has a time limit, since a stopped selection owner makes them hang.

namespace Platform {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{3000};

constexpr char kNoDisplay[] = "no display: neither WAYLAND_DISPLAY nor DISPLAY is set";
constexpr char kNoTool[] =
    "no clipboard tool found: install wl-clipboard (Wayland), or xclip or xsel (X11)";
constexpr char kNoText[] = "the clipboard holds no text (only other data, such as an image)";

struct ToolSettings {
    std::string searchPath;
    bool searchPathSet = false;
    std::chrono::milliseconds timeout = kDefaultTimeout;
    bool failureReported = false;
};

ToolSettings& Settings() {
    static ToolSettings settings;
    return settings;
}

// A run stops at its first clipboard failure, and the user hears of it once.
void ReportOnce(const std::string& line) {
    ToolSettings& settings = Settings();
    if (!settings.failureReported) {
        settings.failureReported = true;
        ReportFailure(line);
    }
}

const char* SearchPath() {
    const ToolSettings& settings = Settings();
    return settings.searchPathSet ? settings.searchPath.c_str() : std::getenv("PATH");
}

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

std::string TimeLimitText() {
    const long long ms = Settings().timeout.count();
    if (ms % 1000 != 0) {
        return std::to_string(ms) + " ms";
    }
    return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

// Text from another program, made safe to show on a terminal: its control
// characters could otherwise move the cursor or worse.
std::string Printable(std::string text) {
    if (text.size() > 200) {
        text.resize(200);
    }
    for (char& c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = '?';
        }
    }
    return text;
}

// The last line a tool wrote on its standard error.
std::string LastErrorLine(const std::string& errors) {
    std::size_t end = errors.size();
    while (end > 0 && (errors[end - 1] == '\n' || errors[end - 1] == '\r')) {
        --end;
    }
    const std::size_t newline = end == 0 ? std::string::npos : errors.rfind('\n', end - 1);
    const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
    return Printable(errors.substr(begin, end - begin));
}

// Why a tool's run did not give what was asked, in words for the user.
std::string FailureOf(const char* tool, const Posix::ChildResult& run) {
    switch (run.outcome) {
        case Posix::ChildOutcome::NotStarted:
            return std::string("could not start the clipboard tool ") + tool;
        case Posix::ChildOutcome::TimedOut:
            return "the clipboard did not answer within " + TimeLimitText() +
                   " (the program that holds it may be hung)";
        case Posix::ChildOutcome::Signalled:
            return std::string("the clipboard tool ") + tool + " was ended by a signal";
        case Posix::ChildOutcome::Exited:
        case Posix::ChildOutcome::OutputCut:
            break;
    }
    const std::string line = LastErrorLine(run.errors);
    if (line.empty()) {
        return std::string("the clipboard tool ") + tool + " failed with exit status " +
               std::to_string(run.exitCode);
    }
    return std::string("the clipboard tool ") + tool + " failed: " + line;
}

Posix::ChildResult RunTool(const std::string& path, const char* const* argv,
                           std::size_t outputLimit, const std::string* input = nullptr) {
    Posix::ChildOptions options;
    options.input = input;
    options.captureOutput = outputLimit > 0;
    options.outputLimit = outputLimit;
    options.captureErrors = true;
    options.timeout = Settings().timeout;
    return Posix::RunChild(path, argv, options);
}

bool Succeeded(const Posix::ChildResult& run) {
    return run.outcome == Posix::ChildOutcome::Exited && run.exitCode == 0;
}

// wl-paste and wl-copy say so when no Wayland server answers; the X11 tools
// may still reach the desktop then (a stale WAYLAND_DISPLAY, say).
bool CouldNotConnect(const Posix::ChildResult& run) {
    return run.outcome == Posix::ChildOutcome::Exited && run.exitCode != 0 &&
           Contains(run.errors, "connect");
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

// How the bytes a reading tool hands over are to be read.
enum class TextForm {
    Utf8,
    Latin1,
    // The tool does not say which type the owner answered with (xclip asking
    // for TEXT, xsel): valid UTF-8 is taken as UTF-8, anything else as Latin-1.
    Utf8OrLatin1,
};

// Whether bytes are well-formed UTF-8; a sequence cut by the end counts as
// well-formed when the read was cut there.
bool IsUtf8(const char* bytes, std::size_t count, bool cutAtEnd) {
    auto p = reinterpret_cast<const unsigned char*>(bytes);
    const auto end = p + count;
    while (p != end) {
        const unsigned lead = *p++;
        if (lead < 0x80) {
            continue;
        }
        int more;
        unsigned low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        for (int i = 0; i < more; ++i, ++p) {
            if (p == end) {
                return cutAtEnd;
            }
            if (*p < (i == 0 ? low : 0x80) || *p > (i == 0 ? high : 0xBF)) {
                return false;
            }
        }
    }
    return true;
}

// What one way of reading the clipboard found.
struct Reading {
    ClipboardReadStatus status = ClipboardReadStatus::Unavailable;
    std::string failure;    // for the user, when the status stops the run
    bool noServer = false;  // Wayland: no server answered
};

Reading Found(ClipboardReadStatus status, std::string failure = std::string()) {
    Reading reading;
    reading.status = status;
    reading.failure = std::move(failure);
    return reading;
}

// The text of a reading tool's output, up to its first zero byte.
Reading TextOf(const Posix::ChildResult& run, TextForm form, std::u16string& out) {
    const char* bytes = run.output.data();
    std::size_t count = run.output.size();
    if (const void* zero = std::memchr(bytes, 0, count)) {
        count = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes);
    }
    if (form == TextForm::Utf8OrLatin1) {
        const bool cut = run.outcome == Posix::ChildOutcome::OutputCut;
        form = IsUtf8(bytes, count, cut) ? TextForm::Utf8 : TextForm::Latin1;
    }
    if (form == TextForm::Latin1) {
        Latin1ToUnits(bytes, count, out);
    } else if (!Utf8ToUnits(bytes, count, out)) {
        out.clear();
        return Found(ClipboardReadStatus::Unavailable, "the clipboard's text could not be decoded");
    }
    return Found(ClipboardReadStatus::Text);
}

// maxUnits units never take more than three bytes each; three more bytes
// let the last character be read whole.
std::size_t ByteLimit(std::size_t maxUnits) {
    constexpr std::size_t kMostBytes = INT_MAX;
    return maxUnits < (kMostBytes - 3) / 3 ? maxUnits * 3 + 3 : kMostBytes;
}

// A reading that ran and ended in some way other than handing over text.
bool Finished(const Posix::ChildResult& run) {
    return run.outcome == Posix::ChildOutcome::Exited ||
           run.outcome == Posix::ChildOutcome::OutputCut;
}

Reading ReadWayland(const std::string& path, std::size_t maxUnits, std::u16string& out) {
    static const char* const kArgv[] = {"wl-paste", "--no-newline", "--type", "text", nullptr};
    const Posix::ChildResult run = RunTool(path, kArgv, ByteLimit(maxUnits));
    if (!Finished(run)) {
        return Found(ClipboardReadStatus::Unavailable, FailureOf("wl-paste", run));
    }
    if (run.outcome == Posix::ChildOutcome::OutputCut || run.exitCode == 0) {
        return TextOf(run, TextForm::Utf8, out);
    }
    // wl-paste exits 1 for every kind of failure; only its message tells them apart.
    if (CouldNotConnect(run)) {
        Reading reading = Found(ClipboardReadStatus::Unavailable, FailureOf("wl-paste", run));
        reading.noServer = true;
        return reading;
    }
    if (Contains(run.errors, "No selection") || Contains(run.errors, "Nothing is copied")) {
        return Found(ClipboardReadStatus::Empty);
    }
    if (Contains(run.errors, "No suitable type")) {
        return Found(ClipboardReadStatus::NoText, kNoText);
    }
    return Found(ClipboardReadStatus::Unavailable, FailureOf("wl-paste", run));
}

// The text targets xclip asks an owner for, best first. STRING is Latin-1 by
// the X conventions; TEXT is answered as UTF8_STRING or STRING at the owner's
// choice; the others carry UTF-8 (plain text without a charset nearly always
// does).
struct TextTarget {
    const char* name;
    TextForm form;
};
constexpr TextTarget kTextTargets[] = {
    {"UTF8_STRING", TextForm::Utf8},  {"text/plain;charset=utf-8", TextForm::Utf8},
    {"STRING", TextForm::Latin1},     {"text/plain", TextForm::Utf8},
    {"TEXT", TextForm::Utf8OrLatin1},
};

// Targets that say something about the selection rather than offer its data.
constexpr const char* kMetaTargets[] = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS",
                                        "DELETE"};

bool EqualsIgnoringCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

bool StartsWithIgnoringCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// A MIME type as written by the owner, without blanks, for comparing with
// ours: charset names are case-insensitive, and "text/plain; charset=UTF-8"
// is the same type.
std::string WithoutBlanks(const std::string& target) {
    std::string compact;
    for (const char c : target) {
        if (c != ' ' && c != '\t') {
            compact += c;
        }
    }
    return compact;
}

// Data the program would have to convert from a form it cannot read.
bool IsOtherText(const std::string& target) {
    return target == "COMPOUND_TEXT" || target == "C_STRING" ||
           StartsWithIgnoringCase(target, "text/");
}

struct XclipChoice {
    Reading reading;  // Text: ask for `name`, read as `target` says
    const TextTarget* target = nullptr;
    std::string name;            // the target as the owner spells it
    bool targetsListed = false;  // the owner answered which targets it has
};

// Some owners send their data whatever target is asked for (an image put there
// by xclip itself does), so xclip first asks what the owner offers and picks
// the best text among it.
XclipChoice XclipOffer(const std::string& path) {
    static const char* const kArgv[] = {"xclip", "-selection", "clipboard", "-o",
                                        "-t",    "TARGETS",    nullptr};
    XclipChoice choice;
    Posix::ChildResult run = RunTool(path, kArgv, 64 * 1024);
    if (run.outcome == Posix::ChildOutcome::OutputCut) {
        run.output.resize(run.output.rfind('\n') + 1);  // a list that long: what came whole
    } else if (!Succeeded(run)) {
        // Nothing owns the clipboard, or an owner too old to list its targets:
        // xclip says the same for both. Ask for UTF-8 text all the same.
        if (run.outcome == Posix::ChildOutcome::Exited && Contains(run.errors, "not available")) {
            choice.reading = Found(ClipboardReadStatus::Text);
            choice.target = &kTextTargets[0];
            choice.name = choice.target->name;
            return choice;
        }
        choice.reading = Found(ClipboardReadStatus::Unavailable, FailureOf("xclip", run));
        return choice;
    }
    choice.targetsListed = true;
    std::string otherText;
    bool anyData = false;
    std::size_t start = 0;
    while (start < run.output.size()) {
        std::size_t end = run.output.find('\n', start);
        if (end == std::string::npos) {
            end = run.output.size();
        }
        const std::string spelled = run.output.substr(start, end - start);
        const std::string target = WithoutBlanks(spelled);
        start = end + 1;
        bool meta = target.empty();
        for (const char* name : kMetaTargets) {
            meta = meta || target == name;
        }
        if (meta) {
            continue;
        }
        anyData = true;
        bool known = false;
        for (const TextTarget& candidate : kTextTargets) {
            if (EqualsIgnoringCase(target, candidate.name)) {
                known = true;
                if (choice.target == nullptr || &candidate < choice.target) {
                    choice.target = &candidate;
                    choice.name = spelled;
                }
            }
        }
        if (!known && otherText.empty() && IsOtherText(target)) {
            otherText = target;
        }
    }
    if (choice.target != nullptr) {
        choice.reading = Found(ClipboardReadStatus::Text);
    } else if (!otherText.empty()) {
        // Text is there, only not in a form read here: it is left alone.
        choice.reading = Found(ClipboardReadStatus::Unavailable,
                               "the clipboard holds text only in a form that cannot be read (" +
                                   Printable(otherText) + ")");
    } else if (anyData) {
        choice.reading = Found(ClipboardReadStatus::NoText, kNoText);
    } else {
        choice.reading = Found(ClipboardReadStatus::Empty);
    }
    return choice;
}

Reading ReadXclip(const std::string& path, std::size_t maxUnits, std::u16string& out) {
    const XclipChoice offer = XclipOffer(path);
    if (offer.reading.status != ClipboardReadStatus::Text) {
        return offer.reading;
    }
    const char* const argv[] = {"xclip", "-selection",       "clipboard", "-o",
                                "-t",    offer.name.c_str(), nullptr};
    const Posix::ChildResult run = RunTool(path, argv, ByteLimit(maxUnits));
    if (!Finished(run)) {
        return Found(ClipboardReadStatus::Unavailable, FailureOf("xclip", run));
    }
    if (run.outcome == Posix::ChildOutcome::OutputCut || run.exitCode == 0) {
        return TextOf(run, offer.target->form, out);
    }
    if (!offer.targetsListed && run.exitCode == 1 && Contains(run.errors, "not available")) {
        return Found(ClipboardReadStatus::Empty);
    }
    return Found(ClipboardReadStatus::Unavailable, FailureOf("xclip", run));
}

// xsel cannot be told which target to ask for, nor does it tell an empty
// clipboard from one without text: both give no output.
Reading ReadXsel(const std::string& path, std::size_t maxUnits, std::u16string& out) {
    static const char* const kArgv[] = {"xsel", "--clipboard", "--output", nullptr};
    const Posix::ChildResult run = RunTool(path, kArgv, ByteLimit(maxUnits));
    if (!Finished(run) || (run.outcome == Posix::ChildOutcome::Exited && run.exitCode != 0)) {
        return Found(ClipboardReadStatus::Unavailable, FailureOf("xsel", run));
    }
    if (run.output.empty()) {
        return Found(ClipboardReadStatus::Empty);
    }
    return TextOf(run, TextForm::Utf8OrLatin1, out);
}

// Wayland's tool while a Wayland session is there and answers, else the X11
// ones.
Reading Read(std::u16string& out, std::size_t maxUnits) {
    const bool wayland = IsSet("WAYLAND_DISPLAY");
    const bool x11 = IsSet("DISPLAY");
    if (!wayland && !x11) {
        return Found(ClipboardReadStatus::Unavailable, kNoDisplay);
    }
    const char* searchPath = SearchPath();
    Reading waylandReading;
    if (wayland) {
        const std::string path = Posix::FindExecutable("wl-paste", searchPath);
        if (!path.empty()) {
            waylandReading = ReadWayland(path, maxUnits, out);
            if (!waylandReading.noServer || !x11) {
                return waylandReading;
            }
        }
    }
    if (x11) {
        std::string path = Posix::FindExecutable("xclip", searchPath);
        if (!path.empty()) {
            return ReadXclip(path, maxUnits, out);
        }
        path = Posix::FindExecutable("xsel", searchPath);
        if (!path.empty()) {
            return ReadXsel(path, maxUnits, out);
        }
    }
    return waylandReading.noServer ? waylandReading
                                   : Found(ClipboardReadStatus::Unavailable, kNoTool);
}

// The copying tool for the desktop, as for reading; empty when it worked,
// else what the user is told.
std::string Publish(const std::string& text) {
    const bool wayland = IsSet("WAYLAND_DISPLAY");
    const bool x11 = IsSet("DISPLAY");
    if (!wayland && !x11) {
        return kNoDisplay;
    }
    const char* searchPath = SearchPath();
    std::string waylandFailure;
    if (wayland) {
        const std::string path = Posix::FindExecutable("wl-copy", searchPath);
        if (!path.empty()) {
            static const char* const kArgv[] = {"wl-copy", "--type", "text/plain;charset=utf-8",
                                                nullptr};
            const Posix::ChildResult run = RunTool(path, kArgv, 0, &text);
            if (Succeeded(run)) {
                return std::string();
            }
            if (!CouldNotConnect(run) || !x11) {
                return FailureOf("wl-copy", run);
            }
            waylandFailure = FailureOf("wl-copy", run);
        }
    }
    if (x11) {
        static const char* const kXclip[] = {"xclip", "-selection", "clipboard", "-i", nullptr};
        static const char* const kXsel[] = {"xsel", "--clipboard", "--input", nullptr};
        const char* name = "xclip";
        const char* const* argv = kXclip;
        std::string path = Posix::FindExecutable("xclip", searchPath);
        if (path.empty()) {
            name = "xsel";
            argv = kXsel;
            path = Posix::FindExecutable("xsel", searchPath);
        }
        if (!path.empty()) {
            const Posix::ChildResult run = RunTool(path, argv, 0, &text);
            return Succeeded(run) ? std::string() : FailureOf(name, run);
        }
    }
    return waylandFailure.empty() ? std::string(kNoTool) : waylandFailure;
}

}  // namespace

ClipboardReadStatus ReadClipboardUnicode(std::u16string& out, std::size_t maxUnits) {
    out.clear();
    const Reading reading = Read(out, maxUnits);
    if (reading.status != ClipboardReadStatus::Text) {
        out.clear();
    }
    if (!reading.failure.empty() && (reading.status == ClipboardReadStatus::Unavailable ||
                                     reading.status == ClipboardReadStatus::NoText)) {
        ReportOnce(reading.failure);
    }
    if (out.size() > maxUnits) {
        out.resize(maxUnits);
    }
    return reading.status;
}

bool PublishClipboardText(ClipboardFormat format, const void* units, std::size_t count) {
    std::string text;
    const bool converted = format == ClipboardFormat::UnicodeText
                               ? WideToUtf8(static_cast<const char16_t*>(units), count, text)
                               : NarrowToUtf8(static_cast<const char*>(units), count, text);
    if (!converted) {
        ReportOnce("the text could not be converted for the clipboard");
        return false;
    }
    const std::string failure = Publish(text);
    if (!failure.empty()) {
        ReportOnce(failure);
        return false;
    }
    return true;
}

bool SetClipboardToolsForTesting(const char* searchPath, int timeoutMilliseconds) {
    ToolSettings& settings = Settings();
    settings.searchPathSet = searchPath != nullptr;
    settings.searchPath = searchPath ? searchPath : "";
    settings.timeout =
        timeoutMilliseconds > 0 ? std::chrono::milliseconds(timeoutMilliseconds) : kDefaultTimeout;
    settings.failureReported = false;
    return true;
}

std::uint32_t ClipboardSequenceNumber() {
    return 0;
}

ClipboardWriteStatus PublishClipboardTextUnlessChanged(std::uint32_t expected,
                                                       ClipboardFormat format, const void* units,
                                                       std::size_t count, std::uint32_t* after) {
    *after = expected;
    return PublishClipboardText(format, units, count) ? ClipboardWriteStatus::Written
                                                      : ClipboardWriteStatus::Failed;
}

}  // namespace Platform
