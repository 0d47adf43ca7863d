#include "platform/clipboard.h"

#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUILLORY_AVX2 1
#endif

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/code_page.h"
#include "platform/diagnostics.h"
#include "platform/posix/child_process.h"
#include "platform/posix/heap_room.h"
#include "platform/posix/wayland/clipboard.h"
#include "platform/posix/x11/clipboard.h"
#include "platform/processor.h"
#include "platform/utf8_check.h"
#include "platform/utf_conversion.h"

// The X11 clipboard and a Wayland compositor's data-control clipboard are
// spoken to directly; a Wayland desktop without data-control (GNOME,
// Weston) is reached through wl-paste and wl-copy. Each has a time limit,
// since a stopped selection owner would make a read hang.

namespace Platform {

namespace {

// The run's reads and writes go to PRIMARY (the selected text) instead of CLIPBOARD.
bool primarySelection = false;
// How the owners serve the run's text: a secret is marked, and given up in time.
Posix::OwnerSecrecy secrecy;
// The run writes the clipboard after its next read (ExpectClipboardWrite).
bool writeFollows = false;

const char* SelectionName() {
    return primarySelection ? "PRIMARY" : "CLIPBOARD";
}

constexpr std::chrono::milliseconds kDefaultTimeout{3000};
// However steadily an X11 owner sends, a read ends after this.
constexpr std::chrono::milliseconds kTransferLimit{60000};

constexpr char kNoDisplay[] = "no display: neither WAYLAND_DISPLAY nor DISPLAY is set";
constexpr char kNoTool[] =
    "no clipboard tool found: this Wayland desktop offers no data-control protocol; "
    "install wl-clipboard";
constexpr char kNoText[] = "the clipboard holds no text (only other data, such as an image)";

struct ToolSettings {
    std::string searchPath;
    bool searchPathSet = false;
    std::chrono::milliseconds timeout = kDefaultTimeout;
    bool failureReported = false;
    // The compositor was found without data-control: the write goes to wl-copy at once.
    bool waylandWithoutProtocol = false;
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

std::string DurationText(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    if (ms % 1000 != 0) {
        return std::to_string(ms) + " ms";
    }
    return std::to_string(ms / 1000) + (ms == 1000 ? " second" : " seconds");
}

std::string TimeLimitText() {
    return DurationText(Settings().timeout);
}

std::string DidNotAnswer() {
    return "the clipboard did not answer within " + TimeLimitText() +
           " (the program that holds it may be hung)";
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
            return DidNotAnswer();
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

struct WellFormedPart {
    std::size_t bytes = 0;   // well-formed UTF-8 at the start, whole characters
    bool illFormed = false;  // the walk stopped before an ill-formed sequence
};

// The longest start of bytes that is well-formed UTF-8 of at most maxUnits
// 16-bit units.
// Whether byte x is wrong where it stands after the bytes c, b, a: UTF-8 is
// checked byte by byte, each byte against the three before it, so that the
// checks do not wait on each other (and go sixteen at a time where they can).
inline unsigned WrongByte(unsigned x, unsigned a, unsigned b, unsigned c) {
    const unsigned trail = (x & 0xC0) == 0x80;
    const unsigned trailDue = (a >= 0xC0) | (b >= 0xE0) | (c >= 0xF0);
    return (trail ^ trailDue) | (x == 0xC0) | (x == 0xC1) | (x >= 0xF5) |
           // overlong forms, surrogates, and beyond U+10FFFF
           ((a == 0xE0) & (x < 0xA0)) | ((a == 0xED) & (x > 0x9F)) | ((a == 0xF0) & (x < 0x90)) |
           ((a == 0xF4) & (x > 0x8F));
}

#if defined(__SSE2__)
inline __m128i AtLeast(__m128i v, int bound) {
    const __m128i b = _mm_set1_epi8(static_cast<char>(bound));
    return _mm_cmpeq_epi8(_mm_max_epu8(v, b), v);
}
inline __m128i AtMost(__m128i v, int bound) {
    const __m128i b = _mm_set1_epi8(static_cast<char>(bound));
    return _mm_cmpeq_epi8(_mm_min_epu8(v, b), v);
}
inline __m128i Equal(__m128i v, int value) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(value)));
}

// WrongByte for the sixteen bytes at p, p[-3] being readable.
unsigned WrongBytes16(const unsigned char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    if (_mm_movemask_epi8(_mm_or_si128(x, a)) == 0 && p[-2] < 0xE0 && p[-3] < 0xF0) {
        return 0;  // ASCII, with no character running into it
    }
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 3));
    const __m128i trail = Equal(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xC0))), 0x80);
    const __m128i trailDue =
        _mm_or_si128(AtLeast(a, 0xC0), _mm_or_si128(AtLeast(b, 0xE0), AtLeast(c, 0xF0)));
    __m128i wrong = _mm_xor_si128(trail, trailDue);
    wrong =
        _mm_or_si128(wrong, Equal(_mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xFE))), 0xC0));
    wrong = _mm_or_si128(wrong, AtLeast(x, 0xF5));
    wrong = _mm_or_si128(wrong, _mm_and_si128(Equal(a, 0xE0), AtMost(x, 0x9F)));
    wrong = _mm_or_si128(wrong, _mm_and_si128(Equal(a, 0xED), AtLeast(x, 0xA0)));
    wrong = _mm_or_si128(wrong, _mm_and_si128(Equal(a, 0xF0), AtMost(x, 0x8F)));
    wrong = _mm_or_si128(wrong, _mm_and_si128(Equal(a, 0xF4), AtLeast(x, 0x90)));
    return static_cast<unsigned>(_mm_movemask_epi8(wrong));
}
#endif

