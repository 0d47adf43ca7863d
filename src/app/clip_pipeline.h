#pragma once

#include <cstdint>

#include "foundation/clipboard.h"
#include "foundation/raw_list.h"
#include "foundation/raw_string.h"

namespace Quillory {

// The clipboard as the pipeline reaches it: the system's by default, a fake
// in the tests.
class PipelineClipboard {
public:
    virtual ~PipelineClipboard() = default;
    // At most maxLength 16-bit units of the clipboard's text, in Wide, never
    // half a surrogate pair; a negative limit reads as 0. `read` tells what
    // was found, whether the text was cut, and the clipboard's sequence number.
    virtual RawLayer::RawString ReadText(std::int32_t maxLength, RawLayer::ClipboardRead& read) = 0;
    // ReadText's text in the form the system keeps it in, Wide or Utf8, for
    // a run whose operations take either as it is.
    virtual RawLayer::RawString ReadHeldText(std::int32_t maxLength,
                                             RawLayer::ClipboardRead& read) {
        return ReadText(maxLength, read).AsEncoding(RawLayer::RawEncoding::Utf8);
    }
    // Replaces the clipboard contents with text unless another program wrote
    // it since `sequence` (0: whatever is there); see SetClipboardTextUnlessChanged.
    virtual RawLayer::ClipboardWrite WriteText(const RawLayer::RawString& text,
                                               std::uint32_t& sequence) = 0;
    // Says that WriteText follows the next read, which may then make it ready.
    virtual void ExpectWrite() {}
};

// The system's clipboard, unless a test program put another in its place
// (nullptr restores the system's).
PipelineClipboard& SystemClipboard();
void SetSystemClipboardForTesting(PipelineClipboard* clipboard);

// One text carried through input, transformation and output. Each stage walks
// the whole parameter list, so only the order among a stage's own options
// matters.
class ClipPipeline {
public:
    enum Flag : std::uint16_t {
        TextTaken = 1,
        OutputDone = 2,
        // The clipboard could not be read for the input; the run stops after
        // the input stage.
        InputFailed = 4,
        // An output could not be written, or a clipboard output was left out.
        OutputFailed = 8,
        // The text is the clipboard's cut at MaxLength: the run stops after
        // the input stage, since every output would take a part for the whole.
        TextCut = 16,
        // Another program wrote the clipboard after the run read it.
        ClipboardChanged = 32,
    };

    explicit ClipPipeline(PipelineClipboard& clipboard = SystemClipboard());

    RawLayer::RawString RunPipeline(const RawLayer::RawParameterList& parameters);
    RawLayer::RawString TakeInput(const RawLayer::RawString& text,
                                  const RawLayer::RawParameterList& parameters);
    RawLayer::RawString TransformText(const RawLayer::RawString& text,
                                      const RawLayer::RawParameterList& parameters);
    RawLayer::RawString DeliverOutput(const RawLayer::RawString& text,
                                      const RawLayer::RawParameterList& parameters);

    std::uint16_t Flags() const { return flags_; }
    bool Has(Flag flag) const { return (flags_ & flag) != 0; }
    void Set(Flag flag) { flags_ = static_cast<std::uint16_t>(flags_ | flag); }
    void Clear(Flag flag) { flags_ = static_cast<std::uint16_t>(flags_ & ~flag); }
    // 0 when the run did what the command line asked, 1 otherwise.
    int ExitCode() const { return Has(InputFailed) || Has(OutputFailed) ? 1 : 0; }

private:
    // TransformText on `text` itself: an option may change its buffer in
    // place when no other handle shares it.
    void TransformHeld(RawLayer::RawString& text, const RawLayer::RawParameterList& parameters);
    RawLayer::RawString ReadClipboard();
    void WriteClipboard(const RawLayer::RawString& text);

    PipelineClipboard& clipboard_;
    std::uint16_t flags_ = 0;
    // The clipboard's sequence number as the last read or write left it.
    std::uint32_t sequence_ = 0;
    // Every operation of the run takes the clipboard's text in the form the
    // system keeps it in, so it is read in that form.
    bool heldForm_ = false;
    // The clipboard's text as this run read it (in Utf8, or in the held
    // form), and its length when cut.
    bool clipboardRead_ = false;
    RawLayer::RawString clipboardText_;
    std::int64_t cutUnits_ = -1;
};

}  // namespace Quillory
