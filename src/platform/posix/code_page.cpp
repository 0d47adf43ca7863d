#include "platform/code_page.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/utf_conversion.h"

namespace Platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Collects converted code units the way the Windows calls do: without a
// buffer it only counts; with one, a unit that does not fit fails the call.
template <typename Unit>
class Sink {
public:
    Sink(Unit* dst, int capacity) : dst_(capacity > 0 ? dst : nullptr), capacity_(capacity) {}

    void Put(Unit u) {
        if (dst_ != nullptr) {
            if (count_ >= capacity_) {
                overflow_ = true;
                return;
            }
            dst_[count_] = u;
        }
        ++count_;
    }

    ConvertResult Result() const {
        // A size beyond int cannot be told, nor would it fit any buffer.
        if (overflow_ || count_ > INT_MAX) {
            return {0, ConvertError::InsufficientBuffer};
        }
        return {static_cast<int>(count_), ConvertError::None};
    }

    bool Full() const { return overflow_; }

    // Room for n more units written straight into the buffer, or nullptr
    // when there is no buffer or it may not hold them; Commit() then takes
    // the end of what was written.
    Unit* Room(std::int64_t n) {
        return dst_ != nullptr && !overflow_ && capacity_ - count_ >= n ? dst_ + count_ : nullptr;
    }
    void Commit(const Unit* end) { count_ = end - dst_; }
    // n units that Room() had no place for: counted, or an overflow.
    void Produced(std::int64_t n) {
        overflow_ = overflow_ || dst_ != nullptr;
        count_ += n;
    }

private:
    Unit* dst_;
    std::int64_t capacity_;
    std::int64_t count_ = 0;
    bool overflow_ = false;
};

using WideSink = Sink<char16_t>;
using ByteSink = Sink<char>;

// ---- UTF-8 -------------------------------------------------------------

// Room for the most the input can give goes straight to the one-pass
// conversion; otherwise the count decides whether the result fits.
template <typename Unit, typename From>
void ConvertUtf(const From* src, std::size_t count, std::int64_t most, Sink<Unit>& out,
                std::size_t (*length)(const From*, std::size_t),
                UtfResult (*convert)(const From*, std::size_t, Unit*)) {
    Unit* o = out.Room(most);
    const std::size_t n = o != nullptr ? 0 : length(src, count);
    if (o == nullptr) {
        o = out.Room(static_cast<std::int64_t>(n));
    }
    if (o == nullptr) {
        out.Produced(static_cast<std::int64_t>(n));
        return;
    }
    out.Commit(o + convert(src, count, o).written);
}

void Utf8ToWide(const char* src, int srcBytes, WideSink& out) {
    ConvertUtf(src, static_cast<std::size_t>(srcBytes), srcBytes, out, Utf16LengthOfUtf8,
               Utf8ToUtf16);
}

void WideToUtf8(const char16_t* src, int srcUnits, ByteSink& out) {
    ConvertUtf(src, static_cast<std::size_t>(srcUnits), 3 * static_cast<std::int64_t>(srcUnits),
               out, Utf8LengthOfUtf16, Utf16ToUtf8);
}

// ---- UTF-7 -------------------------------------------------------------

// UTF-7 as the system reads and writes it, which is looser than the RFC:
// bytes outside the shifted runs are taken as they are, lone surrogates are
// carried through, and every shifted run that is written ends with "-".
constexpr signed char kNoSextet = -1;

signed char Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<signed char>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<signed char>(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<signed char>(c - '0' + 52);
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return kNoSextet;
}

void Utf7ToWide(const char* src, int srcBytes, WideSink& out) {
    auto p = reinterpret_cast<const unsigned char*>(src);
    const auto end = p + srcBytes;
    // Bits of a shifted run that made no whole unit yet. A run that ends at a
    // byte of 0x80 or above keeps them for the next run; the system does so.
    std::uint32_t bits = 0;
    int bitCount = 0;
    while (p != end && !out.Full()) {
        if (*p != '+') {
            out.Put(*p++);
            continue;
        }
        if (++p == end) {
            break;
        }
        if (*p == '-') {
            out.Put(u'+');
            ++p;
            continue;
        }
        for (; p != end; ++p) {
            if (*p == '-') {
                ++p;
                bitCount = 0;
                break;
            }
            if (*p >= 0x80) {
                break;
            }
            const signed char sextet = Base64Value(*p);
            if (sextet == kNoSextet) {
                bitCount = 0;
                break;
            }
            bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
            bitCount += 6;
            if (bitCount >= 16) {
                bitCount -= 16;
                out.Put(static_cast<char16_t>(bits >> bitCount));
            }
        }
    }
}

