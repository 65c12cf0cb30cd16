#include "XmlTextCheck.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>

namespace tamsel::xmltext
{
namespace
{
// Reads the markup of a document the way the framework's reader does, but flat, counting
// the open elements. It accepts only what the reader takes apart in the same way, so the
// depth it counts is the depth the reader will recurse to; anything else is refused. Within
// well-formed UTF-8 every byte below 0x80 is the character itself, so bytes are enough.
class MarkupScan
{
public:
    MarkupScan (std::string_view textToScan, int maxDepth) : text (textToScan), maxElementDepth (maxDepth) {}

    bool isAcceptable()
    {
        // Only the leading declaration may be a processing instruction: the reader never
        // returns from one followed by text inside an element.
        skipSpace();

        if (startsWith ("<?") && ! skipPast ("?>", 2))
            return false;

        for (skipSpace(); startsWith ("<!--"); skipSpace())
            if (! skipPast ("-->", 4))
                return false;

        // No document type declaration: the reader expands its entities, recursively too.
        if (! startsWith ("<") || ! openElement())
            return false;

        while (depth > 0)
        {
            if (position >= text.size())
                return false;

            if (startsWith ("&"))
            {
                if (! skipReference())
                    return false;
            }
            else if (! startsWith ("<"))
            {
                ++position;
            }
            else if (startsWith ("<!--"))
            {
                if (! skipPast ("-->", 4))
                    return false;
            }
            else if (startsWith ("<![CDATA["))
            {
                if (! skipPast ("]]>", 9))
                    return false;
            }
            else if (startsWith ("</"))
            {
                // The reader takes any closing tag as the current element's and skips to
                // its '>'; without one, every open element ends there.
                const auto end = text.find ('>', position);

                if (end == std::string_view::npos)
                    return true;

                position = end + 1;
                --depth;
            }
            else if (! openElement())
            {
                return false;
            }
        }

        // The reader stops at the end of the root element and ignores what follows.
        return true;
    }

private:
    std::string_view text;
    int maxElementDepth;
    size_t position = 0;
    int depth = 0;

    bool startsWith (std::string_view s) const { return text.substr (position, s.size()) == s; }

    bool startsWithIgnoringCase (std::string_view lowerCase) const
    {
        const auto s = text.substr (position, lowerCase.size());
        return s.size() == lowerCase.size()
               && std::equal (s.begin(), s.end(), lowerCase.begin(),
                              [] (char c, char l) { return (c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c) == l; });
    }

    static bool isSpace (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // The reader's name characters below 0x80.
    static bool isNameCharacter (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
               || c == '_' || c == '-' || c == ':' || c == '.';
    }

    void skipSpace()
    {
        while (position < text.size() && isSpace (text[position]))
            ++position;
    }

    bool skipPast (std::string_view terminator, size_t openerLength)
    {
        const auto end = text.find (terminator, position + openerLength);

        if (end == std::string_view::npos)
            return false;

        position = end + terminator.size();
        return true;
    }

    // The reader takes letters and digits beyond ASCII into names as well, so a name must
    // not run into a character of that range.
    bool skipName()
    {
        const auto start = position;

        while (position < text.size() && isNameCharacter (text[position]))
            ++position;

        return position > start && (position == text.size() || (unsigned char) text[position] < 0x80);
    }

    // At '<' of a start tag.
    bool openElement()
    {
        ++position;

        if (! skipName() || ++depth > maxElementDepth)
            return false;

        for (;;)
        {
            skipSpace();

            if (startsWith ("/>"))
            {
                position += 2;
                --depth;
                return true;
            }

            if (startsWith (">"))
            {
                ++position;
                return true;
            }

            if (! skipName())
                return false;

            skipSpace();

            if (! startsWith ("="))
                return false;

            ++position;
            skipSpace();

            if (! skipQuotedValue())
                return false;
        }
    }

    bool skipQuotedValue()
    {
        if (position >= text.size() || (text[position] != '"' && text[position] != '\''))
            return false;

        const auto quote = text[position++];

        while (position < text.size())
        {
            if (text[position] == quote)
            {
                ++position;
                return true;
            }

            if (text[position] == '&')
            {
                if (! skipReference())
                    return false;
            }
            else
            {
                ++position;
            }
        }

        return false;
    }

    // At '&'. The reader takes any other name up to the next ';', wherever that is, and
    // parses a replacement that begins with '<' as elements.
    bool skipReference()
    {
        ++position;

        // The reader compares these names ignoring case.
        for (std::string_view name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWithIgnoringCase (name))
            {
                position += name.size();
                return true;
            }
        }

        if (! startsWith ("#"))
            return false;

        ++position;
        const bool hex = startsWith ("x") || startsWith ("X");
        position += hex ? 1 : 0;

        // The reader reads at most 8 hex or 12 decimal digits as one reference.
        const size_t maxDigits = hex ? 8 : 12;
        std::uint64_t codePoint = 0;
        size_t digits = 0;

        for (; position < text.size() && text[position] != ';'; ++position, ++digits)
        {
            const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[position]);

            if (digit < 0 || (! hex && digit > 9) || digits == maxDigits)
                return false;

            codePoint = codePoint * (hex ? 16 : 10) + (std::uint64_t) digit;
        }

        if (position == text.size() || digits == 0)
            return false;

        ++position;

        // XML allows references to characters only.
        return codePoint > 0 && codePoint <= 0x10ffff && (codePoint < 0xd800 || codePoint > 0xdfff);
    }
};

} // namespace

bool isSafeToParse (std::string_view text, int maxElementDepth)
{
    // The reader stops at a zero byte, so it would not see what the scan sees.
    return ! text.empty() && text.find ('\0') == std::string_view::npos && isWellFormedUtf8 (text)
           && MarkupScan (text, maxElementDepth).isAcceptable();
}

bool isWellFormedUtf8 (std::string_view bytes) noexcept
{
    for (size_t i = 0; i < bytes.size();)
    {
        const auto lead = (unsigned char) bytes[i];

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        // The lead byte fixes the length and the range of the second byte; the rest are
        // plain continuation bytes.
        size_t length = 0;
        unsigned char low = 0x80, high = 0xbf;

        if (lead >= 0xc2 && lead <= 0xdf)
        {
            length = 2;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            low = lead == 0xe0 ? 0xa0 : low;   // shorter form exists
            high = lead == 0xed ? 0x9f : high; // surrogates
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            low = lead == 0xf0 ? 0x90 : low;   // shorter form exists
            high = lead == 0xf4 ? 0x8f : high; // above U+10FFFF
        }
        else
        {
            return false;
        }

        if (bytes.size() - i < length)
            return false;

        const auto second = (unsigned char) bytes[i + 1];

        if (second < low || second > high)
            return false;

        for (size_t k = 2; k < length; ++k)
            if (((unsigned char) bytes[i + k] & 0xc0) != 0x80)
                return false;

        i += length;
    }

    return true;
}
} // namespace tamsel::xmltext
