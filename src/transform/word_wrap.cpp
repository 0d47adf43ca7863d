#include "transform/word_wrap.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "transform/line_breaks.h"
#include "transform/mail_marks.h"
#include "transform/wrap_output.h"

namespace Quillory {

using RawLayer::RawEncoding;
using RawLayer::RawString;

namespace {

bool IsBlankByte(std::uint8_t unit) {
    return unit == ' ' || unit == '\t';
}

const std::uint8_t* BytesOf(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Whether the text holds a wide or full-width character, which makes the
// ambiguous symbols of its paragraph two columns wide.
bool HoldsWideCharacter(const std::uint8_t* units, std::int32_t length) {
    for (std::int32_t pos = 0; pos < length;) {
        if (units[pos] < 0x80) {
            ++pos;
            continue;
        }
        std::uint32_t code;
        pos += DecodeCharacter(units, pos, length, code);
        if (ColumnKindOf(code) == ColumnKind::Two)
            return true;
    }
    return false;
}

// Whether the character that ends or begins a joined line is narrow: one
// column by the paragraph's widths and no half-width kana.
bool IsNarrowCode(std::uint32_t code, bool wideText) {
    if (code >= 0xFF61 && code <= 0xFF9F)
        return false;
    const ColumnKind kind = ColumnKindOf(code);
    return kind == ColumnKind::One || (kind == ColumnKind::Ambiguous && !wideText);
}

// The character that a line ends with, marks and joiners that belong to it
// skipped. The walk back is bounded, so that lines of nothing but marks stay
// linear: after that many, the mark itself is taken.
std::uint32_t LastBase(const std::uint8_t* units, std::int32_t length) {
    std::int32_t end = length;
    std::uint32_t code = 0;
    for (int steps = 0; end > 0 && steps < 32; ++steps) {
        std::int32_t start = end - 1;
        while (start > 0 && end - start < 4 && (units[start] & 0xC0) == 0x80)
            --start;
        if (DecodeCharacter(units, start, end, code) != end - start) {
            return 0xFFFD;
        }
        const LineClass lineClass = LineClassOf(code);
        if (lineClass != LineClass::CM && lineClass != LineClass::ZWJ)
            return code;
        end = start;
    }
    return code;
}

// The lines of one paragraph, their marks and leading blanks removed.
class Paragraph {
public:
    void AddLine(const std::uint8_t* units, std::int32_t count) {
        raw_.append(reinterpret_cast<const char*>(units), static_cast<std::size_t>(count));
        lineEnds_.push_back(static_cast<std::int32_t>(raw_.size()));
        if (!wideText_)
            wideText_ = HoldsWideCharacter(units, count);
    }
    bool IsEmpty() const { return lineEnds_.empty(); }
    // Whether the paragraph holds a wide character.
    bool WideText() const { return wideText_; }
    void Clear() {
        raw_.clear();
        lineEnds_.clear();
        wideText_ = false;
    }

    // The lines joined: one space where a narrow character ends or begins a
    // line and neither side is a blank; nothing between two wide characters.
    const std::string& Joined(bool wideText) {
        if (lineEnds_.size() == 1)
            return raw_;
        joined_.clear();
        joined_.reserve(raw_.size() + lineEnds_.size());
        const std::uint8_t* units = BytesOf(raw_);
        std::int32_t start = 0;
        for (std::int32_t end : lineEnds_) {
            if (start > 0 && start < end && !joined_.empty() &&
                !IsBlankByte(static_cast<std::uint8_t>(joined_.back()))) {
                std::uint32_t first;
                DecodeCharacter(units, start, end, first);
                if (IsNarrowCode(first, wideText) ||
                    IsNarrowCode(LastBase(units, start), wideText)) {
                    joined_.push_back(' ');
                }
            }
            joined_.append(raw_, static_cast<std::size_t>(start),
                           static_cast<std::size_t>(end - start));
            start = end;
        }
        return joined_;
    }

private:
    std::string raw_;
    std::vector<std::int32_t> lineEnds_;
    std::string joined_;
    bool wideText_ = false;
};

std::int64_t MarkColumns(const RawString& mark, bool wideText) {
    BreakUnitReader reader(mark.Bytes(), mark.Length(), wideText);
    std::int64_t columns = 0;
    for (BreakUnit unit; reader.Next(unit);)
        columns += unit.columns;
    return columns;
}

// Writes the paragraph's lines, greedily filled: each takes the pieces that
// fit, and a piece wider than the room has a line of its own.
class LineWriter {
public:
    LineWriter(WrapOutput& output, const std::uint8_t* units, std::int32_t level,
               std::int64_t room)
        : output_(output), units_(units), level_(level), room_(room) {}

    // A piece of units [start, end), `columns` wide, after a break that had
    // blanks (written as one space) or none.
    void Place(std::int32_t start, std::int32_t end, std::int64_t columns, bool afterBlanks) {
        const std::int32_t gap = afterBlanks ? 1 : 0;
        // Pieces that follow each other in the text, one space apart or none,
        // are written together.
        if (lineOpen_ && lineColumns_ + gap + columns <= room_ && start == end_ + gap &&
            (!afterBlanks || units_[end_] == ' ')) {
            lineColumns_ += gap + columns;
            end_ = end;
            return;
        }
        PlaceApart(start, end, columns, afterBlanks);
    }

    void Finish() {
        if (lineOpen_) {
            WriteRun();
            output_.PutLineBreak();
        }
        lineOpen_ = false;
    }

private:
    WrapOutput& output_;
    const std::uint8_t* units_;
    std::int32_t level_;
    std::int64_t room_;
    bool lineOpen_ = false;
    std::int64_t lineColumns_ = 0;
    // The units placed on the line and not written yet.
    std::int32_t start_ = 0;
    std::int32_t end_ = 0;

    void WriteRun() { output_.PutUnits(units_ + start_, end_ - start_); }

    // Place where the piece does not go on with the units written last: kept
    // out of line, so that Place stays small enough to be inlined.
    __attribute__((noinline)) void PlaceApart(std::int32_t start, std::int32_t end, std::int64_t columns, bool afterBlanks) {
        const std::int64_t gap = afterBlanks ? 1 : 0;
        if (lineOpen_ && lineColumns_ + gap + columns <= room_) {
            lineColumns_ += gap + columns;
            WriteRun();
            if (afterBlanks) {
                static const std::uint8_t kSpace = ' ';
                output_.PutUnits(&kSpace, 1);
            }
        } else {
            if (lineOpen_) {
                WriteRun();
                output_.PutLineBreak();
            }
            output_.PutMarks(level_);
            lineOpen_ = true;
            lineColumns_ = columns;
        }
        start_ = start;
        end_ = end;
    }
};

void WriteParagraph(WrapOutput& output, Paragraph& paragraph, std::int32_t level,
                    const MailSettings& settings) {
    if (paragraph.IsEmpty())
        return;
    const bool wideText = paragraph.WideText();
    const std::string& text = paragraph.Joined(wideText);
    const std::uint8_t* units = BytesOf(text);
    const std::int32_t length = static_cast<std::int32_t>(text.size());

    const std::int64_t indent =
        level > 0 ? settings.AfterSpaces + level * MarkColumns(settings.ReplyMark, wideText) : 0;
    // A wrap column at or below the indent leaves the paragraph unwrapped.
    const std::int64_t room = settings.WrapColumn > indent
                                  ? settings.WrapColumn - indent
                                  : std::numeric_limits<std::int64_t>::max() / 2;
    LineWriter writer(output, units, level, room);

    BreakUnitReader reader(units, length, wideText);
    BreakRules rules;
    BreakUnit unit;
    std::int64_t blanks = 0;  // columns of the blanks since the last other unit
    // Blanks before the first piece are dropped.
    bool more;
    while ((more = reader.Next(unit)) && unit.blank) {
        rules.Take(unit);
        blanks += unit.columns;
    }
    if (!more) {
        paragraph.Clear();
        return;
    }
    rules.Take(unit);
    // The piece being made: the units since the last break.
    std::int32_t pieceStart = unit.start;
    std::int32_t pieceEnd = unit.end;
    std::int64_t pieceColumns = unit.columns;
    bool pieceAfterBlanks = blanks > 0;
    const auto add = [&](const BreakUnit& next, bool breaks) {
        if (breaks) {
            writer.Place(pieceStart, pieceEnd, pieceColumns, pieceAfterBlanks);
            pieceStart = next.start;
            pieceColumns = next.columns;
            pieceAfterBlanks = blanks > 0;
        } else {
            pieceColumns += blanks + next.columns;
        }
        pieceEnd = next.end;
        blanks = 0;
    };
    // The blanks that follow a unit that ends with no joiner, at once.
    const auto takeBlanks = [&] {
        const std::int32_t count = reader.BlanksAhead();
        if (count > 0) {
            rules.TakeBlanks(count);
            blanks = count;
            reader.SkipBlanks(count);
        }
    };
    while (true) {
        // After the unit, the rest of an ASCII word and the blanks after it,
        // where no break can be.
        bool lastNarrow = unit.narrow;
        if (!unit.endsWithJoiner) {
            // No ASCII ahead: no word to step over, and no blanks.
            if (reader.AsciiAhead()) {
                const std::int32_t end = reader.AsciiWordEnd();
                if (end > pieceEnd) {
                    rules.TakeAscii(units + pieceEnd, end - pieceEnd);
                    pieceColumns += end - pieceEnd;
                    pieceEnd = end;
                    lastNarrow = true;
                    reader.SkipAscii(end);
                }
                takeBlanks();
            }
            // Wide characters that follow, each a unit of its own: the rules
            // decide every break between them.
            if (blanks == 0 && !lastNarrow) {
                rules.TakeWides(reader, [&](std::int32_t wideStart, std::int32_t wideEnd,
                                            std::uint32_t columns, bool breaks) {
                    if (breaks) {
                        writer.Place(pieceStart, pieceEnd, pieceColumns, pieceAfterBlanks);
                        pieceStart = wideStart;
                        pieceColumns = columns;
                        pieceAfterBlanks = false;
                    } else {
                        pieceColumns += columns;
                    }
                    pieceEnd = wideEnd;
                });
                // And the blanks after them, as after a word of ASCII.
                takeBlanks();
            }
        }
        while ((more = reader.Next(unit)) && unit.blank) {
            rules.Take(unit);
            blanks += unit.columns;
        }
        if (!more)
            break;
        // Beside a narrow character only at blanks; between wide ones only
        // where no blank stands. The rules are asked only where that leaves a choice.
        const bool mayBreak = (blanks > 0) == (lastNarrow | unit.narrow);
        add(unit, rules.BreakBefore(unit, units, length, mayBreak));
    }
    writer.Place(pieceStart, pieceEnd, pieceColumns, pieceAfterBlanks);
    writer.Finish();
    paragraph.Clear();
}

// The number of marks when the line at pos holds only marks and blanks
// (marks may stand apart: "> >"), else 0.
std::int32_t MarksOnlyLine(const std::uint8_t* units, std::int32_t length, MarkCount marks,
                           const MarkMatcher& matcher) {
    std::int32_t count = marks.count;
    std::int32_t pos = marks.position;
    while (count > 0) {
        if (pos >= length || IsLineBreakStart(units[pos]))
            return count;
        const MarkCount more = matcher.Count(units, length, pos);
        if (more.count == 0)
            return 0;
        count += more.count;
        pos = more.position;
    }
    return 0;
}

// The re-wrap into a fresh string, or into the text's own buffer (inPlace,
// the text itself).
RawString WordWrapInto(const RawString& text, RawString* inPlace, const MailSettings& settings) {
    const std::int32_t length = text.Length();
    const std::int64_t guess = static_cast<std::int64_t>(length) + length / 8 + 64;
    // The text before the line being read is read no more: the output may reach it.
    std::int32_t lineStart = 0;
    WrapOutput output(guess > 0x3FFFFFFF ? 0x3FFFFFFF : static_cast<std::int32_t>(guess), inPlace,
                      &lineStart, settings);
    // Taken after the output made the text writable, which a text no other
    // handle shares is without a copy.
    const std::uint8_t* units = text.Bytes();
    const MarkMatcher matcher(settings);
    Paragraph paragraph;
    std::int32_t level = 0;
    std::int32_t pos = 0;
    while (pos < length) {
        lineStart = pos;
        // At a line start: blanks, then the marks.
        while (pos < length && IsMailBlank(units[pos]))
            ++pos;
        if (pos >= length)
            break;
        if (IsLineBreakStart(units[pos])) {
            // An empty or blank line ends the paragraph and stays an empty line.
            WriteParagraph(output, paragraph, level, settings);
            output.PutLineBreak();
            pos += LineBreakLength(units, length, pos);
            continue;
        }
        const MarkCount marks = matcher.Count(units, length, pos);
        const std::int32_t end =
            static_cast<std::int32_t>(FindLineBreak(units + marks.position, units + length) - units);
        const std::int32_t marksOnly = MarksOnlyLine(units, length, marks, matcher);
        if (marksOnly > 0) {
            WriteParagraph(output, paragraph, level, settings);
            for (std::int32_t i = 0; i < marksOnly; ++i)
                output.PutUnits(settings.ReplyMark.Bytes(), settings.ReplyMark.Length());
            output.PutLineBreak();
            level = marksOnly;
        } else {
            if (marks.count != level) {
                WriteParagraph(output, paragraph, level, settings);
                level = marks.count;
            }
            paragraph.AddLine(units + marks.position, end - marks.position);
        }
        pos = end + LineBreakLength(units, length, end);
    }
    lineStart = length;
    WriteParagraph(output, paragraph, level, settings);
    return output.Finish();
}

}  // namespace

RawString WordWrap(const RawString& text, const MailSettings& settings) {
    return WordWrapInto(text, nullptr, settings);
}

bool WordWrapInPlace(RawString& text, const MailSettings& settings) {
    if (!WrapOutput::MayWriteInto(text))
        return false;
    text = WordWrapInto(text, &text, settings);
    return true;
}


}  // namespace Quillory
