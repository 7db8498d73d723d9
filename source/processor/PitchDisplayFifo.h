#pragma once

#include <array>
#include <juce_core/juce_core.h>

namespace velquist
{

/** One pitch estimate as the displays need it. Pitches are fractional MIDI notes. */
struct PitchFrame
{
    float detectedMidi = 0.0f;
    float correctedMidi = 0.0f; ///< where the voice is moved to (the glide value in the MIDI modes)
    float noteMidi = 0.0f;
    float centsOff = 0.0f;
    int noteNumber = 60;
    bool voiced = false;
    int harmonyCount = 0;
    std::array<float, 3> harmonyMidi{}; ///< entries at or beyond harmonyCount are 0
};

/** Single-producer single-consumer ring of pitch frames from the audio thread to the pitch
    graph. The producer never waits: a full ring drops the newest frame. */
class PitchDisplayFifo
{
public:
    static constexpr int capacity = 512; ///< one slot always stays empty: 511 frames pending at most

    /** Audio thread. Returns false when the frame was dropped. */
    bool push (const PitchFrame& frame) noexcept;

    /** Message thread. Copies up to maxCount of the oldest pending frames, returns how many. */
    int pop (PitchFrame* destination, int maxCount) noexcept;

    int getNumReady() const noexcept { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo{ capacity };
    // Fixed array inside the processor object, so the producer never allocates.
    std::array<PitchFrame, capacity> slots{};
};

} // namespace velquist