// Characters written as themselves: NUL, tab, LF, CR, space, letters, digits
// and ' ( ) , - . / : ?
bool Utf7Direct(char16_t u) {
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
        return true;
    }
    // clang-format off
    switch (u) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '\'': case '(': case ')':
        case ',': case '-': case '.': case '/': case ':': case '?':
            return true;
        default:
            return false;
    }
    // clang-format on
}

void WideToUtf7(const char16_t* src, int srcUnits, ByteSink& out) {
    static const char kBase64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char16_t* end = src + srcUnits;
    while (src != end && !out.Full()) {
        if (*src == u'+') {
            out.Put('+');
            out.Put('-');
            ++src;
            continue;
        }
        if (Utf7Direct(*src)) {
            out.Put(static_cast<char>(*src++));
            continue;
        }
        out.Put('+');
        std::uint32_t bits = 0;
        int bitCount = 0;
        for (; src != end && !Utf7Direct(*src); ++src) {
            bits = (bits << 16) | *src;
            bitCount += 16;
            while (bitCount >= 6) {
                bitCount -= 6;
                out.Put(kBase64[(bits >> bitCount) & 0x3F]);
            }
        }
        if (bitCount > 0) {
            out.Put(kBase64[(bits << (6 - bitCount)) & 0x3F]);
        }
        out.Put('-');
    }
}

// ---- iconv -------------------------------------------------------------

const char* NativeUtf16() {
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1 ? "UTF-16LE" : "UTF-16BE";
}

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle OpenIconv(const char* to, const char* from) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return nullptr;
    }
    return IconvHandle(cd);
}

// One iconv conversion step; false when iconv stopped for a reason other than
// a full output buffer, with errno telling which.
bool IconvStep(void* cd, const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
    char* inPtr = const_cast<char*>(in);
    const std::size_t r = iconv(static_cast<iconv_t>(cd), &inPtr, &inLeft, &out, &outLeft);
    in = inPtr;
    return r != static_cast<std::size_t>(-1) || errno == E2BIG;
}

// How many bytes an invalid character at p takes, at least 1, so that
// decoding resumes at the next character and not inside this one.
using InvalidLength = std::size_t (*)(const unsigned char* p, std::size_t left);

std::size_t OneByte(const unsigned char*, std::size_t) {
    return 1;
}

// EUC-JP: a lead byte (A1-FE, or SS2 8E) with one byte of the trail range A1-FE,
// or SS3 8F with up to two; a trail byte that does not follow stays for the
// next character.
std::size_t EucJpInvalidLength(const unsigned char* p, std::size_t left) {
    const auto isTrail = [](unsigned char b) { return b >= 0xA1 && b != 0xFF; };
    const bool lead = p[0] == 0x8E || p[0] == 0x8F || isTrail(p[0]);
    if (!lead) {
        return 1;
    }
    const std::size_t most = p[0] == 0x8F ? 3 : 2;
    std::size_t n = 1;
    while (n < most && n < left && isTrail(p[n])) {
        ++n;
    }
    return n;
}

// Converts through iconv to 16-bit units; a character iconv cannot read
// becomes one U+FFFD and conversion resumes after it.
void IconvToWide(void* cd, const char* src, int srcBytes, InvalidLength invalidLength,
                 WideSink& out) {
    iconv(static_cast<iconv_t>(cd), nullptr, nullptr, nullptr, nullptr);
    std::size_t inLeft = static_cast<std::size_t>(srcBytes);
    char16_t buffer[512];
    while (inLeft > 0 && !out.Full()) {
        char* o = reinterpret_cast<char*>(buffer);
        std::size_t oLeft = sizeof buffer;
        const bool ok = IconvStep(cd, src, inLeft, o, oLeft);
        const int units = static_cast<int>((sizeof buffer - oLeft) / 2);
        for (int i = 0; i < units; ++i) {
            out.Put(buffer[i]);
        }
        if (!ok) {
            out.Put(kReplacement);
            if (errno == EINVAL) {
                break;  // truncated sequence at the end
            }
            const std::size_t skip =
                invalidLength(reinterpret_cast<const unsigned char*>(src), inLeft);
            src += skip;
            inLeft -= skip;
            iconv(static_cast<iconv_t>(cd), nullptr, nullptr, nullptr, nullptr);
        }
    }
}

