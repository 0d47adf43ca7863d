// The -m family on arbitrary bytes and odd settings. Bytes in front of the
// text choose the option, the settings and the kind of text (Owned or a
// Borrowed view without terminator).

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "transform/mail_options.h"
#include "transform/mail_settings.h"
#include "transform/reflow.h"

using FuzzSupport::BytesOf;
using FuzzSupport::OwnedUtf8;
using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

const char* const kNames[] = {"ms", "ma", "md", "mx", "mr", "MS", "m", ""};

// Reply marks and other marks a profile could hold (no line breaks: a profile
// value cannot have one).
const char* const kReplyMarks[] = {
    ">", "", "\xEF\xBC\x9E", "|", "> ", ">>", " >", "\xEF\xBD\xB1", "\xE6\x97\xA5\xE6\x9C\xAC",
    "#"};
const char* const kOtherMarks[] = {"", "|", ":", ">", "#", "> ", ">>", "\xE3\x80\x8B", "\t", "a"};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Line breaks as the family reads them: LF, or CRs and at most one LF.
std::size_t CountLineBreaks(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\n') {
            ++count;
            ++i;
        } else if (text[i] == '\r') {
            ++count;
            while (i < text.size() && text[i] == '\r')
                ++i;
            if (i < text.size() && text[i] == '\n')
                ++i;
        } else {
            ++i;
        }
    }
    return count;
}

bool OnlyCrLf(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    }
    return true;
}

// ms writes the standard form, which ms reads back unchanged, as long as the
// reply mark reads back as itself: not empty, free of blanks, followed by at
// least one space, and no earlier mark taking a piece of a run of reply marks
// or starting at a blank.
bool MarksReadBack(const std::string& reply, std::int32_t afterSpaces,
                   const std::vector<std::string>& marks) {
    if (reply.empty() || afterSpaces < 1)
        return false;
    for (char c : reply) {
        if (IsBlank(c))
            return false;
    }
    std::string run;
    for (const std::string& mark : marks) {
        for (char c : mark) {
            if (IsBlank(c))
                return false;
        }
        while (run.size() < mark.size() + reply.size())
            run += reply;
        if (!mark.empty() && mark != reply && run.compare(0, mark.size(), mark) == 0)
            return false;
    }
    return true;
}

// Columns as the re-wrap counts them: U+FF65..U+FFDF one, ASCII one, others two.
std::int64_t Width(const RawString& line) {
    std::int64_t width = 0;
    const std::uint8_t* u = line.Bytes();
    const std::int32_t n = line.Length();
    for (std::int32_t pos = 0; pos < n; pos += 1 + line.ExtraUnits(pos)) {
        int w = 2;
        if (u[pos] < 0x80) {
            w = 1;
        } else if (u[pos] == 0xEF && pos + 2 < n) {
            const std::uint8_t b = u[pos + 1], c = u[pos + 2];
            if ((b == 0xBD && c >= 0xA5 && c <= 0xBF) || (b == 0xBE && c >= 0x80 && c <= 0xBF) ||
                (b == 0xBF && c >= 0x80 && c <= 0x9F))
                w = 1;
        }
        width += w;
    }
    return width;
}

// Bytes of the character a lead byte starts, as the string type steps over them.
std::size_t CharLength(unsigned char lead) {
    return lead < 0xC2    ? 1
           : lead <= 0xDF ? 2
           : lead <= 0xEF ? 3
           : lead <= 0xF7 ? 4
           : lead <= 0xFB ? 5
           : lead <= 0xFD ? 6
                          : 1;
}

struct Unit {
    std::size_t length;  // 0: the buffer's end cuts its first character
    std::int64_t width;
    bool open;  // text still to come could attach to it
};

// A character and the characters that attach to it (after a zero-width
// joiner, whatever comes next).
Unit UnitAt(const std::string& text, std::size_t pos, bool complete) {
    Unit unit{0, 0, false};
    bool join = false;
    for (std::size_t end = pos;;) {
        const std::size_t step = CharLength(static_cast<unsigned char>(text[end]));
        if (step > text.size() - end) {
            unit.open = unit.length > 0 && !complete;
            return unit;
        }
        const bool attaches =
            Quillory::AttachesToPrevious(reinterpret_cast<const std::uint8_t*>(text.data()) + end,
                                         static_cast<std::int32_t>(step));
        if (unit.length > 0 && !join && !attaches)
            return unit;
        join = text.compare(end, step, "\xE2\x80\x8D") == 0;
        unit.width += Width(OwnedUtf8(text.substr(end, step)));
        end += step;
        unit.length = end - pos;
        if (end == text.size()) {
            unit.open = !complete;
            return unit;
        }
    }
}

