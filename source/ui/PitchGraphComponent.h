#pragma once

#include "processor/PitchDisplayFifo.h"

#include <array>
#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace velquist
{

class VelquistAudioProcessor;

/** Note name with octave, C4 = 60: "C4", "A4", "C-1" for 0, "G9" for 127. */
juce::String noteNameWithOctave (int note);

/** The scrolling pitch display: the last estimates, oldest on the left, against a
    25-semitone window that follows the corrected voice, with scale lanes, a legend and a
    status box. Fed by polling from the editor's timer. Message thread only. */
class PitchGraphComponent : public juce::Component
{
public:
    static constexpr int historySize = 220;
    static constexpr int maxFramesPerPull = 64;

    explicit PitchGraphComponent (VelquistAudioProcessor& processorToUse);

    /** Once per timer tick: drains up to 64 pending frames from the processor and repaints. */
    void pullFrames();

    /** Receives every frame that pullFrames drains, before the graph decimates them: the display
        feed has one consumer, and whatever else listens to the voice is fed from here. */
    std::function<void (const PitchFrame* frames, int count)> onFramesPulled;

    /** Takes count frames as one tick's delivery (decimated to about three), or with count 0
        counts an idle tick. pullFrames hands its frames here. */
    void takeFrames (const PitchFrame* frames, int count);

    void paint (juce::Graphics&) override;

    float getViewCentreMidi() const noexcept { return viewCentreMidi; }
    /** The height of the visible pitch window in semitones: 25, or more while the voices
        spread wider, so that every voice stays inside with a margin. */
    float getViewSpanSemitones() const noexcept { return viewSpanSemitones; }
    float getSmoothedCents() const noexcept { return smoothedCents; }

    /** True when no pitch frame has come for about half a second: the audio has stopped, and
        the last note must not stay lit. Also true before the first frame. */
    bool isAudioIdle() const noexcept { return ticksWithoutFrames >= idleAfterTicks; }

    /** The status box's bottom line: the correction applied (the note minus the sung pitch),
        what bypass leaves, or the invitation to sing. */
    juce::String getStatusReadout() const;
    int getHistoryWriteIndex() const noexcept { return historyWriteIndex; }
    /** Entry k of the history ring, k = 0 .. historySize - 1 in slot order. */
    const PitchFrame& getHistoryEntry (int k) const noexcept { return history[(size_t) k]; }

    // About half a second of 16 ms ticks; hosts with large blocks deliver frames less often.
    static constexpr int idleAfterTicks = 30;

private:
    void appendToHistory (const PitchFrame& frame, bool bypassed) noexcept;
    void followVoices (const PitchFrame& frame, bool bypassed) noexcept;
    bool isBypassed() const noexcept;
    bool showsVoicedNote() const noexcept;

    VelquistAudioProcessor& processor;
    // Fixed ring: about 1.2 s at three entries per 16 ms tick.
    std::array<PitchFrame, historySize> history{};
    // Whether bypass was on when each entry came: then the output was the input.
    std::array<bool, historySize> historyBypassed{};
    int historyWriteIndex = 0;
    float viewCentreMidi = 60.0f;
    float viewSpanSemitones = 25.0f;
    float smoothedCents = 0.0f;
    int idleTicks = 0;
    int ticksWithoutFrames = idleAfterTicks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PitchGraphComponent)
};

} // namespace velquist
