/*
 * Moves pitch frames through a fixed slot array while juce::AbstractFifo hands out the index
 * ranges, so one writing thread and one reading thread share it without a lock.
 */
#include "PitchDisplayFifo.h"

namespace velquist
{

bool PitchDisplayFifo::push (const PitchFrame& frame) noexcept
{
    if (fifo.getFreeSpace() < 1)
        return false;

    const auto scope = fifo.write (1);
    if (scope.blockSize1 > 0)
        slots[(size_t) scope.startIndex1] = frame;
    else if (scope.blockSize2 > 0)
        slots[(size_t) scope.startIndex2] = frame;
    return true;
}

int PitchDisplayFifo::pop (PitchFrame* destination, int maxCount) noexcept
{
    if (destination == nullptr || maxCount <= 0)
        return 0;

    // A range that wraps comes as two blocks: 3 frames from index 510 give 2, then 1.
    const auto scope = fifo.read (juce::jmin (maxCount, fifo.getNumReady()));
    int copied = 0;
    for (int i = 0; i < scope.blockSize1; ++i)
        destination[copied++] = slots[(size_t) (scope.startIndex1 + i)];
    for (int i = 0; i < scope.blockSize2; ++i)
        destination[copied++] = slots[(size_t) (scope.startIndex2 + i)];
    return copied;
}

} // namespace velquist
