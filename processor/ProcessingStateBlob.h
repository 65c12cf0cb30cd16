#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string_view>

// The processing state blob: the parameter store's XML in the framework's binary wrapper
// (magic, length, UTF-8 text, zero byte), as a host keeps it in its project and the
// standalone in its state file.
//
// A blob comes from outside and may be damaged or hostile. The framework's XML reader
// recurses once per nesting level, reads past the end of malformed UTF-8, never returns
// from some processing instructions and expands entities without bound, so a blob is
// checked before it is parsed; a refused blob changes nothing.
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

// The checks made before any parsing: the framing, the size cap, well-formed UTF-8, and a
// scan of the markup that refuses elements nested deeper than maxElementDepth and whatever
// the reader would not read as this scan does (a document type declaration, processing
// instructions after the declaration, references other than the predefined entities and
// character references to Unicode scalar values).
bool passesChecksBeforeParsing (const void* data, int sizeInBytes);

// Well-formed UTF-8 as Unicode defines it: shortest forms only, no surrogates, nothing
// above U+10FFFF, no sequence cut short.
bool isWellFormedUtf8 (std::string_view bytes) noexcept;
} // namespace tamsel::stateblob
