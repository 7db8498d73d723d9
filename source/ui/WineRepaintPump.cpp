#include "WineRepaintPump.h"

namespace velquist
{

namespace
{
// The rate a vertical blank would have driven; the editor refreshes its displays at 16 ms too.
constexpr int pumpPeriodMs = 16;
} // namespace

WineRepaintPump::WineRepaintPump()
{
    if (isRunningUnderWine())
        startTimer (pumpPeriodMs);
}

WineRepaintPump::~WineRepaintPump()
{
    stopTimer();
}

bool WineRepaintPump::isRunningUnderWine()
{
#if JUCE_WINDOWS
    static const bool underWine = []
    {
        juce::DynamicLibrary ntdll;
        return ntdll.open ("ntdll.dll") && ntdll.getFunction ("wine_get_version") != nullptr;
    }();
    return underWine;
#else
    return false;
#endif
}

void WineRepaintPump::timerCallback()
{
    // Painting may open or close windows (a menu, a dialog): count afresh on every step.
    for (int i = 0; i < juce::ComponentPeer::getNumPeers(); ++i)
        if (auto* peer = juce::ComponentPeer::getPeer (i))
            peer->performAnyPendingRepaintsNow();
}

} // namespace velquist
