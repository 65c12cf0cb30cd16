#pragma once

#include <string>

// Sends a top-level window the WM_DELETE_WINDOW request that a window manager sends when
// its close button is clicked. Kept apart from JUCE's headers, which Xlib's macros clash with.
bool sendCloseRequest (const std::string& displayName, const std::string& windowId);
