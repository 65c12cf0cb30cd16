#include "StateRestoreCheck.h"

#include "PluginProcessor.h"
#include "../support/StateBlobText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

namespace tamsel::fuzz
{
namespace
{
using Values = std::map<juce::String, float>;

// Away from the defaults, so that a restore which changes nothing is told apart from one
// that sets defaults.
const std::pair<const char*, float> startingValues[] = {
    { "downTuneOn", 1.0f }, { "gateOn", 0.0f }, { "gateThreshold", -42.5f }, { "gateRelease", 333.0f },
    { "compRatio", 4.4f }, { "drive", 7.3f }, { "mix", 70.0f }, { "treble", -3.1f }, { "output", -6.0f },
};

Values rawValues (TamselAudioProcessor& processor)
{
    Values values;

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[ranged->paramID] = processor.parameters.getRawParameterValue (ranged->paramID)->load();

    return values;
}

bool isLegal (const juce::NormalisableRange<float>& range, float value)
{
    if (! std::isfinite (value) || value < range.start || value > range.end)
        return false;

    if (range.interval <= 0.0f)
        return true;

    const double steps = ((double) value - range.start) / range.interval;
    return std::abs (steps - std::round (steps)) * range.interval <= 1.0e-4 * juce::jmax (1.0, std::abs ((double) value));
}

// Equal up to float rounding: a store compares a restored value with its current one only
// approximately, so a default derived from a skewed range may keep its last-digit error.
bool nearlyEqual (float a, float b)
{
    return std::abs (a - b) <= 1.0e-5f * juce::jmax (1.0f, std::abs (a));
}

// The framework's XML reader reads past the end of invalid UTF-8 and never returns from a
// processing instruction followed by text inside an element, so the processor refuses both;
// this oracle must not hand such a blob to the reader either.
bool isRefusedBeforeParsing (const void* data, std::size_t size)
{
    const auto text = test::stateBlobText (data, size);

    if (! test::isStrictUtf8 (text))
        return true;

    const auto body = juce::String::fromUTF8 (text.data(), (int) text.size()).trimStart();
    return body.indexOf (body.startsWith ("<?") ? 2 : 0, "<?") >= 0;
}

bool parsesAsParameters (const void* data, std::size_t size)
{
    if (isRefusedBeforeParsing (data, size))
        return false;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);

    if (xml == nullptr || ! xml->hasTagName ("PARAMETERS"))
        return false;

    // Repeated attributes are not well-formed XML; the processor refuses them.
    for (const auto* element : xml->getChildIterator())
    {
        juce::StringArray names;

        for (int i = 0; i < element->getNumAttributes(); ++i)
            names.addIfNotAlreadyThere (element->getAttributeName (i));

        if (names.size() != element->getNumAttributes())
            return false;
    }

    return true;
}

juce::MemoryBlock saveState (TamselAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace

std::string checkStateRestore (const std::uint8_t* data, std::size_t size)
{
    // The framework takes the size as an int; nothing larger reaches it from a host.
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return {};

    std::ostringstream failure;
    failure.precision (9);

    TamselAudioProcessor processor;

    for (const auto& [id, value] : startingValues)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    const auto before = rawValues (processor);
    processor.setStateInformation (data, (int) size);
    const auto after = rawValues (processor);

    const bool accepted = parsesAsParameters (data, size);

    for (const auto& [id, value] : after)
    {
        if (! accepted && value != before.at (id))
        {
            failure << "rejected blob changed " << id << " from " << before.at (id) << " to " << value;
            return failure.str();
        }

        if (accepted && ! isLegal (processor.parameters.getParameterRange (id), value))
        {
            failure << id << " took the illegal value " << value;
            return failure.str();
        }
    }

    const auto saved = saveState (processor);

    if (! parsesAsParameters (saved.getData(), saved.getSize()))
        return "the state saved after the restore does not parse: " + saved.toString().toStdString();

    if (saveState (processor) != saved)
        return "saving twice without a change gave different bytes";

    TamselAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());

    for (const auto& [id, value] : rawValues (fresh))
    {
        if (! nearlyEqual (value, after.at (id)))
        {
            failure << "saved state brings " << id << " back as " << value << " instead of " << after.at (id);
            return failure.str();
        }
    }

    return {};
}
} // namespace tamsel::fuzz