// Converts 16-bit units through iconv; a unit iconv cannot write becomes
// the default character "?".
void IconvFromWide(void* cd, const char16_t* src, int srcUnits, ByteSink& out) {
    iconv(static_cast<iconv_t>(cd), nullptr, nullptr, nullptr, nullptr);
    const char* in = reinterpret_cast<const char*>(src);
    std::size_t inLeft = static_cast<std::size_t>(srcUnits) * 2;
    char buffer[1024];
    auto flush = [&](std::size_t produced) {
        for (std::size_t i = 0; i < produced; ++i) {
            out.Put(buffer[i]);
        }
    };
    while (inLeft > 0 && !out.Full()) {
        char* o = buffer;
        std::size_t oLeft = sizeof buffer;
        const bool ok = IconvStep(cd, in, inLeft, o, oLeft);
        flush(sizeof buffer - oLeft);
        if (!ok) {
            // One "?" per unit, a refused pair included, as code page 932 gives.
            in += 2;
            inLeft -= 2;
            // The default character is written in the initial shift state.
            char* r = buffer;
            std::size_t rLeft = sizeof buffer;
            iconv(static_cast<iconv_t>(cd), nullptr, nullptr, &r, &rLeft);
            flush(sizeof buffer - rLeft);
            out.Put('?');
        }
    }
    char* o = buffer;
    std::size_t oLeft = sizeof buffer;
    iconv(static_cast<iconv_t>(cd), nullptr, nullptr, &o, &oLeft);
    flush(sizeof buffer - oLeft);
}

// A pair of iconv descriptors per code page, opened on first use by each thread
// (a descriptor carries conversion state and must not be shared).
struct IconvPair {
    IconvHandle toWide;
    IconvHandle fromWide;
};

IconvPair OpenPair(const char* charset) {
    const char* wide = NativeUtf16();
    return {OpenIconv(wide, charset), OpenIconv(charset, wide)};
}

// ---- Code page 932 -----------------------------------------------------

