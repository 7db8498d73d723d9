#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velquist
{

/** Keeps JUCE's windows painting under Wine. JUCE 7 on Windows turns repaint requests into
    drawing only on vertical-blank callbacks, and Wine's IDXGIOutput::WaitForVBlank is a stub,
    so there a window never repaints after its first paint. While the process runs under Wine,
    this timer makes every window of this module draw its pending repaints at the display rate;
    on Windows and Linux it never starts. Share one through juce::SharedResourcePointer.
    Message thread only. */
class WineRepaintPump : private juce::Timer
{
public:
    WineRepaintPump();
    ~WineRepaintPump() override;

    /** True inside Wine: its ntdll exports wine_get_version, Windows' does not. */
    static bool isRunningUnderWine();

    bool isPumping() const { return isTimerRunning(); }

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WineRepaintPump)
};

} // namespace velquist
