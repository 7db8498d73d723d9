#pragma once

namespace velquist
{

/** Ctrl-C and termination requests, noted by a signal handler that only sets a flag; the
    render loops poll it and stop, so that temporary files are removed on the way out. */
class Interruption
{
public:
    /** Installs the handlers for SIGINT and SIGTERM. A second request ends the program at once. */
    static void install();

    static bool requested() noexcept;

    /** The signal that asked to stop, 0 when none did. */
    static int signalNumber() noexcept;
};

} // namespace velquist