#if defined(QUILLORY_AVX2)
// WrongBytes16 for thirty-two bytes, where the processor has AVX2.
__attribute__((target("avx2"))) inline __m256i AtLeast32(__m256i v, int bound) {
    const __m256i b = _mm256_set1_epi8(static_cast<char>(bound));
    return _mm256_cmpeq_epi8(_mm256_max_epu8(v, b), v);
}
__attribute__((target("avx2"))) inline __m256i AtMost32(__m256i v, int bound) {
    const __m256i b = _mm256_set1_epi8(static_cast<char>(bound));
    return _mm256_cmpeq_epi8(_mm256_min_epu8(v, b), v);
}
__attribute__((target("avx2"))) inline __m256i Equal32(__m256i v, int value) {
    return _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(value)));
}

__attribute__((target("avx2"))) unsigned WrongBytes32(const unsigned char* p) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
    if (_mm256_movemask_epi8(_mm256_or_si256(x, a)) == 0 && p[-2] < 0xE0 && p[-3] < 0xF0) {
        return 0;
    }
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 3));
    const __m256i trail =
        Equal32(_mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0xC0))), 0x80);
    const __m256i trailDue = _mm256_or_si256(
        AtLeast32(a, 0xC0), _mm256_or_si256(AtLeast32(b, 0xE0), AtLeast32(c, 0xF0)));
    __m256i wrong = _mm256_xor_si256(trail, trailDue);
    wrong = _mm256_or_si256(
        wrong, Equal32(_mm256_and_si256(x, _mm256_set1_epi8(static_cast<char>(0xFE))), 0xC0));
    wrong = _mm256_or_si256(wrong, AtLeast32(x, 0xF5));
    wrong = _mm256_or_si256(wrong, _mm256_and_si256(Equal32(a, 0xE0), AtMost32(x, 0x9F)));
    wrong = _mm256_or_si256(wrong, _mm256_and_si256(Equal32(a, 0xED), AtLeast32(x, 0xA0)));
    wrong = _mm256_or_si256(wrong, _mm256_and_si256(Equal32(a, 0xF0), AtMost32(x, 0x8F)));
    wrong = _mm256_or_si256(wrong, _mm256_and_si256(Equal32(a, 0xF4), AtLeast32(x, 0x90)));
    return static_cast<unsigned>(_mm256_movemask_epi8(wrong));
}
#endif

