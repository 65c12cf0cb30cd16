#pragma once

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <optional>
#include <string>
#include <string_view>

namespace tamsel::test
{
// The magic number that opens a state blob.
inline constexpr std::uint32_t stateBlobMagic = 0x21324356;

// A blob framed as the framework frames a state: magic number and length of the text (both
// little-endian), the text and a zero byte. Built by hand so that tests can break the framing.
inline std::string frameStateBlob (std::string_view text, std::uint32_t magic = stateBlobMagic,
                                   std::optional<std::int32_t> lengthField = {})
{
    std::string blob;
    const auto length = (std::uint32_t) lengthField.value_or ((std::int32_t) text.size());

    for (const auto word : { magic, length })
        for (int shift = 0; shift < 32; shift += 8)
            blob += (char) ((word >> shift) & 0xffu);

    blob += text;
    blob += '\0';
    return blob;
}

// The text of a state blob as the framework's reader takes it: at most the declared length,
// up to the first zero byte; empty where the framework refuses the framing itself.
inline std::string_view stateBlobText (const void* data, std::size_t size)
{
    if (size <= 8)
        return {};

    const auto* bytes = static_cast<const unsigned char*> (data);
    const auto declared = (std::int32_t) ((std::uint32_t) bytes[4] | ((std::uint32_t) bytes[5] << 8)
                                          | ((std::uint32_t) bytes[6] << 16) | ((std::uint32_t) bytes[7] << 24));

    if (declared <= 0)
        return {};

    const auto length = std::min ((std::size_t) declared, size - 8);
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, length));
    return { text, zero != nullptr ? (std::size_t) (zero - text) : length };
}

// Whether the C library, in a UTF-8 locale, decodes the text into Unicode scalar values
// only: an oracle for well-formed UTF-8 that shares no code with the processor's check.
// The C library also takes the old forms above U+10FFFF, so the range is checked here.
inline bool decodesAsUnicode (std::string_view text)
{
    static const locale_t utf8 = []
    {
        for (const auto* name : { "C.UTF-8", "en_US.UTF-8", "UTF-8" })
            if (const auto locale = newlocale (LC_CTYPE_MASK, name, (locale_t) 0))
                return locale;

        std::fprintf (stderr, "no UTF-8 locale for the UTF-8 oracle\n");
        std::abort();
    }();

    const auto previous = uselocale (utf8);
    std::mbstate_t state {};
    bool decoded = true;

    for (std::size_t i = 0; i < text.size();)
    {
        wchar_t c = 0;
        const auto used = std::mbrtowc (&c, text.data() + i, text.size() - i, &state);

        if (used == (std::size_t) -1 || used == (std::size_t) -2)
        {
            decoded = false;
            break;
        }

        const auto codePoint = (std::uint32_t) c;

        if (codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
        {
            decoded = false;
            break;
        }

        i += used == 0 ? 1 : used;
    }

    uselocale (previous);
    return decoded;
}
} // namespace tamsel::test
