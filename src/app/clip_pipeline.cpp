#include "app/clip_pipeline.h"

#include <string>

#include "app/clip_settings.h"
#include "app/clip_store.h"
#include "app/stream_rows.h"
#include "files/path_form.h"
#include "foundation/clipboard.h"
#include "platform/clipboard.h"
#include "platform/diagnostics.h"
#include "transform/char_options.h"
#include "transform/mail_options.h"
#include "transform/word_options.h"

namespace Quillory {

using RawLayer::RawEncoding;
using RawLayer::RawParameterList;
using RawLayer::RawParameterUnit;
using RawLayer::RawString;

namespace {

class RealClipboard final : public PipelineClipboard {
public:
    RawString ReadText(std::int32_t maxLength, RawLayer::ClipboardRead& read) override {
        return RawLayer::ReadClipboardUtf8Text(maxLength, read);
    }
    RawString ReadHeldText(std::int32_t maxLength, RawLayer::ClipboardRead& read) override {
        return RawLayer::ReadClipboardHeldText(maxLength, read);
    }
    RawLayer::ClipboardWrite WriteText(const RawString& text, std::uint32_t& sequence) override {
        return RawLayer::SetClipboardTextUnlessChanged(text, text.Whole(), sequence);
    }
    void ExpectWrite() override { Platform::ExpectClipboardWrite(); }
};

PipelineClipboard* clipboardForTesting = nullptr;

RawString Name(const char* ascii) {
    return RawString::FromProgramText(ascii);
}

const RawString& PositionalText() {
    static const RawString name = Name("NoTag_1");
    return name;
}
const RawString& TextOption() {
    static const RawString name = Name("t");
    return name;
}
const RawString& ReadOption() {
    static const RawString name = Name("r");
    return name;
}
const RawString& ClipboardOption() {
    static const RawString name = Name("c");
    return name;
}
const RawString& StreamInputOption() {
    static const RawString name = Name("i");
    return name;
}
const RawString& StreamOutputOption() {
    static const RawString name = Name("o");
    return name;
}
const RawString& LoadClipOption() {
    static const RawString name = Name("l");
    return name;
}
const RawString& ExchangeClipOption() {
    static const RawString name = Name("p");
    return name;
}
const RawString& StoreClipOption() {
    static const RawString name = Name("s");
    return name;
}

// Whether the run only reads the clipboard, changes the text by options that
// take it in any form, and writes it back.
bool TakesHeldForm(const RawParameterList& parameters) {
    for (const RawParameterUnit& unit : parameters) {
        if (!unit.name.Equals(ReadOption()) && !unit.name.Equals(ClipboardOption()) &&
            !WordOptionTakesUnits(unit.name)) {
            return false;
        }
    }
    return true;
}

// Whether the run writes the clipboard: -c, or no output named at all.
bool WritesClipboard(const RawParameterList& parameters) {
    bool output = false;
    for (const RawParameterUnit& unit : parameters) {
        if (unit.name.Equals(ClipboardOption())) {
            return true;
        }
        output = output || unit.name.Equals(StreamOutputOption()) ||
                 unit.name.Equals(StoreClipOption());
    }
    return !output;
}

// A Wide text of printable ASCII goes to the clipboard as the same text in
// Utf8 would: as plain text.
RawString AsWritten(const RawString& text) {
    if (text.Encoding() != RawEncoding::Wide) {
        return text;
    }
    const char16_t* units = text.Units();
    for (std::int32_t i = 0; i < text.Length(); ++i) {
        if (units[i] > 0x7E) {
            return text;
        }
    }
    return text.AsEncoding(RawEncoding::Utf8);
}

// A command-line value as text: a word that is no text in the locale's
// character set came as its bytes, which only a file name keeps.
RawString TextOf(const RawString& value) {
    return value.AsEncoding(RawEncoding::Utf8);
}

}  // namespace

PipelineClipboard& SystemClipboard() {
    static RealClipboard clipboard;
    return clipboardForTesting != nullptr ? *clipboardForTesting : clipboard;
}

void SetSystemClipboardForTesting(PipelineClipboard* clipboard) {
    clipboardForTesting = clipboard;
}

ClipPipeline::ClipPipeline(PipelineClipboard& clipboard) : clipboard_(clipboard) {}

RawString ClipPipeline::RunPipeline(const RawParameterList& parameters) {
    heldForm_ = TakesHeldForm(parameters);
    if (WritesClipboard(parameters)) {
        clipboard_.ExpectWrite();
    }
    RawString text = TakeInput(RawString::Empty(), parameters);
    if (Has(InputFailed)) {
        // Going on would put an empty text on a clipboard that another
        // program merely held for a moment, wiping what the user had there.
        return text;
    }
    // The text is this handle's alone now, so an option may change it in place.
    TransformHeld(text, parameters);
    return DeliverOutput(text, parameters);
}

RawString ClipPipeline::TakeInput(const RawString& text, const RawParameterList& parameters) {
    RawString result = text;
    for (const RawParameterUnit& unit : parameters) {
        if (unit.name.Equals(PositionalText()) || unit.name.Equals(TextOption())) {
            result = TextOf(unit.value);
            Set(TextTaken);
            Clear(TextCut);
        } else if (unit.name.Equals(ReadOption())) {
            result = ReadClipboard();
            Set(TextTaken);
        } else if (unit.name.Equals(StreamInputOption())) {
            if (!ReadStreamInput(unit.value, &result)) {
                Set(InputFailed);
            }
            Set(TextTaken);
            Clear(TextCut);
        }
        if (unit.name.Equals(LoadClipOption())) {
            // A refused tag stops the run like an unreadable input: going on
            // would put an empty text where the user's was.
            if (!LoadClip(GetClipSettings().ClipFile, TextOf(unit.value), &result)) {
                Set(InputFailed);
            }
            Set(TextTaken);
            Clear(TextCut);
        }
        if (Has(InputFailed)) {
            return result;
        }
    }
    if (!Has(TextTaken)) {
        result = ReadClipboard();
        Set(TextTaken);
    }
    if (Has(TextCut) && !Has(InputFailed)) {
        // No output may take a part of the text for the whole of it.
        const ClipSettings& settings = GetClipSettings();
        const std::string held =
            cutUnits_ >= 0 ? std::to_string(cutUnits_) + " units" : "more units";
        Platform::ReportFailure("the clipboard holds " + held + ", more than MaxLength=" +
                                std::to_string(settings.MaxLength) +
                                "; raise MaxLength in [Clipboard] of " +
                                RawLayer::PathText(settings.ProfileLocation) + " to take it");
        Set(InputFailed);
    }
    return result;
}

RawString ClipPipeline::TransformText(const RawString& text, const RawParameterList& parameters) {
    RawString result = text;
    TransformHeld(result, parameters);
    return result;
}

void ClipPipeline::TransformHeld(RawString& text, const RawParameterList& parameters) {
    for (const RawParameterUnit& unit : parameters) {
        if (unit.name.Equals(ExchangeClipOption()) &&
            !ExchangeClip(GetClipSettings().ClipFile, TextOf(unit.value), &text)) {
            Set(OutputFailed);
        }
        if (!ApplyWordOptionInPlace(text, unit.name)) {
            text = ApplyWordOption(text, unit.name);
        }
        if (!ApplyMailOptionInPlace(text, unit.name, MailSettingsOfRun())) {
            text = ApplyMailOption(text, unit.name, MailSettingsOfRun());
        }
        text = ApplyCharOption(text, unit.name);
    }
}

RawString ClipPipeline::DeliverOutput(const RawString& text, const RawParameterList& parameters) {
    for (const RawParameterUnit& unit : parameters) {
        if (unit.name.Equals(ClipboardOption())) {
            WriteClipboard(text);
            Set(OutputDone);
        } else if (unit.name.Equals(StreamOutputOption())) {
            if (!WriteStreamOutput(text, unit.value)) {
                Set(OutputFailed);
            }
            Set(OutputDone);
        }
        if (unit.name.Equals(StoreClipOption())) {
            if (!StoreClip(GetClipSettings().ClipFile, TextOf(unit.value), text)) {
                Set(OutputFailed);
            }
            Set(OutputDone);
        }
    }
    if (!Has(OutputDone)) {
        Set(OutputDone);
        WriteClipboard(text);
    }
    return text;
}

RawString ClipPipeline::ReadClipboard() {
    RawLayer::ClipboardRead read;
    const std::int32_t maxLength = GetClipSettings().MaxLength;
    const RawString text = heldForm_ ? clipboard_.ReadHeldText(maxLength, read)
                                     : clipboard_.ReadText(maxLength, read);
    switch (read.state) {
        case RawLayer::ClipboardState::Unavailable:
        case RawLayer::ClipboardState::NoText:
            // Whatever the clipboard holds stays there: the backend has said why.
            Set(InputFailed);
            return RawString::Empty();
        case RawLayer::ClipboardState::Empty:
        case RawLayer::ClipboardState::Text:
            break;
    }
    sequence_ = read.sequence;
    if (read.cut) {
        Set(TextCut);
        cutUnits_ = read.units;
    } else {
        Clear(TextCut);
    }
    clipboardRead_ = true;
    clipboardText_ = heldForm_ ? text : text.AsEncoding(RawEncoding::Utf8);
    return clipboardText_;
}

void ClipPipeline::WriteClipboard(const RawString& text) {
    if (clipboardRead_ && text.Equals(clipboardText_)) {
        // Writing back what is there would only drop the other forms the text
        // came in (HTML, RTF) and take the clipboard from its owner.
        return;
    }
    if (Has(ClipboardChanged)) {
        Set(OutputFailed);  // reported when it was found
        return;
    }
    switch (clipboard_.WriteText(heldForm_ ? AsWritten(text) : text, sequence_)) {
        case RawLayer::ClipboardWrite::Written:
            return;
        case RawLayer::ClipboardWrite::Changed:
            Set(ClipboardChanged);
            Platform::ReportFailure(
                "the clipboard changed while the run worked: the result was not put there");
            break;
        case RawLayer::ClipboardWrite::Failed:
            break;
    }
    Set(OutputFailed);
}

}  // namespace Quillory