// Checks UTF-8 as its bytes come in: each call looks at the bytes from
// where the last one stopped, up to the first wrong byte. Bytes before the
// text and after it read as ASCII, so a text may neither begin with a trail
// byte nor end inside a character.
class Utf8Check {
public:
    static constexpr std::size_t kNone = SIZE_MAX;

    // Looks at bytes [checked, n) of p, which holds all n.
    void Check(const unsigned char* p, std::size_t n) {
        std::size_t i = checked_;
        if (wrongAt_ != kNone || i >= n) {
            return;
        }
        for (; i < n && i < 3; ++i) {
            if (WrongAt(p, n, i)) {
                return Stop(i);
            }
        }
#if defined(QUILLORY_AVX2)
        if (i >= 3 && ProcessorHasAvx2()) {
            while (i + 32 <= n && WrongBytes32(p + i) == 0) {
                i += 32;
            }
        }
#endif
#if defined(__SSE2__)
        while (i + 16 <= n && WrongBytes16(p + i) == 0) {
            i += 16;
        }
#endif
        for (; i < n; ++i) {
            if (WrongAt(p, n, i)) {
                return Stop(i);
            }
        }
        checked_ = n;
    }

    // Whether the first n checked bytes are well-formed UTF-8 on their own.
    bool WellFormed(const unsigned char* p, std::size_t n) const {
        if (wrongAt_ < n || checked_ < n) {
            return false;
        }
        for (std::size_t i = n; i < n + 3; ++i) {
            if (WrongAt(p, n, i)) {
                return false;
            }
        }
        return true;
    }

private:
    static bool WrongAt(const unsigned char* p, std::size_t n, std::size_t i) {
        const auto at = [p, n, i](std::size_t back) -> unsigned {
            return i >= back && i - back < n ? p[i - back] : 0;
        };
        return WrongByte(at(0), at(1), at(2), at(3)) != 0;
    }
    void Stop(std::size_t i) {
        wrongAt_ = i;
        checked_ = i;
    }

    std::size_t checked_ = 0;
    std::size_t wrongAt_ = kNone;
};

WellFormedPart WellFormedUtf8Prefix(const char* bytes, std::size_t count, std::size_t maxUnits) {
    WellFormedPart prefix;
    if (count <= maxUnits) {
        // No more units than bytes: the limit cannot be reached.
        prefix.illFormed = !Platform::IsWellFormedUtf8(bytes, count);
        prefix.bytes = prefix.illFormed ? 0 : count;
        return prefix;
    }
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes);
    const auto* p = begin;
    const auto* const end = p + count;
    std::size_t taken = 0;
    while (p != end && taken < maxUnits) {
        const unsigned lead = *p;
        // Far from both ends, the common characters are told at a glance:
        // ASCII eight bytes at a time, and two or three bytes that need no
        // range check beyond their trail bytes'.
        if (end - p >= 8 && maxUnits - taken >= 8) {
            if (lead < 0x80) {
                std::uint64_t word;
                std::memcpy(&word, p, sizeof word);
                const bool ascii = (word & 0x8080808080808080u) == 0;
                p += ascii ? 8 : 1;
                taken += ascii ? 8 : 1;
                continue;
            }
            if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
                std::uint16_t trail;
                std::memcpy(&trail, p + 1, sizeof trail);
                if ((trail & 0xC0C0u) == 0x8080u) {
                    p += 3;
                    ++taken;
                    continue;
                }
            } else if (lead >= 0xC2 && lead <= 0xDF && (p[1] & 0xC0) == 0x80) {
                p += 2;
                ++taken;
                continue;
            }
        }
        if (lead < 0x80) {
            ++p;
            ++taken;
            continue;
        }
        std::size_t length;
        unsigned low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            prefix.illFormed = true;
            break;
        }
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high ||
            (length > 2 && (p[2] & 0xC0) != 0x80) || (length > 3 && (p[3] & 0xC0) != 0x80)) {
            prefix.illFormed = true;
            break;
        }
        const std::size_t need = length == 4 ? 2 : 1;
        if (maxUnits - taken < need) {
            break;
        }
        p += length;
        taken += need;
    }
    prefix.bytes = static_cast<std::size_t>(p - begin);
    return prefix;
}

