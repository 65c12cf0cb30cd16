#include "StateRestoreCheck.h"

#include "PluginProcessor.h"
#include "ProcessingStateBlob.h"
#include "../support/StateBlobText.h"

#include <algorithm>
#include <cctype>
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

enum class Verdict
{
    refused,  // the processor must change nothing
    accepted, // a "PARAMETERS" document no deeper than the format: values change, legally
    unjudged  // the oracle cannot parse it safely: values must still be legal
};

int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;

    for (const auto* child : element.getChildIterator())
        if (! child->isTextElement())
            deepest = std::max (deepest, depthOf (*child));

    return 1 + deepest;
}

bool hasRepeatedAttribute (const juce::XmlElement& root)
{
    for (const auto* element : root.getChildIterator())
    {
        juce::StringArray names;

        for (int i = 0; i < element->getNumAttributes(); ++i)
            names.addIfNotAlreadyThere (element->getAttributeName (i));

        if (names.size() != element->getNumAttributes())
            return true;
    }

    return false;
}

// Nesting is measured on the tree the framework's reader parses, not by scanning the text
// as the processor does.
Verdict parseAndJudge (const void* data, std::size_t size)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);

    if (xml != nullptr && xml->hasTagName ("PARAMETERS") && depthOf (*xml) <= 2 && ! hasRepeatedAttribute (*xml))
        return Verdict::accepted;

    return Verdict::refused;
}

// The reader recurses once per element, each on a '<' of its own, taking up to about 3 KB
// of stack a level in the sanitizer build: the deepest document under the size cap needs
// some 64 MB. Shallow documents are parsed on the calling thread, deeper ones on one thread
// with a stack to match. That thread is started once and kept, since setting up so large a
// stack for every input would halve the fuzzer's speed; it is never stopped, as the fuzzer
// leaves through exit().
class DeepParseThread final : public juce::Thread
{
public:
    DeepParseThread() : juce::Thread ("state oracle parse", 128 * 1024 * 1024) {}

    Verdict parse (const void* dataToParse, std::size_t sizeToParse)
    {
        data = dataToParse;
        size = sizeToParse;
        requested.signal();
        finished.wait (-1);
        return verdict;
    }

private:
    juce::WaitableEvent requested, finished;
    const void* data = nullptr;
    std::size_t size = 0;
    Verdict verdict = Verdict::unjudged;

    void run() override
    {
        for (;;)
        {
            requested.wait (-1);
            verdict = parseAndJudge (data, size);
            finished.signal();
        }
    }
};

Verdict parseAndJudgeWithStackFor (std::size_t openings, const void* data, std::size_t size)
{
    if (openings <= 500)
        return parseAndJudge (data, size);

    static auto* const deepParse = []
    {
        auto* thread = new DeepParseThread();
        thread->startThread();
        return thread;
    }();

    return deepParse->parse (data, size);
}

// The reader steps over the end of the text it parses when a hexadecimal character
// reference runs into it: the end of the whole text (though not where it reads no
// reference, as in a closing tag), or the end of the name of an unknown entity, a name that
// runs from '&' to the next ';' and that the reader parses as markup.
bool hexReferenceRunsIntoAnEnd (std::string_view text)
{
    const auto hexReferenceEndingAt = [text] (std::size_t end)
    {
        auto start = end;

        while (start > 0 && std::isxdigit ((unsigned char) text[start - 1]) != 0)
            --start;

        const bool isReference = start >= 3 && (text[start - 1] == 'x' || text[start - 1] == 'X')
                                 && text[start - 2] == '#' && text[start - 3] == '&';
        return isReference ? start - 3 : std::string_view::npos;
    };

    if (hexReferenceEndingAt (text.size()) != std::string_view::npos)
        return true;

    std::size_t afterPrevious = 0;

    for (auto semicolon = text.find (';'); semicolon != std::string_view::npos; semicolon = text.find (';', afterPrevious))
    {
        const auto reference = hexReferenceEndingAt (semicolon);

        if (reference != std::string_view::npos && text.substr (afterPrevious, reference - afterPrevious).find ('&') != std::string_view::npos)
            return true;

        afterPrevious = semicolon + 1;
    }

    return false;
}

Verdict judge (const void* data, std::size_t size)
{
    if (size > (std::size_t) stateblob::maxBlobBytes)
        return Verdict::refused;

    const auto text = test::stateBlobText (data, size);

    // The reader reads past the end of malformed UTF-8.
    if (! test::decodesAsUnicode (text))
        return Verdict::refused;

    // The reader may read past the end of this, may never return from a processing
    // instruction inside an element, and may recurse without end on the entities of a
    // document type declaration.
    const auto body = juce::String::fromUTF8 (text.data(), (int) text.size()).trimStart();

    if (hexReferenceRunsIntoAnEnd (text) || body.indexOf (body.startsWith ("<?") ? 2 : 0, "<?") >= 0 || body.contains ("<!DOCTYPE"))
        return Verdict::unjudged;

    return parseAndJudgeWithStackFor ((std::size_t) std::count (text.begin(), text.end(), '<'), data, size);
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

    const auto verdict = judge (data, size);

    for (const auto& [id, value] : after)
    {
        if (verdict == Verdict::refused && value != before.at (id))
        {
            failure << "rejected blob changed " << id << " from " << before.at (id) << " to " << value;
            return failure.str();
        }

        if (! isLegal (processor.parameters.getParameterRange (id), value))
        {
            failure << id << " took the illegal value " << value;
            return failure.str();
        }
    }

    const auto saved = saveState (processor);

    if (judge (saved.getData(), saved.getSize()) != Verdict::accepted)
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