bool IsLead932(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

constexpr std::uint16_t kUnmapped = 0xFFFF;

char16_t IconvOne(void* cd, const unsigned char* in, std::size_t n) {
    iconv(static_cast<iconv_t>(cd), nullptr, nullptr, nullptr, nullptr);
    char16_t out[2] = {0, 0};
    const char* i = reinterpret_cast<const char*>(in);
    char* o = reinterpret_cast<char*>(out);
    std::size_t oLeft = sizeof out;
    if (!IconvStep(cd, i, n, o, oLeft) || n != 0 || oLeft != 2) {
        return 0;
    }
    return out[0];
}

std::uint16_t IconvBytesOf(void* cd, char16_t unit) {
    iconv(static_cast<iconv_t>(cd), nullptr, nullptr, nullptr, nullptr);
    unsigned char out[4];
    const char* i = reinterpret_cast<const char*>(&unit);
    std::size_t iLeft = 2;
    char* o = reinterpret_cast<char*>(out);
    std::size_t oLeft = sizeof out;
    if (!IconvStep(cd, i, iLeft, o, oLeft) || iLeft != 0) {
        return kUnmapped;
    }
    const std::size_t n = sizeof out - oLeft;
    if (n == 1) {
        return out[0];
    }
    if (n == 2) {
        return static_cast<std::uint16_t>(out[0] << 8 | out[1]);
    }
    return kUnmapped;
}

// Places where the system's code page 932 differs from iconv's CP932 table.
struct SingleByteMapping {
    unsigned char byte;
    char16_t unit;
};
constexpr SingleByteMapping kExtraSingle932[] = {
    {0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3},
};

// Characters that the system writes as a near character of code page 932
// although no byte sequence reads back as them.
struct BestFit {
    char16_t unit;
    std::uint16_t code;
};
// clang-format off
constexpr BestFit kBestFit932[] = {
    {0x00A1, 0x21}, {0x00A2, 0x8191}, {0x00A3, 0x8192}, {0x00A5, 0x5C}, {0x00A6, 0x7C},
    {0x00A9, 0x63}, {0x00AA, 0x61}, {0x00AB, 0x81E1}, {0x00AC, 0x81CA}, {0x00AD, 0x2D},
    {0x00AE, 0x52}, {0x00AF, 0x8150}, {0x00B2, 0x32}, {0x00B3, 0x33}, {0x00B5, 0x83CA},
    {0x00B7, 0x8145}, {0x00B8, 0x8143}, {0x00B9, 0x31}, {0x00BA, 0x6F}, {0x00BB, 0x81E2},
    {0x00C0, 0x41}, {0x00C1, 0x41}, {0x00C2, 0x41}, {0x00C3, 0x41}, {0x00C4, 0x41},
    {0x00C5, 0x41}, {0x00C6, 0x41}, {0x00C7, 0x43}, {0x00C8, 0x45}, {0x00C9, 0x45},
    {0x00CA, 0x45}, {0x00CB, 0x45}, {0x00CC, 0x49}, {0x00CD, 0x49}, {0x00CE, 0x49},
    {0x00CF, 0x49}, {0x00D0, 0x44}, {0x00D1, 0x4E}, {0x00D2, 0x4F}, {0x00D3, 0x4F},
    {0x00D4, 0x4F}, {0x00D5, 0x4F}, {0x00D6, 0x4F}, {0x00D8, 0x4F}, {0x00D9, 0x55},
    {0x00DA, 0x55}, {0x00DB, 0x55}, {0x00DC, 0x55}, {0x00DD, 0x59}, {0x00DE, 0x54},
    {0x00DF, 0x73}, {0x00E0, 0x61}, {0x00E1, 0x61}, {0x00E2, 0x61}, {0x00E3, 0x61},
    {0x00E4, 0x61}, {0x00E5, 0x61}, {0x00E6, 0x61}, {0x00E7, 0x63}, {0x00E8, 0x65},
    {0x00E9, 0x65}, {0x00EA, 0x65}, {0x00EB, 0x65}, {0x00EC, 0x69}, {0x00ED, 0x69},
    {0x00EE, 0x69}, {0x00EF, 0x69}, {0x00F0, 0x64}, {0x00F1, 0x6E}, {0x00F2, 0x6F},
    {0x00F3, 0x6F}, {0x00F4, 0x6F}, {0x00F5, 0x6F}, {0x00F6, 0x6F}, {0x00F8, 0x6F},
    {0x00F9, 0x75}, {0x00FA, 0x75}, {0x00FB, 0x75}, {0x00FC, 0x75}, {0x00FD, 0x79},
    {0x00FE, 0x74}, {0x00FF, 0x79}, {0x3094, 0x8394},
};
// clang-format on

// Code page 932 as read from iconv's CP932, corrected where the system
// differs. Tables are filled on demand: a run that decodes one constant reads
// only the single bytes and that constant's lead-byte row, and the reverse
// table is made only when something is encoded.
class Tables932 {
public:
    Tables932() : cd_(OpenPair("CP932")) {
        ok_ = cd_.toWide && cd_.fromWide;
        if (!ok_) {
            return;
        }
        for (unsigned b = 0; b < 256; ++b) {
            if (!IsLead932(b)) {
                const unsigned char in = static_cast<unsigned char>(b);
                single_[b] = b == 0 ? 0 : IconvOne(cd_.toWide.get(), &in, 1);
            }
        }
        for (const auto& m : kExtraSingle932) {
            single_[m.byte] = m.unit;
        }
    }

    bool Ok() const { return ok_; }
    char16_t Single(unsigned b) const { return single_[b]; }

    // [trail] -> unit of one lead byte, 0 when the pair has no character.
    const std::array<char16_t, 256>& Row(unsigned lead) {
        if (!rowReady_[lead].load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!rowReady_[lead].load(std::memory_order_relaxed)) {
                for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                    const unsigned char in[2] = {static_cast<unsigned char>(lead),
                                                 static_cast<unsigned char>(trail)};
                    pair_[lead][trail] = IconvOne(cd_.toWide.get(), in, 2);
                }
                rowReady_[lead].store(true, std::memory_order_release);
            }
        }
        return pair_[lead];
    }

    // unit -> byte (below 0x100) or lead << 8 | trail; kUnmapped when none.
    const std::array<std::uint16_t, 0x10000>& Bytes() {
        std::call_once(bytesOnce_, [this] { BuildBytes(); });
        return bytes_;
    }

