#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The processing state blob: the parameter store's XML in the framework's binary wrapper
// (magic, length, UTF-8 text, zero byte), as a host keeps it in its project and the
// standalone in its state file.
//
// A blob comes from outside and may be damaged or hostile, so it is checked before it is
// parsed (XmlTextCheck.h); a refused blob changes nothing.
namespace tamsel::stateblob
{
// A saved state is about 1.2 KB; anything this large is not one.
inline constexpr int maxBlobBytes = 64 * 1024;

// The root element and its "PARAM" elements.
inline constexpr int maxElementDepth = 2;

// Replaces the block's content with the store's state; leaves it untouched when the
// store's tree gives no XML.
void write (juce::AudioProcessorValueTreeState& store, juce::MemoryBlock& destination);

// Restores the store from a blob. Returns false, having changed nothing, when the blob is
// refused: damaged framing, not a well-formed document of the store's state type, one
// that fails the checks made before parsing, or one whose state would not fit the cap when
// written back.
bool restore (juce::AudioProcessorValueTreeState& store, const void* data, int sizeInBytes);

// The checks made before any parsing: the framing, the size cap, and the text check of
// XmlTextCheck.h with maxElementDepth.
bool passesChecksBeforeParsing (const void* data, int sizeInBytes);
} // namespace tamsel::stateblob
