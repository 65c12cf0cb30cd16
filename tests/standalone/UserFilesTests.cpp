// What the standalone's per-user files must pass before the framework's readers see them.
#include "UserFiles.h"

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{
using tamsel::userfiles::maxSettingsFileBytes;

class UserFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("tamsel-user-files");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File write (const std::string& bytes) const
    {
        // The framework deletes a file that it is given nothing to write into.
        auto file = folder.getNonexistentChildFile ("file", ".settings", false);
        EXPECT_TRUE (bytes.empty() ? file.create().wasOk() : file.replaceWithData (bytes.data(), bytes.size()));
        return file;
    }

    // The file that the framework's properties file writes for one key, in the given form.
    std::string writtenByTheFramework (juce::PropertiesFile::StorageFormat format) const
    {
        const auto file = folder.getNonexistentChildFile ("written", ".settings", false);
        juce::PropertiesFile::Options options;
        options.storageFormat = format;

        juce::PropertiesFile settings (file, options);
        settings.setValue ("bassInput", 3);
        EXPECT_TRUE (settings.saveIfNeeded());
        return file.loadFileAsString().toStdString();
    }

    // bassInput as the framework reads it from an accepted file.
    static int storedBassInput (const juce::File& file)
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return juce::PropertiesFile (file, options).getIntValue ("bassInput", -1);
    }

    juce::File folder;
};

const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string document (const std::string& values)
{
    return declaration + "<PROPERTIES>" + values + "</PROPERTIES>\n";
}

// A document of exactly the given size, padded with blanks inside the root element.
std::string documentOfSize (std::size_t size)
{
    const auto value = std::string ("<VALUE name=\"bassInput\" val=\"2\"/>");
    auto text = document (value);
    return document (value + std::string (size - text.size(), ' '));
}

TEST_F (UserFiles, SettingsFileIsAcceptedAsTheApplicationWritesIt)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        int bassInput;
    };

    const Case cases[] = {
        { "written by the framework", writtenByTheFramework (juce::PropertiesFile::storeAsXML), 3 },
        { "on one line, without a declaration", "<PROPERTIES><VALUE name=\"bassInput\" val=\"1\"/></PROPERTIES>", 1 },
        { "other spacing and quotes", declaration + "\r\n<PROPERTIES >\r\n\t<VALUE  name = 'bassInput'\tval='2' />\r\n</PROPERTIES>", 2 },
        { "a second key with references", document ("<VALUE name=\"bassInput\" val=\"1\"/><VALUE name=\"other\" val=\"a &amp; &#x42;\"/>"), 1 },
        { "exactly the cap", documentOfSize (maxSettingsFileBytes), 2 },
    };

    for (const auto& c : cases)
    {
        const auto file = write (c.bytes);
        EXPECT_TRUE (tamsel::userfiles::isAcceptableSettingsFile (file)) << c.name;
        EXPECT_EQ (storedBassInput (file), c.bassInput) << c.name;
    }
}

TEST_F (UserFiles, SettingsFileIsRefusedInAnyOtherForm)
{
    const auto bassInput = std::string ("<VALUE name=\"bassInput\" val=\"1\"/>");

    const std::pair<const char*, std::string> cases[] = {
        { "one byte beyond the cap", documentOfSize (maxSettingsFileBytes + 1) },
        { "the framework's binary form", writtenByTheFramework (juce::PropertiesFile::storeAsBinary) },
        { "the framework's compressed form", writtenByTheFramework (juce::PropertiesFile::storeAsCompressedBinary) },
        { "an element inside a value", document ("<VALUE name=\"bassInput\"><a/></VALUE>") },
        { "a document type declaration", declaration + "<!DOCTYPE PROPERTIES [<!ENTITY one \"1\">]>"
                                           "<PROPERTIES><VALUE name=\"bassInput\" val=\"&one;\"/></PROPERTIES>" },
        { "an unknown entity", document ("<VALUE name=\"bassInput\" val=\"&one;\"/>") },
        { "malformed UTF-8", document ("<VALUE name=\"bassInput\" val=\"\xc0\xbc\"/>") },
        { "a zero byte, where the reader stops", document (bassInput + std::string (1, '\0')) },
        { "a processing instruction inside", document ("<?pi x?>" + bassInput) },
        { "empty", "" },
    };

    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE (tamsel::userfiles::isAcceptableSettingsFile (write (bytes))) << name;

    EXPECT_FALSE (tamsel::userfiles::isAcceptableSettingsFile (folder.getChildFile ("missing.settings")));
    EXPECT_FALSE (tamsel::userfiles::isAcceptableSettingsFile (folder));
}

TEST_F (UserFiles, ReadsNoMoreThanTheCap)
{
    constexpr std::size_t cap = 100;
    const auto atCap = std::string (cap, 'x');

    struct Case
    {
        const char* name;
        juce::File file;
        std::optional<std::string> content;
    };

    const Case cases[] = {
        { "empty", write (""), "" },
        { "exactly the cap", write (atCap), atCap },
        { "one byte beyond", write (atCap + "x"), std::nullopt },
        { "missing", folder.getChildFile ("missing"), std::nullopt },
        { "a folder", folder, std::nullopt },
        // Reports no size and never ends.
        { "an endless device", juce::File ("/dev/zero"), std::nullopt },
    };

    for (const auto& c : cases)
    {
        const auto data = tamsel::userfiles::readFileOfAtMost (c.file, cap);
        ASSERT_EQ (data.has_value(), c.content.has_value()) << c.name;

        if (data.has_value())
        {
            EXPECT_EQ (data->toString().toStdString(), *c.content) << c.name;
        }
    }
}
} // namespace
