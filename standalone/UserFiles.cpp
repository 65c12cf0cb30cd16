#include "UserFiles.h"

#include "XmlTextCheck.h"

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

    juce::MemoryBlock data;
    const auto size = stream.readIntoMemoryBlock (data, (juce::pointer_sized_int) maxBytes + 1);

    if (stream.getStatus().failed() || size > maxBytes)
        return std::nullopt;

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
