#include "PluginProcessor.h"
#include "ProcessingStateBlob.h"
#include "XmlTextCheck.h"
#include "../support/StateBlobText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace
{
const char* const idsInStoredOrder[] = {
    "bass", "compGain", "compRatio", "compThreshold", "compressorOn", "distGain", "distortionOn",
    "downTuneOn", "drive", "eqOn", "gateGain", "gateOn", "gateRelease", "gateThreshold",
    "lowMid", "middle", "mix", "output", "treble", "tunerOn",
};

juce::MemoryBlock saveState (TamselAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void loadState (TamselAudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

juce::String xmlTextOf (const juce::MemoryBlock& blob)
{
    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) blob.getSize() - 9);
}

juce::MemoryBlock wrapBytes (std::string_view text, juce::uint32 magic = tamsel::test::stateBlobMagic, std::optional<int> lengthField = {})
{
    const auto blob = tamsel::test::frameStateBlob (text, magic, lengthField);
    return { blob.data(), blob.size() };
}

juce::MemoryBlock wrap (const juce::String& xml, juce::uint32 magic = tamsel::test::stateBlobMagic, std::optional<int> lengthField = {})
{
    return wrapBytes (xml.toStdString(), magic, lengthField);
}

juce::String document (const juce::String& body, const juce::String& root = "PARAMETERS")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + body + "</" + root + ">";
}

// The same document as raw bytes, for text that a juce::String would not carry unchanged.
std::string documentBytes (std::string_view body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>" + std::string (body) + "</PARAMETERS>";
}

std::string repeated (std::string_view piece, int times)
{
    std::string text;
    text.reserve (piece.size() * (size_t) times);

    for (int i = 0; i < times; ++i)
        text += piece;

    return text;
}

std::map<juce::String, float> rawValues (TamselAudioProcessor& processor)
{
    std::map<juce::String, float> values;

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            values[ranged->paramID] = processor.parameters.getRawParameterValue (ranged->paramID)->load();

    return values;
}

class ProcessingState : public ::testing::Test
{
protected:
    TamselAudioProcessor processor;

    float raw (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    void setRaw (const char* id, float value)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }
};
} // namespace

TEST_F (ProcessingState, FreshBlobHasTheWrapperAndParametersInIdOrder)
{
    const auto blob = saveState (processor);
    const auto* bytes = static_cast<const juce::uint8*> (blob.getData());

    ASSERT_GT (blob.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    EXPECT_EQ ((size_t) juce::ByteOrder::littleEndianInt (bytes + 4), blob.getSize() - 9);
    EXPECT_EQ (bytes[blob.getSize() - 1], 0);

    const auto text = xmlTextOf (blob);
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"bass\" value=\"0.0\"/>"
                                  "<PARAM id=\"compGain\" value=\"2.0\"/>"))
        << text;
    EXPECT_TRUE (text.endsWith ("<PARAM id=\"tunerOn\" value=\"0.0\"/></PARAMETERS>")) << text;
    EXPECT_FALSE (text.containsAnyOf ("\r\n\t"));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getNumAttributes(), 0);
    ASSERT_EQ (xml->getNumChildElements(), (int) std::size (idsInStoredOrder));

    int index = 0;
    for (auto* element : xml->getChildIterator())
    {
        const auto* id = idsInStoredOrder[index++];
        EXPECT_EQ (element->getTagName(), "PARAM");
        EXPECT_EQ (element->getAttributeName (0), "id");
        EXPECT_EQ (element->getAttributeName (1), "value");
        EXPECT_EQ (element->getStringAttribute ("id"), id);
        EXPECT_NEAR (element->getDoubleAttribute ("value"), raw (id), 1.0e-5) << id;
    }
}

TEST_F (ProcessingState, ValuesAreWrittenInPlainUnits)
{
    setRaw ("gateThreshold", -42.5f);
    setRaw ("gateRelease", 333.0f);
    setRaw ("mix", 70.0f);
    setRaw ("downTuneOn", 1.0f);

    const auto text = xmlTextOf (saveState (processor));

    EXPECT_TRUE (text.contains ("<PARAM id=\"gateThreshold\" value=\"-42.5\"/>")) << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"gateRelease\" value=\"333.0\"/>")) << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"mix\" value=\"70.0\"/>")) << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"downTuneOn\" value=\"1.0\"/>")) << text;
}