private:
    void BuildBytes() {
        bytes_.fill(kUnmapped);
        for (unsigned b = 0; b < 256; ++b) {
            if (!IsLead932(b) && (b == 0 || single_[b] != 0)) {
                bytes_[single_[b]] = static_cast<std::uint16_t>(b);
            }
        }
        for (unsigned lead = 0; lead < 256; ++lead) {
            if (!IsLead932(lead)) {
                continue;
            }
            const std::array<char16_t, 256>& row = Row(lead);
            for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
                const char16_t u = row[trail];
                if (u == 0) {
                    continue;
                }
                const std::uint16_t code = static_cast<std::uint16_t>(lead << 8 | trail);
                if (bytes_[u] == kUnmapped) {
                    bytes_[u] = code;
                } else if (bytes_[u] != code) {
                    // Several codes share this character: iconv knows which one is written.
                    std::lock_guard<std::mutex> hold(mutex_);
                    bytes_[u] = IconvBytesOf(cd_.fromWide.get(), u);
                }
            }
        }
        for (const auto& m : kBestFit932) {
            if (bytes_[m.unit] == kUnmapped) {
                bytes_[m.unit] = m.code;
            }
        }
    }

    IconvPair cd_;  // used only under mutex_ once construction is over
    bool ok_ = false;
    std::array<char16_t, 256> single_{};
    std::array<std::array<char16_t, 256>, 256> pair_{};
    std::array<std::atomic<bool>, 256> rowReady_{};
    std::array<std::uint16_t, 0x10000> bytes_{};
    std::once_flag bytesOnce_;
    std::mutex mutex_;
};

Tables932& Get932() {
    static const std::unique_ptr<Tables932> tables = std::make_unique<Tables932>();
    return *tables;
}

constexpr char16_t kDefaultUnit932 = 0x30FB;  // katakana middle dot

void ShiftJisToWide(Tables932& t, const char* src, int srcBytes, WideSink& out) {
    auto p = reinterpret_cast<const unsigned char*>(src);
    const auto end = p + srcBytes;
    // No byte gives more than one unit.
    if (char16_t* o = out.Room(srcBytes)) {
        while (p != end) {
            // Runs of ASCII eight bytes at a time: one test instead of eight.
            std::uint64_t eight;
            while (end - p >= 8 && (std::memcpy(&eight, p, 8), (eight & 0x8080808080808080u) == 0)) {
                for (int i = 0; i < 8; ++i) o[i] = t.Single(p[i]);
                o += 8;
                p += 8;
            }
            if (p == end) break;
            const unsigned b = *p++;
            if (!IsLead932(b)) {
                const char16_t u = t.Single(b);
                *o++ = u != 0 || b == 0 ? u : kDefaultUnit932;
            } else if (p == end || *p == 0) {
                *o++ = kDefaultUnit932;
            } else {
                const char16_t u = t.Row(b)[*p++];
                *o++ = u != 0 ? u : kDefaultUnit932;
            }
        }
        out.Commit(o);
        return;
    }
    while (p != end && !out.Full()) {
        const unsigned b = *p++;
        if (!IsLead932(b)) {
            const char16_t u = t.Single(b);
            out.Put(u != 0 || b == 0 ? u : kDefaultUnit932);
            continue;
        }
        // A lead byte at the end or before NUL stands alone; the NUL is kept.
        if (p == end || *p == 0) {
            out.Put(kDefaultUnit932);
            continue;
        }
        const char16_t u = t.Row(b)[*p];
        ++p;
        out.Put(u != 0 ? u : kDefaultUnit932);
    }
}

void WideToShiftJis(Tables932& t, const char16_t* src, int srcUnits, ByteSink& out) {
    const std::array<std::uint16_t, 0x10000>& bytes = t.Bytes();
    const char16_t* end = src + srcUnits;
    while (src != end && !out.Full()) {
        const char16_t u = *src++;
        const std::uint16_t code = bytes[u];
        if (code == kUnmapped) {
            out.Put('?');
        } else if (code < 0x100) {
            out.Put(static_cast<char>(code));
        } else {
            out.Put(static_cast<char>(code >> 8));
            out.Put(static_cast<char>(code & 0xFF));
        }
    }
}