// A plain reading of the five operations over std::string, for comparison
// with the real ones (which grow their output and scan the paragraph buffer
// incrementally).
class Reference {
public:
    Reference(const std::string& reply, std::int32_t afterSpaces, std::int32_t wrapColumn,
              const std::vector<std::string>& marks, std::int32_t replyWidth)
        : reply_(reply),
          afterSpaces_(afterSpaces),
          wrapColumn_(wrapColumn),
          marks_(marks),
          replyWidth_(replyWidth) {}

    std::string Apply(const std::string& text, const std::string& option) {
        text_ = text;
        out_.clear();
        return option == "mr" ? Reflow() : Walk(option);
    }

private:
    static bool IsBreak(char c) { return c == '\r' || c == '\n'; }

    std::size_t BreakLength(std::size_t pos) const {
        if (text_[pos] == '\n')
            return 1;
        std::size_t end = pos + 1;
        while (end < text_.size() && text_[end] == '\r')
            ++end;
        if (end < text_.size() && text_[end] == '\n')
            ++end;
        return end - pos;
    }

    // Marks one after the other, then the blanks after them.
    std::pair<std::int64_t, std::size_t> CountMarks(std::size_t pos) const {
        std::int64_t count = 0;
        for (bool found = true; found;) {
            found = false;
            for (const std::string& mark : marks_) {
                if (!mark.empty() && text_.compare(pos, mark.size(), mark) == 0) {
                    pos += mark.size();
                    ++count;
                    found = true;
                    break;
                }
            }
        }
        while (pos < text_.size() && IsBlank(text_[pos]))
            ++pos;
        return {count, pos};
    }

    void AppendMarks(std::string& out, std::int64_t n) const {
        if (n <= 0)
            return;
        for (std::int64_t i = 0; i < n; ++i)
            out += reply_;
        out.append(static_cast<std::size_t>(afterSpaces_), ' ');
    }

    std::string Walk(const std::string& option) {
        bool atLineStart = true;
        for (std::size_t pos = 0; pos < text_.size();) {
            const char c = text_[pos];
            if (IsBreak(c)) {
                if (option == "ma" && atLineStart)
                    AppendMarks(out_, 1);
                out_ += "\r\n";
                pos += BreakLength(pos);
                atLineStart = true;
            } else if (atLineStart && IsBlank(c)) {
                if (option != "ms")
                    out_ += c;
                ++pos;
            } else if (atLineStart) {
                const auto [n, p] = CountMarks(pos);
                const std::int64_t k = option == "ms"   ? n
                                       : option == "ma" ? n + 1
                                       : option == "md" ? n - 1
                                                        : n - 1000;
                AppendMarks(out_, k);
                pos = p;
                atLineStart = false;
            } else {
                out_ += c;
                ++pos;
            }
        }
        return out_;
    }

    // Whole units only; one wider than what is left of the line moves down.
    std::size_t WrapEnd(std::int64_t indent, bool complete) const {
        std::int64_t column = indent;
        for (std::size_t pos = 0; pos < buffer_.size();) {
            const Unit unit = UnitAt(buffer_, pos, complete);
            if (unit.length == 0)
                return 0;
            if (column + unit.width > wrapColumn_)
                return pos;
            column += unit.width;
            if (unit.open)
                return 0;
            if (column == wrapColumn_)
                return pos + unit.length;
            pos += unit.length;
        }
        return 0;
    }

    void EmitFullLines(std::int64_t level, bool complete = false) {
        const std::int64_t indent = level > 0 ? afterSpaces_ + level * replyWidth_ : 0;
        for (std::size_t end; (end = WrapEnd(indent, complete)) > 0;) {
            AppendMarks(out_, level);
            out_ += buffer_.substr(0, end) + "\r\n";
            buffer_.erase(0, end);
        }
    }

    void Flush(std::int64_t level) {
        EmitFullLines(level, true);
        if (!buffer_.empty()) {
            AppendMarks(out_, level);
            out_ += buffer_ + "\r\n";
            buffer_.clear();
        }
    }

    std::string Reflow() {
        buffer_.clear();
        std::int64_t level = 0;
        bool atLineStart = true;
        for (std::size_t pos = 0; pos < text_.size();) {
            const char c = text_[pos];
            if (IsBreak(c)) {
                if (atLineStart) {
                    Flush(level);
                    out_ += "\r\n";
                }
                EmitFullLines(level);
                pos += BreakLength(pos);
                atLineStart = true;
            } else if (atLineStart && IsBlank(c)) {
                ++pos;
            } else if (atLineStart) {
                const auto [n, p] = CountMarks(pos);
                pos = p;
                atLineStart = false;
                if (n != level) {
                    Flush(level);
                    level = n;
                }
            } else {
                buffer_ += c;
                ++pos;
            }
        }
        Flush(level);
        return out_;
    }

