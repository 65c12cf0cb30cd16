#include "ProcessingStateBlob.h"

#include "XmlTextCheck.h"

#include <cmath>
#include <cstdint>
#include <string_view>

namespace tamsel::stateblob
{
namespace
{
constexpr std::uint32_t xmlMagic = 0x21324356;
constexpr int headerBytes = 8;

const juce::Identifier idPropertyId { "id" };
const juce::Identifier valuePropertyId { "value" };

// The text as the framework's reader takes it: at most the declared length, up to the
// first zero byte. Empty when the framing is refused.
std::string_view xmlTextOf (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != xmlMagic)
        return {};

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength <= 0)
        return {};

    const std::string_view text (bytes + headerBytes, (size_t) juce::jmin (declaredLength, sizeInBytes - headerBytes));
    return text.substr (0, text.find ('\0'));
}

// Repeated attributes are not well-formed XML, though the reader takes them; the parameter
// and the state written back would then disagree on the value.
bool hasRepeatedAttribute (const juce::XmlElement& element)
{
    for (int i = 1; i < element.getNumAttributes(); ++i)
        for (int j = 0; j < i; ++j)
            if (element.getAttributeName (i) == element.getAttributeName (j))
                return true;

    for (const auto* child : element.getChildIterator())
        if (hasRepeatedAttribute (*child))
            return true;

    return false;
}

// Writing escapes text (a quote becomes six bytes), and after a restore the store writes a
// value into each element whose value it changes and adds an element for each parameter
// that no element names. A state is taken only if what will be written from it fits the
// cap again, so that every saved state restores. A saved state grows by nothing: all its
// parameters are there, with legal values that the store leaves as they are.
bool fitsWhenWrittenBack (const juce::AudioProcessorValueTreeState& store, const juce::ValueTree& state)
{
    // A number as the store writes it is at most 24 characters.
    constexpr int maxValueAttributeBytes = 40;
    constexpr int parameterElementBytes = 16; // <PARAM id=""/>

    const auto xml = state.createXml();

    if (xml == nullptr)
        return false;

    juce::MemoryBlock written;
    juce::AudioProcessor::copyXmlToBinary (*xml, written);
    auto size = (int) written.getSize();

    for (auto* parameter : store.processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);

        if (ranged == nullptr)
            continue;

        // The store binds a parameter to the last element that names it.
        juce::ValueTree element;

        for (const auto& child : state)
            if (child[idPropertyId].toString() == ranged->paramID)
                element = child;

        if (! element.isValid())
        {
            size += parameterElementBytes + ranged->paramID.getNumBytesAsUTF8() + maxValueAttributeBytes;
        }
        else
        {
            const auto& range = ranged->getNormalisableRange();
            const auto value = (float) element[valuePropertyId];

            if (! element.hasProperty (valuePropertyId) || ! juce::approximatelyEqual (range.snapToLegalValue (value), value))
                size += maxValueAttributeBytes;
        }
    }

    return size <= maxBlobBytes;
}
} // namespace

void write (juce::AudioProcessorValueTreeState& store, juce::MemoryBlock& destination)
{
    const auto state = store.copyState();

    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destination);
}

bool restore (juce::AudioProcessorValueTreeState& store, const void* data, int sizeInBytes)
{
    if (! passesChecksBeforeParsing (data, sizeInBytes))
        return false;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (store.state.getType()) || hasRepeatedAttribute (*xml))
        return false;

    auto state = juce::ValueTree::fromXml (*xml);

    // "nan" parses as a number but would pass the range clamp and reach the audio path.
    for (auto element : state)
        if (element.hasProperty (valuePropertyId) && std::isnan ((float) element[valuePropertyId]))
            element.setProperty (valuePropertyId, 0.0f, nullptr);

    if (! fitsWhenWrittenBack (store, state))
        return false;

    store.replaceState (state);
    return true;
}

bool passesChecksBeforeParsing (const void* data, int sizeInBytes)
{
    if (sizeInBytes > maxBlobBytes)
        return false;

    const auto text = xmlTextOf (data, sizeInBytes);
    return xmltext::isSafeToParse (text, maxElementDepth);
}
} // namespace tamsel::stateblob