// UTF-8 bytes to 16-bit units; invalid sequences become U+FFFD.
bool Utf8ToUnits(const char* bytes, std::size_t count, std::u16string& out) {
    out.resize(count);  // never more units than bytes
    out.resize(count == 0 ? 0 : Utf8ToUtf16(bytes, count, &out[0]).written);
    return true;
}

bool WideToUtf8(const char16_t* units, std::size_t count, std::string& out) {
    out.resize(3 * count);  // a pair's four bytes stand for two units
    out.resize(count == 0 ? 0 : Utf16ToUtf8(units, count, &out[0]).written);
    return true;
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

// How the bytes read from the clipboard are to be read.
enum class TextForm { Utf8, Latin1 };

// What one way of reading the clipboard found.
struct Reading {
    ClipboardReadStatus status = ClipboardReadStatus::Unavailable;
    std::string failure;    // for the user, when the status stops the run
    bool noServer = false;  // Wayland: no server answered
    const char* bytes = "";  // Text: what was read, in the read's room
    std::size_t size = 0;
    bool wellFormed = false;  // Text in Utf8 form: its bytes are well-formed UTF-8
    TextForm form = TextForm::Utf8;
};

Reading Found(ClipboardReadStatus status, std::string failure = std::string()) {
    Reading reading;
    reading.status = status;
    reading.failure = std::move(failure);
    return reading;
}

// A text of `size` bytes that a reader put into room.
Reading TextRead(TextRoom& room, std::size_t size, TextForm form) {
    if (size == 0) {
        return Found(ClipboardReadStatus::Text);
    }
    char* bytes = room.Room(size);  // where they are: no more room is asked for
    if (bytes == nullptr) {
        return Found(ClipboardReadStatus::Unavailable, "no memory for the clipboard's text");
    }
    Reading reading = Found(ClipboardReadStatus::Text);
    reading.bytes = bytes;
    reading.size = size;
    reading.form = form;
    return reading;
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

Reading ReadWayland(const std::string& path, std::size_t maxUnits, TextRoom& room) {
    const char* const kArgv[] = {"wl-paste", "--no-newline", "--type", "text",
                                 primarySelection ? "--primary" : nullptr, nullptr};
    Posix::ChildResult run = RunTool(path, kArgv, ByteLimit(maxUnits));
    if (!Finished(run)) {
        return Found(ClipboardReadStatus::Unavailable, FailureOf("wl-paste", run));
    }
    if (run.outcome == Posix::ChildOutcome::OutputCut || run.exitCode == 0) {
        char* to = run.output.empty() ? nullptr : room.Room(run.output.size());
        if (to != nullptr) {
            std::memcpy(to, run.output.data(), run.output.size());
        }
        return TextRead(room, to != nullptr ? run.output.size() : 0, TextForm::Utf8);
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

std::string TookTooLong() {
    return "the clipboard's text was still coming after " + DurationText(kTransferLimit) +
           ", the most a read waits (the program that holds it sends it too slowly)";
}

std::string NoX11Server(const char* display, const std::string& reason) {
    return "no display: cannot reach the X display " + Printable(display) +
           (reason.empty() ? std::string() : " (" + Printable(reason) + ")");
}

// Text is there, only not in a form read here (`form` names it): it is left alone.
Reading UnreadableText(const std::string& form) {
    return Found(ClipboardReadStatus::Unavailable,
                 "the clipboard holds text only in a form that cannot be read (" +
                     Printable(form) + ")");
}

Reading ReadX11(std::size_t maxUnits, TextRoom& room) {
    const char* display = std::getenv("DISPLAY");
    Posix::X11ReadResult read;
    {
        // A server that goes away, or a connection shut at the time limit,
        // must fail the read, not end the run by SIGPIPE.
        const Posix::SigpipeIgnored quiet;
        Posix::X11WaitLimits limits;
        limits.silence = Settings().timeout;
        limits.overall = kTransferLimit;
        read = Posix::ReadX11Clipboard(display, ByteLimit(maxUnits), limits, SelectionName(),
                                       room);
    }
    using Outcome = Posix::X11ReadResult::Outcome;
    switch (read.outcome) {
        case Outcome::Text:
            return TextRead(room, read.size, read.latin1 ? TextForm::Latin1 : TextForm::Utf8);
        case Outcome::Empty:
            return Found(ClipboardReadStatus::Empty);
        case Outcome::NoText:
            return Found(ClipboardReadStatus::NoText, kNoText);
        case Outcome::Unreadable:
            return UnreadableText(read.reason);
        case Outcome::NoServer:
            return Found(ClipboardReadStatus::Unavailable, NoX11Server(display, read.reason));
        case Outcome::TookTooLong:
            return Found(ClipboardReadStatus::Unavailable, TookTooLong());
        case Outcome::TimedOut:
            break;
    }
    return Found(ClipboardReadStatus::Unavailable, DidNotAnswer());
}

// Reads a compositor's data-control clipboard; noServer set where none
// answers, and *noProtocol where it lacks data-control.
Reading ReadWaylandInProcess(std::size_t maxUnits, TextRoom& room, bool* noProtocol) {
    *noProtocol = false;
    Posix::WaylandWriteAhead write;
    write.primary = primarySelection;
    write.secrecy = secrecy;
    write.limit = Settings().timeout;
    Posix::WaylandReadResult read =
        Posix::ReadWaylandClipboard(ByteLimit(maxUnits), primarySelection, Settings().timeout,
                                    kTransferLimit, room, writeFollows ? &write : nullptr);
    writeFollows = false;
    using Outcome = Posix::WaylandReadResult::Outcome;
    switch (read.outcome) {
        case Outcome::Text:
            return TextRead(room, read.size, read.latin1 ? TextForm::Latin1 : TextForm::Utf8);
        case Outcome::Empty:
            return Found(ClipboardReadStatus::Empty);
        case Outcome::NoText:
            return Found(ClipboardReadStatus::NoText, kNoText);
        case Outcome::Unreadable:
            return UnreadableText(read.reason);
        case Outcome::NoServer: {
            Reading reading = Found(ClipboardReadStatus::Unavailable, Printable(read.reason));
            reading.noServer = true;
            return reading;
        }
        case Outcome::NoProtocol:
            *noProtocol = true;
            Settings().waylandWithoutProtocol = true;
            return Found(ClipboardReadStatus::Unavailable);
        case Outcome::TimedOut:
            return Found(ClipboardReadStatus::Unavailable,
                         read.reason == "overall" ? TookTooLong() : DidNotAnswer());
        case Outcome::Failed:
            break;
    }
    return Found(ClipboardReadStatus::Unavailable,
                 "the clipboard could not be read: " + Printable(read.reason));
}

// The compositor's clipboard while a Wayland session is there and answers
// (in-process, or through its tool without data-control), else X11.
Reading Read(std::size_t maxUnits, TextRoom& room) {
    const bool wayland = IsSet("WAYLAND_DISPLAY");
    const bool x11 = IsSet("DISPLAY");
    if (!wayland && !x11) {
        return Found(ClipboardReadStatus::Unavailable, kNoDisplay);
    }
    const char* searchPath = SearchPath();
    Reading waylandReading;
    bool noProtocol = false;
    if (wayland && !Settings().waylandWithoutProtocol) {
        waylandReading = ReadWaylandInProcess(maxUnits, room, &noProtocol);
        if (!noProtocol && (!waylandReading.noServer || !x11)) {
            return waylandReading;
        }
    }
    if (wayland && (noProtocol || Settings().waylandWithoutProtocol)) {
        const std::string path = Posix::FindExecutable("wl-paste", searchPath);
        if (!path.empty()) {
            waylandReading = ReadWayland(path, maxUnits, room);
            if (!waylandReading.noServer || !x11) {
                return waylandReading;
            }
        }
    }
    if (x11) {
        return ReadX11(maxUnits, room);
    }
    return waylandReading.noServer ? waylandReading
                                   : Found(ClipboardReadStatus::Unavailable, kNoTool);
}

// Puts text on the desktop's clipboard, as reading finds it; empty when it
// worked, else what the user is told.
std::string Publish(std::string_view text) {
    const bool wayland = IsSet("WAYLAND_DISPLAY");
    const bool x11 = IsSet("DISPLAY");
    if (!wayland && !x11) {
        return kNoDisplay;
    }
    const char* searchPath = SearchPath();
    std::string waylandFailure;
    bool noProtocol = Settings().waylandWithoutProtocol;
    if (wayland && !noProtocol) {
        std::string reason;
        switch (Posix::WriteWaylandClipboard(text, primarySelection, Settings().timeout, &reason,
                                             secrecy)) {
            case Posix::WaylandWriteOutcome::Written:
                return std::string();
            case Posix::WaylandWriteOutcome::NoProtocol:
                noProtocol = true;
                break;
            case Posix::WaylandWriteOutcome::NoServer:
                if (!x11) {
                    return Printable(reason);
                }
                break;
            case Posix::WaylandWriteOutcome::TimedOut:
                return DidNotAnswer();
            case Posix::WaylandWriteOutcome::Failed:
                return "could not take over the clipboard" +
                       (reason.empty() ? std::string() : ": " + Printable(reason));
        }
    }
    if (wayland && noProtocol) {
        const std::string path = Posix::FindExecutable("wl-copy", searchPath);
        if (!path.empty()) {
            const char* const kArgv[] = {"wl-copy", "--type", "text/plain;charset=utf-8",
                                         primarySelection ? "--primary" : nullptr, nullptr};
            const std::string input(text);
            const Posix::ChildResult run = RunTool(path, kArgv, 0, &input);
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
        const char* display = std::getenv("DISPLAY");
        std::string reason;
        switch (Posix::WriteX11Clipboard(display, text, Settings().timeout, &reason,
                                         SelectionName(), secrecy)) {
            case Posix::X11WriteOutcome::Written:
                return std::string();
            case Posix::X11WriteOutcome::NoServer:
                return NoX11Server(display, reason);
            case Posix::X11WriteOutcome::TimedOut:
                return DidNotAnswer();
            case Posix::X11WriteOutcome::Failed:
                break;
        }
        return "could not take over the clipboard" +
               (reason.empty() ? std::string() : ": " + Printable(reason));
    }
    return waylandFailure.empty() ? std::string(kNoTool) : waylandFailure;
}

}  // namespace

namespace {

// The clipboard's text up to its first zero byte; a failure is told once.
// The caller's room, whose bytes are looked at while the rest of the text
// is still on its way: where the first zero byte is, and whether the UTF-8
// before it is well-formed.
class CheckingRoom final : public TextRoom {
public:
    explicit CheckingRoom(TextRoom& room) : room_(room) {}

    char* Room(std::size_t bytes) override {
        char* at = room_.Room(bytes);
        if (at != nullptr) {
            bytes_ = reinterpret_cast<const unsigned char*>(at);
        }
        return at;
    }

    void Arrived(std::size_t count) override {
        if (count < seen_) {  // the read started over
            seen_ = 0;
            zero_ = Utf8Check::kNone;
            check_ = Utf8Check();
        }
        if (bytes_ == nullptr || count == seen_) {
            return;
        }
        if (zero_ == Utf8Check::kNone) {
            if (const void* zero = std::memchr(bytes_ + seen_, 0, count - seen_)) {
                zero_ = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes_);
            }
        }
        seen_ = count;
        check_.Check(bytes_, std::min(count, zero_));
    }

    // The text's length: the bytes before the first zero of the count read.
    std::size_t Length(std::size_t count) {
        Arrived(count);
        return std::min(count, zero_);
    }
    bool WellFormed(std::size_t length) const {
        return length == 0 || check_.WellFormed(bytes_, length);
    }

private:
    TextRoom& room_;
    const unsigned char* bytes_ = nullptr;
    std::size_t seen_ = 0;
    std::size_t zero_ = Utf8Check::kNone;
    Utf8Check check_;
};

Reading ReadText(std::size_t maxUnits, TextRoom& room) {
    CheckingRoom checking(room);
    Reading reading = Read(maxUnits, checking);
    if (reading.status == ClipboardReadStatus::Text) {
        reading.size = checking.Length(reading.size);
        reading.wellFormed = checking.WellFormed(reading.size);
    } else {
        reading.size = 0;
    }
    if (!reading.failure.empty() && (reading.status == ClipboardReadStatus::Unavailable ||
                                     reading.status == ClipboardReadStatus::NoText)) {
        ReportOnce(reading.failure);
    }
    return reading;
}

bool UnitsOf(const Reading& reading, std::u16string& out) {
    if (reading.form == TextForm::Latin1) {
        Latin1ToUnits(reading.bytes, reading.size, out);
        return true;
    }
    return Utf8ToUnits(reading.bytes, reading.size, out);
}

const char kUndecodable[] = "the clipboard's text could not be decoded";

}  // namespace

ClipboardReadStatus ReadClipboardUnicode(std::u16string& out, std::size_t maxUnits) {
    out.clear();
    Posix::HeapRoom room;
    const Reading reading = ReadText(maxUnits, room);
    if (reading.status != ClipboardReadStatus::Text) {
        return reading.status;
    }
    if (!UnitsOf(reading, out)) {
        out.clear();
        ReportOnce(kUndecodable);
        return ClipboardReadStatus::Unavailable;
    }
    if (out.size() > maxUnits) {
        out.resize(maxUnits);
    }
    return ClipboardReadStatus::Text;
}

ClipboardReadStatus ReadClipboardUtf8(TextRoom& room, std::size_t maxUnits, std::size_t* length,
                                      bool* cut) {
    *length = 0;
    *cut = false;
    // One unit beyond the limit, as a 16-bit read asks for, shows whether
    // the text goes on. The text is read into room and stays there.
    const Reading reading = ReadText(maxUnits < SIZE_MAX ? maxUnits + 1 : maxUnits, room);
    if (reading.status != ClipboardReadStatus::Text) {
        return reading.status;
    }
    const char* bytes = reading.bytes;
    const std::size_t count = reading.size;
    if (reading.form == TextForm::Latin1) {
        // Widened in place from the end, each byte of 0x80 or above to two.
        const std::size_t n = count < maxUnits ? count : maxUnits;
        std::size_t total = n;
        for (std::size_t i = 0; i < n; ++i) {
            total += static_cast<unsigned char>(bytes[i]) >> 7;
        }
        char* to = room.Room(total);
        if (to == nullptr && total > 0) {
            return ClipboardReadStatus::Unavailable;
        }
        for (std::size_t i = n, o = total; i-- > 0;) {
            const unsigned char u = static_cast<unsigned char>(to[i]);
            if (u < 0x80) {
                to[--o] = static_cast<char>(u);
            } else {
                to[--o] = static_cast<char>(0x80 | (u & 0x3F));
                to[--o] = static_cast<char>(0xC0 | u >> 6);
            }
        }
        *length = total;
        *cut = count > n;
        return ClipboardReadStatus::Text;
    }
    // No more units than bytes: within the limit the check made on the way in decides.
    const WellFormedPart prefix = count <= maxUnits ? WellFormedPart{reading.wellFormed ? count : 0,
                                                                     !reading.wellFormed}
                                                    : WellFormedUtf8Prefix(bytes, count, maxUnits);
    if (!prefix.illFormed) {
        *cut = prefix.bytes < count;
        *length = prefix.bytes;  // already where it goes
        return ClipboardReadStatus::Text;
    }
    // Ill-formed bytes before the limit: the units' replacements decide.
    std::u16string wide;
    std::string converted;
    Utf8ToUnits(bytes, count, wide);
    std::size_t n = wide.size() < maxUnits ? wide.size() : maxUnits;
    if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF &&
        wide[n] >= 0xDC00 && wide[n] <= 0xDFFF) {
        --n;
    }
    *cut = wide.size() > maxUnits;
    WideToUtf8(wide.data(), n, converted);
    char* to = room.Room(converted.size());
    if (to == nullptr && !converted.empty()) {
        return ClipboardReadStatus::Unavailable;
    }
    if (!converted.empty()) {
        std::memcpy(to, converted.data(), converted.size());
    }
    *length = converted.size();
    return ClipboardReadStatus::Text;
}

bool PublishClipboardText(ClipboardFormat format, const void* units, std::size_t count) {
    std::string text;  // the text converted, where the caller's is not well-formed UTF-8
    std::string_view published;
    bool converted = true;
    switch (format) {
        case ClipboardFormat::UnicodeText:
            WideToUtf8(static_cast<const char16_t*>(units), count, text);
            published = text;
            break;
        case ClipboardFormat::Utf8Text: {
            // Well-formed UTF-8 is served from the caller's bytes; else
            // through 16-bit units, whose replacements a 16-bit write would make.
            const char* bytes = static_cast<const char*>(units);
            if (!WellFormedUtf8Prefix(bytes, count, SIZE_MAX).illFormed) {
                published = std::string_view(bytes, count);
                break;
            }
            std::u16string wide;
            Utf8ToUnits(bytes, count, wide);
            WideToUtf8(wide.data(), wide.size(), text);
            published = text;
            break;
        }
        case ClipboardFormat::AnsiText:
            converted = NarrowToUtf8(static_cast<const char*>(units), count, text);
            published = text;
            break;
    }
    if (!converted) {
        ReportOnce("the text could not be converted for the clipboard");
        return false;
    }
    const std::string failure = Publish(published);
    if (!failure.empty()) {
        ReportOnce(failure);
        return false;
    }
    return true;
}

void SetClipboardSecrecy(bool sensitive, int clearAfterSeconds) {
    secrecy.sensitive = sensitive;
    secrecy.clearAfter = std::chrono::seconds(clearAfterSeconds > 0 ? clearAfterSeconds : 0);
}

void ExpectClipboardWrite() {
    writeFollows = true;
}

bool UsePrimarySelection() {
    primarySelection = true;
    return true;
}

bool SetClipboardToolsForTesting(const char* searchPath, int timeoutMilliseconds) {
    ToolSettings& settings = Settings();
    settings.searchPathSet = searchPath != nullptr;
    settings.searchPath = searchPath ? searchPath : "";
    settings.timeout =
        timeoutMilliseconds > 0 ? std::chrono::milliseconds(timeoutMilliseconds) : kDefaultTimeout;
    settings.failureReported = false;
    // Tools stand in for a desktop whose compositor lacks data-control.
    settings.waylandWithoutProtocol = settings.searchPathSet;
    return true;
}

std::uint32_t ClipboardSequenceNumber() {
    return 0;
}

// X11 and Wayland hand over bytes: 16-bit units are always a conversion away.
bool ClipboardHoldsUnits() {
    return false;
}

ClipboardReadStatus ReadClipboardUnits(TextRoom& room, std::size_t maxUnits, std::size_t* count) {
    *count = 0;
    std::u16string units;
    const ClipboardReadStatus status = ReadClipboardUnicode(units, maxUnits);
    if (status != ClipboardReadStatus::Text || units.empty()) {
        return status;
    }
    char* to = room.Room(units.size() * sizeof(char16_t));
    if (to == nullptr) {
        return ClipboardReadStatus::Unavailable;
    }
    std::memcpy(to, units.data(), units.size() * sizeof(char16_t));
    *count = units.size();
    return status;
}

ClipboardWriteStatus PublishClipboardTextUnlessChanged(std::uint32_t expected,
                                                       ClipboardFormat format, const void* units,
                                                       std::size_t count, std::uint32_t* after) {
    *after = expected;
    return PublishClipboardText(format, units, count) ? ClipboardWriteStatus::Written
                                                      : ClipboardWriteStatus::Failed;
}

}  // namespace Platform
