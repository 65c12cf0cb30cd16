#include "UserFiles.h"

#include "XmlTextCheck.h"

#include <limits>
#include <string_view>

namespace tamsel::userfiles
{
std::optional<juce::MemoryBlock> readFileOfAtMost (const juce::File& file, std::size_t maxBytes)
{
    if (! file.existsAsFile() || file.getSize() > (juce::int64) maxBytes)
        return std::nullopt;

    juce::FileInputStream stream (file);

    if (! stream.openedOk())
        return std::nullopt;

    juce::MemoryBlock data (maxBytes + 1);
    std::size_t size = 0;

    while (size < data.getSize())
    {
        const auto wanted = (int) juce::jmin (data.getSize() - size, (std::size_t) std::numeric_limits<int>::max());
        const auto got = stream.read (static_cast<char*> (data.getData()) + size, wanted);

        if (got <= 0)
            break;

        size += (std::size_t) got;
    }

    if (stream.getStatus().failed() || size > maxBytes)
        return std::nullopt;

    data.setSize (size);
    return data;
}

bool isAcceptableSettingsFile (const juce::File& file)
{
    const auto data = readFileOfAtMost (file, maxSettingsFileBytes);

    return data.has_value()
           && xmltext::isSafeToParse (std::string_view (static_cast<const char*> (data->getData()), data->getSize()),
                                      maxSettingsElementDepth);
}
} // namespace tamsel::userfiles