    std::string reply_;
    std::int64_t afterSpaces_;
    std::int64_t wrapColumn_;
    std::vector<std::string> marks_;
    std::int64_t replyWidth_;
    std::string text_;
    std::string out_;
    std::string buffer_;
};

std::string Apply(const std::string& text, const char* option,
                  const Quillory::MailSettings& settings) {
    return BytesOf(
        Quillory::ApplyMailOption(OwnedUtf8(text), RawString::FromCString(option), settings));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::Input input(data, size);
    const std::string option = kNames[input.Byte() % std::size(kNames)];
    const std::uint8_t flags = input.Byte();
    const std::int32_t afterSpaces = input.Byte() % 6;
    const std::int32_t wrapColumn = input.Byte() % 101;
    const std::uint8_t replyChoice = input.Byte();
    const std::uint8_t markChoice = input.Byte();

    std::string reply;
    if (replyChoice < 0xF0) {
        reply = kReplyMarks[replyChoice % std::size(kReplyMarks)];
    } else {
        // A mark from the input itself, any bytes but line breaks.
        reply = input.Bytes(replyChoice & 3);
        for (char& c : reply) {
            if (c == '\r' || c == '\n')
                c = '>';
        }
    }
    std::vector<std::string> marks;
    if (!(flags & 2))
        marks.emplace_back("\xEF\xBC\x9E");
    for (std::size_t i = 0; i < 8; ++i) {
        if (markChoice & (1u << i))
            marks.emplace_back(kOtherMarks[(i + (flags >> 4)) % std::size(kOtherMarks)]);
    }
    marks.push_back(reply);
    const std::string text = input.Rest();

    RawLayer::RawStringList markList;
    for (const std::string& mark : marks)
        markList.Append(OwnedUtf8(mark));
    const Quillory::MailSettings settings =
        Quillory::MakeMailSettings(OwnedUtf8(reply), afterSpaces, wrapColumn, markList);

    const bool borrowed = flags & 1;
    const FuzzSupport::BorrowedText view(text);
    const RawString source = borrowed ? view.Text() : OwnedUtf8(text);
    const RawString result =
        Quillory::ApplyMailOption(source, RawString::FromCString(option.c_str()), settings);
    FUZZ_CHECK(result.Encoding() == RawEncoding::Utf8);
    const std::string out = BytesOf(result);
    if (borrowed)
        FUZZ_CHECK(out == Apply(text, option.c_str(), settings));

    const bool known = option.size() == 2 && option[0] == 'm';
    if (!known) {
        FUZZ_CHECK(out == text);
        return 0;
    }
    if (text.empty())
        FUZZ_CHECK(out.empty());
    FUZZ_CHECK(OnlyCrLf(out));
    // Long texts only slow the plain reading down; short ones find the same faults.
    if (text.size() <= 512) {
        Reference reference(reply, afterSpaces, wrapColumn, marks, settings.ReplyMarkWidth);
        FUZZ_CHECK(out == reference.Apply(text, option));
    }

    if (option != "mr") {
        // The line walk keeps every line.
        FUZZ_CHECK(CountLineBreaks(out) == CountLineBreaks(text));
    }
    if (MarksReadBack(reply, afterSpaces, marks)) {
        if (option == "ms")
            FUZZ_CHECK(Apply(out, "ms", settings) == out);
        // A level added and taken away leaves each line's marks as they were.
        if (option == "ma")
            FUZZ_CHECK(Apply(Apply(out, "md", settings), "ms", settings) ==
                       Apply(text, "ms", settings));
    }

    if (option == "mr") {
        FUZZ_CHECK(out.empty() || (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0));
        if (FuzzSupport::IsValidUtf8(text) && FuzzSupport::IsValidUtf8(reply)) {
            // A line is wider than the wrap column only when its first
            // character cannot fit after the marks: the paragraph then stays
            // one line. Leading reply marks bound the line's quote level.
            for (std::size_t begin = 0; begin < out.size();) {
                const std::size_t end = out.find("\r\n", begin);
                const std::string line = out.substr(begin, end - begin);
                begin = end + 2;
                const std::int64_t width = Width(OwnedUtf8(line));
                if (width <= wrapColumn)
                    continue;
                std::int64_t levels = 0;
                if (!reply.empty()) {
                    for (std::size_t p = 0; line.compare(p, reply.size(), reply) == 0;
                         p += reply.size())
                        ++levels;
                }
                // (An empty reply mark still indents a quoted line by the spaces.)
                const std::int64_t indent = afterSpaces + levels * settings.ReplyMarkWidth;
                std::int64_t widest = 0;
                for (std::size_t p = 0; p < line.size();) {
                    const Unit unit = UnitAt(line, p, true);
                    widest = std::max(widest, unit.width);
                    p += unit.length > 0 ? unit.length : line.size();
                }
                FUZZ_CHECK(indent + widest > wrapColumn);
            }
        }
    }
    return 0;
}