// Code page 932 straight to UTF-8, as ShiftJisToWide and then WideToUtf8
// give it, with one table look-up per character: entries are indexed by a
// single byte or by lead << 8 | trail and hold the UTF-8 bytes (low byte
// first) and their count (bits 24-27).
class Direct932ToUtf8 {
public:
    explicit Direct932ToUtf8(Tables932& t) : table_(0x10000, 0) {
        for (unsigned b = 0; b < 256; ++b) {
            isLead_[b] = IsLead932(b) ? 1 : 0;
            if (!IsLead932(b)) {
                const char16_t u = t.Single(b);
                table_[b] = Entry(u != 0 || b == 0 ? u : kDefaultUnit932);
                asciiSame_ = asciiSame_ && (b >= 0x80 || u == b);
                continue;
            }
            const std::array<char16_t, 256>& row = t.Row(b);
            for (unsigned trail = 0; trail < 256; ++trail) {
                const char16_t u = trail >= 0x40 && trail <= 0xFC ? row[trail] : 0;
                table_[b << 8 | trail] = Entry(u != 0 ? u : kDefaultUnit932);
            }
        }
    }

    // Needs room for 3 x n + 1 bytes at o; returns the end of what it wrote.
    char* Convert(const unsigned char* p, const unsigned char* end, char* o) const {
        while (p != end) {
            if (asciiSame_) {
                // Runs of ASCII eight bytes at a time.
                std::uint64_t eight;
                while (end - p >= 8 &&
                       (std::memcpy(&eight, p, 8), (eight & 0x8080808080808080u) == 0)) {
                    std::memcpy(o, p, 8);
                    o += 8;
                    p += 8;
                }
                if (p == end) break;
            }
            const unsigned b = *p;
            std::uint32_t e;
            if (!isLead_[b]) {
                e = table_[b];
                ++p;
            } else if (end - p >= 2 && p[1] != 0) {
                e = table_[b << 8 | p[1]];
                p += 2;
            } else {
                // A lead byte at the end or before NUL stands alone; the NUL is kept.
                e = table_[kDefaultSlot];
                ++p;
            }
            std::memcpy(o, &e, 4);
            o += e >> 24;
        }
        return o;
    }

private:
    // A pair that has no character: its entry is the default character.
    static constexpr unsigned kDefaultSlot = 0x8100;

    static std::uint32_t Entry(char16_t u) {
        std::uint32_t bytes;
        std::uint32_t count;
        if (u < 0x80) {
            bytes = u;
            count = 1;
        } else if (u < 0x800) {
            bytes = (0xC0u | (u >> 6)) | (0x80u | (u & 0x3Fu)) << 8;
            count = 2;
        } else {
            bytes = (0xE0u | (u >> 12)) | (0x80u | ((u >> 6) & 0x3Fu)) << 8 |
                    (0x80u | (u & 0x3Fu)) << 16;
            count = 3;
        }
        return bytes | count << 24;
    }

    std::vector<std::uint32_t> table_;
    std::array<std::uint8_t, 256> isLead_{};
    bool asciiSame_ = true;  // bytes below 0x80 read as themselves
};

const Direct932ToUtf8& GetDirect932ToUtf8() {
    static const std::unique_ptr<Direct932ToUtf8> direct =
        std::make_unique<Direct932ToUtf8>(Get932());
    return *direct;
}

// ---- Code page selection -----------------------------------------------

// The ANSI code page is the character set of the locale the environment names.
// The plain C/POSIX locale (ASCII) is taken as UTF-8: that is what text on
// such systems is nearly always in, and ASCII would lose every other byte.
// The environment names most locales' character set itself ("de_DE.UTF-8",
// "C"); only the others are worth loading the locale for. nullptr: ask it.
// Case-insensitive over ASCII letters, as character set names are compared;
// kept here so that the check at start needs no more of the C library.
char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(const char* a, const char* b, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) {
            return false;
        }
        if (a[i] == '\0') {
            return true;
        }
    }
    return true;
}

bool SameName(const char* a, const char* b) {
    return SameName(a, b, static_cast<std::size_t>(-1));
}

