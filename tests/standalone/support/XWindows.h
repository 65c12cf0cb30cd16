#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Kept apart from JUCE's headers, which Xlib's macros clash with.

// Sends a top-level window the WM_DELETE_WINDOW request that a window manager sends when
// its close button is clicked.
bool sendCloseRequest (const std::string& displayName, const std::string& windowId);

// The colour (0xRRGGBB) of a window's pixel as the screen shows it; nothing when the window
// cannot be read (not mapped, gone, or the point outside it).
std::optional<std::uint32_t> readWindowPixel (const std::string& displayName, const std::string& windowId, int x, int y);
