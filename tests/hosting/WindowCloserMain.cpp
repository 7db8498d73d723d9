// velquist-window-closer: a window manager's part in closing the stand-alone app's window, for
// an X server that runs none (the tests' Xvfb).

#include "ToolSupport.h"
#include "WindowCloser.h"

#include <juce_core/juce_core.h>

#include <iostream>

namespace
{

constexpr const char* usage = "usage: velquist-window-closer hold-wm-atoms\n"
                              "           creates the X atoms of closing a window and stays until stopped\n"
                              "       velquist-window-closer close WINDOW_ID\n"
                              "           asks an X window to close, as its close button does\n";

using velquist::hosting::fail;

// Expects the arguments with the command word already removed, so that args[0] is the window ID.
int closeWindow (const juce::StringArray& args)
{
    if (args.isEmpty())
        return fail (usage);
    // The ID has to be in decimal: text that does not start with a number reads as 0.
    if (auto error = askWindowToClose ((unsigned long) args[0].getLargeIntValue()); !error.empty())
        return fail (error);
    return 0;
}

} // namespace

int main (int argc, char* argv[])
{
    auto args = velquist::hosting::argumentsOf (argc, argv);
    if (args.isEmpty())
        return fail (usage);
    const auto command = args[0];
    args.remove (0);
    if (command == "close")
        return closeWindow (args);
    // The call comes back only with an error text, so its return is a failure in every case and
    // the exit status is 1.
    if (command == "hold-wm-atoms")
        return fail (holdWindowManagerAtoms());
    // An unknown command ends here, with the same text and status as no command.
    return fail (usage);
}