const char* CharsetNamedByEnvironment() {
    const char* name = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        name = std::getenv(variable);
        if (name != nullptr && *name != '\0') {
            break;
        }
        name = nullptr;
    }
    if (name == nullptr || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) {
        return "UTF-8";
    }
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) {
        return nullptr;
    }
    std::size_t length = 0;
    while (dot[1 + length] != '\0' && dot[1 + length] != '@') {
        ++length;
    }
    if ((length == 5 && SameName(dot + 1, "UTF-8", 5)) ||
        (length == 4 && SameName(dot + 1, "UTF8", 4))) {
        return "UTF-8";
    }
    return nullptr;
}

const std::string& LocaleCharset() {
    static const std::string charset = [] {
        std::string name = "UTF-8";
        if (CharsetNamedByEnvironment() != nullptr) {
            return name;
        }
        locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
        if (loc != static_cast<locale_t>(0)) {
            const char* codeset = nl_langinfo_l(CODESET, loc);
            if (codeset != nullptr && *codeset != '\0' &&
                std::strcmp(codeset, "ANSI_X3.4-1968") != 0) {
                name = codeset;
            }
            freelocale(loc);
        }
        return name;
    }();
    return charset;
}

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* candidate : names) {
        if (SameName(name.c_str(), candidate)) {
            return true;
        }
    }
    return false;
}

bool IsUtf8Name(const std::string& name) {
    return IsOneOf(name, {"UTF-8", "UTF8"});
}

// A Shift_JIS locale means the Japanese Windows code page: glibc's own
// SHIFT_JIS table reads 5C as the yen sign and lacks the NEC and IBM rows.
bool IsShiftJisName(const std::string& name) {
    return IsOneOf(name, {"SHIFT_JIS", "SJIS", "CP932", "WINDOWS-31J"});
}

bool IsEucJpName(const char* name) {
    return SameName(name, "EUC-JP", 6) || SameName(name, "EUCJP", 5);
}

// Microsoft's EUC-JP keeps 0x5C and 0x7E as ASCII and carries the NEC and IBM
// extensions of code page 932; iconv's EUC-JP-MS is that variant.
const char* EucJpCharset() {
    static const char* name = [] {
        IconvHandle probe = OpenIconv(NativeUtf16(), "EUC-JP-MS");
        return probe ? "EUC-JP-MS" : "EUC-JP";
    }();
    return name;
}

enum class Route { Utf8, Utf7, ShiftJis, Iconv, Unsupported };

Route RouteOf(unsigned codePage, const char** charset) {
    switch (codePage) {
        case kCodePageUtf8:
            return Route::Utf8;
        case kCodePageShiftJis:
            return Get932().Ok() ? Route::ShiftJis : Route::Unsupported;
        case kCodePageUtf7:
            return Route::Utf7;
        case kCodePageEucJp:
            *charset = EucJpCharset();
            return Route::Iconv;
        case kCodePageAnsi: {
            // Every conversion of the locale's text asks: its kind is found once.
            static const Route ansi = IsUtf8Name(LocaleCharset())      ? Route::Utf8
                                      : IsShiftJisName(LocaleCharset()) ? Route::ShiftJis
                                                                        : Route::Iconv;
            if (ansi == Route::ShiftJis) {
                return Get932().Ok() ? Route::ShiftJis : Route::Unsupported;
            }
            if (ansi == Route::Iconv) {
                *charset = LocaleCharset().c_str();
            }
            return ansi;
        }
        default:
            return Route::Unsupported;
    }
}

struct CachedPair {
    unsigned codePage = ~0u;
    IconvPair pair;
};

IconvPair* PairFor(unsigned codePage, const char* charset) {
    thread_local CachedPair cache[3];
    for (auto& c : cache) {
        if (c.codePage == codePage) {
            return &c.pair;
        }
    }
    for (auto& c : cache) {
        if (c.codePage == ~0u) {
            c.codePage = codePage;
            c.pair = OpenPair(charset);
            return &c.pair;
        }
    }
    return nullptr;
}

}  // namespace

bool AnsiCodePageIsUtf8() {
    const char* charset = nullptr;
    return RouteOf(kCodePageAnsi, &charset) == Route::Utf8;
}