TEST_F (ProcessingState, RoundTripChangesNothing)
{
    setRaw ("drive", 7.3f);
    setRaw ("eqOn", 0.0f);
    setRaw ("compRatio", 4.4f);

    const auto before = rawValues (processor);
    const auto blob = saveState (processor);

    TamselAudioProcessor other;
    loadState (other, blob);
    EXPECT_EQ (rawValues (other), before);

    loadState (processor, blob);
    EXPECT_EQ (rawValues (processor), before);
    EXPECT_EQ (saveState (processor), blob);
}

TEST_F (ProcessingState, UnusableBlobsChangeNothing)
{
    const auto valid = document ("<PARAM id=\"drive\" value=\"20.0\"/>");

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };

    juce::MemoryBlock eightBytes (wrap (valid).getData(), 8);
    auto truncatedDocument = wrap (valid);
    truncatedDocument.setSize (truncatedDocument.getSize() - 20);

    // A lead byte of a two-byte sequence with nothing after it.
    auto invalidUtf8 = wrap (document ("<PARAM id=\"drive\" value=\"20.0#\"/>"));
    auto* invalidBytes = static_cast<char*> (invalidUtf8.getData());
    *std::find (invalidBytes + 8, invalidBytes + invalidUtf8.getSize(), '#') = (char) 0xc3;

    const Case cases[] = {
        { "empty", {} },
        { "eight bytes", eightBytes },
        { "wrong magic", wrap (valid, 0x21324357) },
        { "length zero", wrap (valid, tamsel::test::stateBlobMagic, 0) },
        { "negative length", wrap (valid, tamsel::test::stateBlobMagic, -5) },
        { "length cuts the document short", wrap (valid, tamsel::test::stateBlobMagic, 30) },
        { "data cut short", truncatedDocument },
        { "broken XML", wrap ("<?xml version=\"1.0\"?> <PARAMETERS><PARAM id=\"drive\" value=\"20.0\"></PARAMETERS>") },
        { "not XML", wrap ("drive = 20") },
        { "another root", wrap (document ("<PARAM id=\"drive\" value=\"20.0\"/>", "OtherPluginState")) },
        // The XML reader would never return from this one.
        { "processing instruction followed by text", wrap (document ("<?note?>x<PARAM id=\"drive\" value=\"20.0\"/>")) },
        { "invalid UTF-8", invalidUtf8 },
        { "repeated attribute", wrap (document ("<PARAM id=\"drive\" value=\"loud\" value=\"20.0\"/>")) },
        { "processing instruction without declaration", wrap ("<PARAMETERS> <?note?>x<PARAM id=\"drive\" value=\"20.0\"/></PARAMETERS>") },

        // The reader recurses once per level: these would exhaust the stack.
        { "350 KB of nested elements", wrapBytes (documentBytes (repeated ("<PARAM>", 50000))) },
        { "nested elements within the size cap", wrapBytes (documentBytes ("<PARAM id=\"drive\" value=\"20.0\"/>" + repeated ("<a>", 20000))) },
        { "an element inside a PARAM", wrap (document ("<PARAM id=\"drive\" value=\"20.0\"><a/></PARAM>")) },
        { "text that outgrows the size cap when written back", wrap (document ("<PARAM id=\"drive\" value=\"20.0\"/><NOTE text='" + juce::String::repeatedString ("\"", 15000) + "'/>")) },
        { "larger than the size cap", wrap (document ("<PARAM id=\"drive\" value=\"20.0\"/>" + juce::String::repeatedString (" ", tamsel::stateblob::maxBlobBytes))) },

        // Markup that the reader finds where a scan of the text would not.
        { "overlong '<' opening elements", wrapBytes (documentBytes ("<PARAM id=\"drive\" value=\"20.0\">\xc0\xbc" "a>\xc0\xbc" "a/></a></PARAM>")) },
        { "unknown entity holding markup", wrap (document ("&<PARAM id=\"drive\" value=\"20.0\"/>;")) },
        { "unknown entity swallowing a quote", wrap (document ("<PARAM id=\"drive\" value=\"&x\"/><PARAM id=\"mix\" value=\";20.0\"/>")) },
        // The reader steps over the end of the text here.
        { "hex character reference cut off by the end", wrap ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"drive\" value=\"20.0\"/>&#x4") },
        { "unknown entity ending in a hex reference", wrap (document ("<PARAM id=\"drive\" value=\"20.0\"/>&<a>&#x;")) },
        { "length field ending inside a hex reference", wrap (document ("<PARAM id=\"drive\" value=\"20.0\"/><NOTE text=\"&#x41;\"/>"), tamsel::test::stateBlobMagic, 99) },
        { "character reference that skips a character", wrap (document ("<PARAM id=\"drive\" value=\"20.0\"/>&#x<a><a><a>;")) },
        // The reader expands this entity into itself until the stack is gone.
        { "document type with a self-referencing entity",
          wrap ("<?xml version=\"1.0\"?> <!DOCTYPE PARAMETERS [<!ENTITY a \"X&a;\">]><PARAMETERS><PARAM id=\"drive\" value=\"20.0\"/>&a;</PARAMETERS>") },

        // References to what is not a character are not XML.
        { "character reference to a surrogate", wrap (document ("<PARAM id=\"drive\" value=\"20.0\"/><NOTE text=\"&#xD800;\"/>")) },
        { "character reference above U+10FFFF", wrap (document ("<PARAM id=\"drive\" value=\"20.0\"/><NOTE text=\"&#1114112;\"/>")) },
        { "character reference to zero", wrap (document ("<PARAM id=\"drive\" value=\"20.0\"/><NOTE text=\"&#0;\"/>")) },
    };

    setRaw ("drive", 7.3f);
    loadState (processor, wrap (document ("<PARAM id=\"drive\" value=\"7.3\"/><NOTE text=\"kept\"/>", "parameters")));
    const auto before = rawValues (processor);
    const auto savedBefore = saveState (processor);

    for (const auto& c : cases)
    {
        EXPECT_FALSE (tamsel::stateblob::restore (processor.parameters, c.blob.getData(), (int) c.blob.getSize())) << c.name;
        loadState (processor, c.blob);
        EXPECT_EQ (rawValues (processor), before) << c.name;
        EXPECT_EQ (saveState (processor), savedBefore) << c.name;
    }
}

