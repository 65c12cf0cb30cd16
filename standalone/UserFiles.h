#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>

// The standalone's two per-user files may be damaged or replaced by anything: each is bounded
// in size before it is read and checked before the framework's readers see it.
namespace tamsel::userfiles
{
// The settings file as the application writes it is about 110 bytes.
inline constexpr std::size_t maxSettingsFileBytes = 4 * 1024;

// The root "PROPERTIES" and its "VALUE" elements.
inline constexpr int maxSettingsElementDepth = 2;

// The whole content of a file of at most maxBytes. The size is asked before anything is read,
// and no more than one byte beyond the cap is ever read, so a file that grows meanwhile or
// reports no size (a device) is refused as well. Nothing when the file is missing, a folder,
// unreadable or larger.
std::optional<juce::MemoryBlock> readFileOfAtMost (const juce::File& file, std::size_t maxBytes);

// Whether the framework's properties file may read this file: at most maxSettingsFileBytes of
// XML that passes the text check (XmlTextCheck.h) at maxSettingsElementDepth. The framework's
// binary and compressed forms are refused with everything else that is not such XML: the
// application never writes them, and the compressed one inflates without bound.
bool isAcceptableSettingsFile (const juce::File& file);
} // namespace tamsel::userfiles