ConvertResult ConvertToWide(unsigned codePage, const char* src, int srcBytes, char16_t* dst,
                            int dstUnits) {
    if (src == nullptr || srcBytes == 0 || srcBytes < -1 || dstUnits < 0 ||
        (dst == nullptr && dstUnits > 0)) {
        return {0, ConvertError::InvalidParameter};
    }
    if (srcBytes == -1) {
        const std::size_t n = std::strlen(src) + 1;
        if (n > INT_MAX) {
            return {0, ConvertError::InvalidParameter};
        }
        srcBytes = static_cast<int>(n);
    }
    const char* charset = nullptr;
    WideSink out(dst, dstUnits);
    switch (RouteOf(codePage, &charset)) {
        case Route::Utf8:
            Utf8ToWide(src, srcBytes, out);
            break;
        case Route::Utf7:
            Utf7ToWide(src, srcBytes, out);
            break;
        case Route::ShiftJis:
            ShiftJisToWide(Get932(), src, srcBytes, out);
            break;
        case Route::Iconv: {
            IconvPair* cd = PairFor(codePage, charset);
            if (cd == nullptr || !cd->toWide) {
                return {0, ConvertError::UnsupportedCodePage};
            }
            IconvToWide(cd->toWide.get(), src, srcBytes,
                        IsEucJpName(charset) ? EucJpInvalidLength : OneByte, out);
            break;
        }
        case Route::Unsupported:
            return {0, ConvertError::UnsupportedCodePage};
    }
    return out.Result();
}

ConvertResult ConvertFromWide(unsigned codePage, const char16_t* src, int srcUnits, char* dst,
                              int dstBytes) {
    if (src == nullptr || srcUnits == 0 || srcUnits < -1 || dstBytes < 0 ||
        (dst == nullptr && dstBytes > 0)) {
        return {0, ConvertError::InvalidParameter};
    }
    if (srcUnits == -1) {
        std::size_t n = 0;
        while (src[n] != 0) {
            ++n;
        }
        if (n + 1 > INT_MAX) {
            return {0, ConvertError::InvalidParameter};
        }
        srcUnits = static_cast<int>(n + 1);
    }
    const char* charset = nullptr;
    ByteSink out(dst, dstBytes);
    switch (RouteOf(codePage, &charset)) {
        case Route::Utf8:
            WideToUtf8(src, srcUnits, out);
            break;
        case Route::Utf7:
            WideToUtf7(src, srcUnits, out);
            break;
        case Route::ShiftJis:
            WideToShiftJis(Get932(), src, srcUnits, out);
            break;
        case Route::Iconv: {
            IconvPair* cd = PairFor(codePage, charset);
            if (cd == nullptr || !cd->fromWide) {
                return {0, ConvertError::UnsupportedCodePage};
            }
            IconvFromWide(cd->fromWide.get(), src, srcUnits, out);
            break;
        }
        case Route::Unsupported:
            return {0, ConvertError::UnsupportedCodePage};
    }
    return out.Result();
}

ConvertResult ConvertBytes(unsigned fromCodePage, const char* src, int srcBytes,
                           unsigned toCodePage, char* dst, int dstBytes) {
    if (src == nullptr || srcBytes <= 0 || dstBytes < 0 || (dst == nullptr && dstBytes > 0)) {
        return {0, ConvertError::InvalidParameter};
    }
    const char* charset = nullptr;
    if (fromCodePage == kCodePageShiftJis && RouteOf(toCodePage, &charset) == Route::Utf8 &&
        Get932().Ok() && dstBytes > 3 * static_cast<std::int64_t>(srcBytes)) {
        const auto p = reinterpret_cast<const unsigned char*>(src);
        const char* o = GetDirect932ToUtf8().Convert(p, p + srcBytes, dst);
        return {static_cast<int>(o - dst), ConvertError::None};
    }
    // Elsewhere through 16-bit text, as the two calls do.
    const ConvertResult size = ConvertToWide(fromCodePage, src, srcBytes, nullptr, 0);
    if (size.error != ConvertError::None) {
        return size;
    }
    if (size.count == 0) {
        return {0, ConvertError::None};
    }
    std::vector<char16_t> units(static_cast<std::size_t>(size.count));
    const ConvertResult wide = ConvertToWide(fromCodePage, src, srcBytes, units.data(), size.count);
    if (wide.error != ConvertError::None) {
        return wide;
    }
    return ConvertFromWide(toCodePage, units.data(), wide.count, dst, dstBytes);
}

}  // namespace Platform