TEST_F (ProcessingState, DocumentsWithinTheFormatAreRestored)
{
    const auto drive = juce::String ("<PARAM id=\"drive\" value=\"20.0\"/>");
    const auto padding = [&drive] (int blobSize)
    {
        return juce::String::repeatedString (" ", blobSize - (int) wrap (document (drive)).getSize());
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
    };

    const Case cases[] = {
        { "exactly the size cap", wrap (document (drive + padding (tamsel::stateblob::maxBlobBytes))) },
        { "markup inside a comment", wrap (document ("<!-- <a><a><a> -->" + drive)) },
        { "markup inside CDATA", wrap (document ("<![CDATA[<a><a><a>]]>" + drive)) },
        { "markup inside an attribute value", wrap (document ("<NOTE text=\"<a><a><a>\"/>" + drive)) },
        { "escaped markup in text", wrap (document ("&lt;a&gt;&lt;a&gt;&#60;a&#x3E;" + drive)) },
        { "elements after the root end", wrap (document (drive) + "<a><a><a><a>") },
        { "no declaration, single quotes", wrap ("<PARAMETERS><PARAM id='drive' value='20.0'/></PARAMETERS>") },
        { "comments before the root", wrap ("<?xml version=\"1.0\"?>\n<!-- saved -->\n<PARAMETERS>" + drive + "</PARAMETERS>") },
    };

    for (const auto& c : cases)
    {
        TamselAudioProcessor fresh;
        EXPECT_TRUE (tamsel::stateblob::restore (fresh.parameters, c.blob.getData(), (int) c.blob.getSize())) << c.name;
        EXPECT_EQ (fresh.parameters.getRawParameterValue ("drive")->load(), 20.0f) << c.name;
    }
}

