#pragma once

#include <string_view>

// Text that comes from outside (a saved state, a settings file) is checked before the
// framework's XML reader sees it: that reader recurses once per nesting level, reads past the
// end of malformed UTF-8, never returns from some processing instructions and expands
// entities without bound.
namespace tamsel::xmltext
{
// Whether the text is well-formed UTF-8 and a scan of its markup, made the way the reader
// takes it apart, finds no element nested deeper than maxElementDepth (the root counts as 1)
// and nothing that the reader would not read as the scan does: a document type declaration,
// processing instructions after the declaration, references other than the predefined
// entities and character references to Unicode scalar values. Empty text, and text holding a
// zero byte (where the reader stops), are refused.
bool isSafeToParse (std::string_view text, int maxElementDepth);

// Well-formed UTF-8 as Unicode defines it: shortest forms only, no surrogates, nothing
// above U+10FFFF, no sequence cut short.
bool isWellFormedUtf8 (std::string_view bytes) noexcept;
} // namespace tamsel::xmltext
