#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tamsel::test
{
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

// Every lead byte followed by as many continuation bytes as it announces.
inline bool isStrictUtf8 (std::string_view text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        const auto lead = (unsigned char) text[i];
        const std::size_t extra = lead < 0x80 ? 0 : (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : 4;

        if (extra > 3 || text.size() - i <= extra)
            return false;

        for (std::size_t k = 1; k <= extra; ++k)
            if (((unsigned char) text[i + k] & 0xc0) != 0x80)
                return false;

        i += extra + 1;
    }

    return true;
}
} // namespace tamsel::test