// Known byte sequences, judged by the processor's check and by the C library's decoder, and
// carried in a state blob.
TEST_F (ProcessingState, TextMustBeWellFormedUtf8)
{
    struct Case
    {
        const char* name;
        std::string_view bytes;
        bool wellFormed;
    };

    const Case cases[] = {
        { "ASCII", "PARAMETERS", true },
        { "U+0080", "\xc2\x80", true },
        { "U+07FF", "\xdf\xbf", true },
        { "U+0800", "\xe0\xa0\x80", true },
        { "U+D7FF", "\xed\x9f\xbf", true },
        { "U+E000", "\xee\x80\x80", true },
        { "U+FFFD", "\xef\xbf\xbd", true },
        { "U+10000", "\xf0\x90\x80\x80", true },
        { "U+1F3B8", "\xf0\x9f\x8e\xb8", true },
        { "U+10FFFF", "\xf4\x8f\xbf\xbf", true },

        { "overlong '<' in two bytes", "\xc0\xbc", false },
        { "overlong U+007F in two bytes", "\xc1\xbf", false },
        { "overlong '<' in three bytes", "\xe0\x80\xbc", false },
        { "overlong U+07FF in three bytes", "\xe0\x9f\xbf", false },
        { "overlong '<' in four bytes", "\xf0\x80\x80\xbc", false },
        { "overlong U+FFFF in four bytes", "\xf0\x8f\xbf\xbf", false },
        { "surrogate U+D800", "\xed\xa0\x80", false },
        { "surrogate U+DFFF", "\xed\xbf\xbf", false },
        { "U+110000", "\xf4\x90\x80\x80", false },
        { "lead byte F5", "\xf5\x80\x80\x80", false },
        { "lead byte F6", "\xf6\x80\x80\x80", false },
        { "lead byte F7", "\xf7\xbf\xbf\xbf", false },
        { "lead byte F8, five bytes", "\xf8\x88\x80\x80\x80", false },
        { "lead byte FC, six bytes", "\xfc\x84\x80\x80\x80\x80", false },
        { "byte FE", "\xfe", false },
        { "byte FF", "\xff", false },
        { "continuation byte alone", "\x80", false },
        { "two-byte sequence cut short", "\xc3", false },
        { "three-byte sequence cut short", "\xe2\x82", false },
        { "four-byte sequence cut short", "\xf0\x9f\x8e", false },
        { "lead byte before ASCII", "\xc3" "A", false },
        { "continuation byte too many", "\xc3\xa9\xa9", false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (tamsel::xmltext::isWellFormedUtf8 (c.bytes), c.wellFormed) << c.name;
        EXPECT_EQ (tamsel::test::decodesAsUnicode (c.bytes), c.wellFormed) << c.name << " (C library)";

        const auto blob = wrapBytes (documentBytes ("<PARAM id=\"drive\" value=\"20.0\"/><NOTE text=\"" + std::string (c.bytes) + "\"/>"));
        TamselAudioProcessor fresh;
        EXPECT_EQ (tamsel::stateblob::restore (fresh.parameters, blob.getData(), (int) blob.getSize()), c.wellFormed) << c.name;
        EXPECT_EQ (fresh.parameters.getRawParameterValue ("drive")->load(), c.wellFormed ? 20.0f : 5.0f) << c.name;
    }
}

// The largest state that a restore takes grows, escaped and completed, up to the size cap
// when written back; what is written must restore again, and unchanged.
TEST_F (ProcessingState, StateWrittenBackNearTheSizeCapRestores)
{
    const auto blobWithQuotes = [] (int quotes)
    {
        return wrap (document ("<PARAM id=\"drive\" value=\"20.0\"/><NOTE text='" + juce::String::repeatedString ("\"", quotes) + "'/>"));
    };

    int quotes = tamsel::stateblob::maxBlobBytes / 6;

    while (quotes > 0 && ! tamsel::stateblob::restore (processor.parameters, blobWithQuotes (quotes).getData(), (int) blobWithQuotes (quotes).getSize()))
        --quotes;

    const auto saved = saveState (processor);
    EXPECT_GT (saved.getSize(), (size_t) tamsel::stateblob::maxBlobBytes - 1024);
    EXPECT_LE (saved.getSize(), (size_t) tamsel::stateblob::maxBlobBytes);

    TamselAudioProcessor fresh;
    ASSERT_TRUE (tamsel::stateblob::restore (fresh.parameters, saved.getData(), (int) saved.getSize()));
    EXPECT_EQ (fresh.parameters.getRawParameterValue ("drive")->load(), 20.0f);
    EXPECT_EQ (saveState (fresh), saved);
}

// Text kept from a restored blob is written again by every save; that save must restore.
TEST_F (ProcessingState, KeptTextSurvivesEverySave)
{
    for (const auto* text : { "caf\xc3\xa9", "&#x1F3B8;", "&#x10FFFF;", "&#1;", "&lt;a&gt; &amp; &quot;", "\xef\xbf\xbf" })
    {
        const auto blob = wrapBytes (documentBytes (std::string ("<PARAM id=\"drive\" value=\"20.0\"/><NOTE text=\"") + text + "\"/>"));
        ASSERT_TRUE (tamsel::stateblob::restore (processor.parameters, blob.getData(), (int) blob.getSize())) << text;

        const auto saved = saveState (processor);
        TamselAudioProcessor fresh;
        EXPECT_TRUE (tamsel::stateblob::restore (fresh.parameters, saved.getData(), (int) saved.getSize())) << text;
        EXPECT_EQ (saveState (fresh), saved) << text;
    }
}

TEST_F (ProcessingState, RestoreRules)
{
    struct Case
    {
        const char* name;
        juce::String body;
        const char* id;
        float expected;
    };

    const Case cases[] = {
        { "value clamps to the range", "<PARAM id=\"gateThreshold\" value=\"-200\"/>", "gateThreshold", -80.0f },
        { "value snaps to the step", "<PARAM id=\"drive\" value=\"7.26\"/>", "drive", 7.3f },
        { "switch above one half is on", "<PARAM id=\"tunerOn\" value=\"0.7\"/>", "tunerOn", 1.0f },
        { "text that is not a number counts as 0", "<PARAM id=\"gateThreshold\" value=\"loud\"/>", "gateThreshold", -10.0f },
        { "missing value gives the default", "<PARAM id=\"drive\"/>", "drive", 5.0f },
        { "later duplicate wins", "<PARAM id=\"mix\" value=\"10\"/><PARAM id=\"mix\" value=\"60\"/>", "mix", 60.0f },
        { "element name plays no part", "<KNOB id=\"output\" value=\"-6\"/>", "output", -6.0f },
        { "ids are case-sensitive", "<PARAM id=\"DRIVE\" value=\"20\"/>", "drive", 5.0f },
        { "a parameter the blob lacks takes its default", "<PARAM id=\"mix\" value=\"60\"/>", "drive", 5.0f },
    };

    for (const auto& c : cases)
    {
        TamselAudioProcessor fresh;
        auto* drive = fresh.parameters.getParameter ("drive");
        drive->setValueNotifyingHost (drive->convertTo0to1 (9.9f));

        loadState (fresh, wrap (document (c.body)));
        EXPECT_NEAR (fresh.parameters.getRawParameterValue (c.id)->load(), c.expected, 1.0e-4f) << c.name;
    }
}

TEST_F (ProcessingState, RestoredTreeIsKeptAndWrittenBack)
{
    setRaw ("drive", 9.9f);
    loadState (processor, wrap (document ("<PARAM id=\"mix\" value=\"60.0\"/><PARAM id=\"legacyKnob\" value=\"3.0\"/>",
                                          "parameters")));

    EXPECT_EQ (raw ("mix"), 60.0f);
    EXPECT_EQ (raw ("drive"), 5.0f);

    const auto saved = saveState (processor);
    const auto text = xmlTextOf (saved);

    // Root name as restored, the blob's order first, an unknown element kept, then the
    // parameters it lacked, in id order, each with the value it now has.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <parameters>"
                                  "<PARAM id=\"mix\" value=\"60.0\"/><PARAM id=\"legacyKnob\" value=\"3.0\"/>"
                                  "<PARAM id=\"bass\""))
        << text;
    EXPECT_TRUE (text.contains ("<PARAM id=\"drive\" value=\"5.0\"/>")) << text;
    EXPECT_TRUE (text.endsWith ("</parameters>")) << text;

    // What is saved after a partial restore brings back exactly the same values.
    TamselAudioProcessor other;
    auto* drive = other.parameters.getParameter ("drive");
    drive->setValueNotifyingHost (drive->convertTo0to1 (20.0f));
    loadState (other, saved);
    EXPECT_EQ (rawValues (other), rawValues (processor));
}

