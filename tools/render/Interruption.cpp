#include "Interruption.h"

#include <csignal>

namespace velquist
{

namespace
{
volatile std::sig_atomic_t pendingSignal = 0;

extern "C" void noteInterruption (int signal)
{
    pendingSignal = signal;
    std::signal (signal, SIG_DFL); // the next one stops the program without waiting
}
} // namespace

void Interruption::install()
{
    std::signal (SIGINT, noteInterruption);
    std::signal (SIGTERM, noteInterruption);
}

bool Interruption::requested() noexcept
{
    return pendingSignal != 0;
}

int Interruption::signalNumber() noexcept
{
    return (int) pendingSignal;
}

} // namespace velquist
