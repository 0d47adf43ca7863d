#pragma once

#include <cstdint>

#include "foundation/raw_list.h"
#include "foundation/raw_string.h"

namespace Quillory {

// The clipboard as the pipeline reaches it: the system's by default, a fake
// in the tests.
class PipelineClipboard {
public:
    virtual ~PipelineClipboard() = default;
    // At most maxLength 16-bit units of the clipboard's text, in Wide, never
    // half a surrogate pair; a negative limit reads as 0. *opened is false when the clipboard could
    // not be reached at all; an empty or non-text clipboard is reachable and reads as empty.
    virtual RawLayer::RawString ReadText(std::int32_t maxLength, bool* opened) = 0;
    // Replaces the clipboard contents with text; false when that failed.
    virtual bool WriteText(const RawLayer::RawString& text) = 0;
};

PipelineClipboard& SystemClipboard();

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
        // An output could not be written.
        OutputFailed = 8,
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
    // 0 when the run did what the command line asked, 1 otherwise.
    int ExitCode() const { return Has(InputFailed) || Has(OutputFailed) ? 1 : 0; }

private:
    RawLayer::RawString ReadClipboard();
    void WriteClipboard(const RawLayer::RawString& text);

    PipelineClipboard& clipboard_;
    std::uint16_t flags_ = 0;
};

}  // namespace Quillory