TEST_F (ProcessingState, ValueThatIsNotANumberNeverReachesAParameter)
{
    for (const auto* text : { "nan", "NaN", "-nan", "inf", "-inf", "1e999" })
    {
        TamselAudioProcessor fresh;
        const auto blob = wrap (document (juce::String ("<PARAM id=\"compRatio\" value=\"") + text + "\"/>"
                                          "<PARAM id=\"output\" value=\"" + text + "\"/>"));
        loadState (fresh, blob);

        for (const auto& [id, value] : rawValues (fresh))
        {
            const auto& range = fresh.parameters.getParameterRange (id);
            EXPECT_TRUE (std::isfinite (value)) << text << " " << id;
            EXPECT_GE (value, range.start) << text << " " << id;
            EXPECT_LE (value, range.end) << text << " " << id;
        }
    }
}

TEST_F (ProcessingState, DamagedBlobsNeverCorruptParameters)
{
    setRaw ("drive", 7.3f);
    setRaw ("gateOn", 0.0f);
    const auto valid = saveState (processor);
    const auto reference = rawValues (processor);

    std::mt19937 random (20261217);
    const auto pick = [&random] (size_t n) { return std::uniform_int_distribution<size_t> (0, n - 1) (random); };

    for (int trial = 0; trial < 3000; ++trial)
    {
        juce::MemoryBlock damaged (valid);

        switch (trial % 3)
        {
            case 0: damaged.setSize (pick (valid.getSize())); break;
            case 1:
                for (int flips = 1 + (int) pick (4); --flips >= 0;)
                    static_cast<juce::uint8*> (damaged.getData())[pick (damaged.getSize())] ^= (juce::uint8) (1u << pick (8));
                break;
            default:
                for (size_t i = 8 + pick (valid.getSize() - 8); i < damaged.getSize(); ++i)
                    static_cast<juce::uint8*> (damaged.getData())[i] = (juce::uint8) pick (256);
                break;
        }

        TamselAudioProcessor target;
        loadState (target, valid);
        ASSERT_EQ (rawValues (target), reference);

        loadState (target, damaged);

        // Invalid UTF-8 is refused before parsing (the XML reader would read past its end).
        const bool validText = tamsel::test::decodesAsUnicode (tamsel::test::stateBlobText (damaged.getData(), damaged.getSize()));

        const auto xml = validText ? juce::AudioProcessor::getXmlFromBinary (damaged.getData(), (int) damaged.getSize()) : nullptr;
        const bool wellFormed = xml != nullptr && xml->hasTagName ("PARAMETERS");

        for (const auto& [id, value] : rawValues (target))
        {
            if (! wellFormed)
            {
                ASSERT_EQ (value, reference.at (id)) << "trial " << trial << " " << id;
                continue;
            }

            // Set from a well-formed document: a legal value of the parameter.
            const auto& range = target.parameters.getParameterRange (id);
            ASSERT_TRUE (std::isfinite (value)) << "trial " << trial << " " << id;
            ASSERT_GE (value, range.start) << "trial " << trial << " " << id;
            ASSERT_LE (value, range.end) << "trial " << trial << " " << id;
            ASSERT_NEAR (range.snapToLegalValue (value), value, 1.0e-4f) << "trial " << trial << " " << id;
        }

        // Whatever came in, the state written afterwards parses again.
        const auto saved = saveState (target);
        ASSERT_NE (juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()), nullptr) << trial;
    }
}
