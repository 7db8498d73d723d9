#pragma once

#include <string>

// A window manager's part in closing a window, for an X server that runs none. Kept apart from
// JUCE's headers, which Xlib's macros would break. The X display is $DISPLAY.

/** Creates the atoms of the window manager protocol and keeps them alive, returning only on
    error. JUCE declares WM_DELETE_WINDOW on its windows only if the atom exists when the window
    is made, and without a window manager nothing creates it; an X server drops its atoms when
    its last client leaves, so this stays connected. */
std::string holdWindowManagerAtoms();

/** Sends a window the request that a window manager sends when its close button is clicked.
    Returns an error, or an empty text. */
std::string askWindowToClose (unsigned long windowId);
