// Runs the committed seed corpus through the fuzz target's check in the ordinary build,
// so the corpus is exercised on every compiler, not only where libFuzzer exists.
#include "StateRestoreCheck.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
juce::Array<juce::File> corpusFiles()
{
    auto files = juce::File (TAMSEL_FUZZ_CORPUS_DIR).findChildFiles (juce::File::findFiles, false);
    files.sort();
    return files;
}
} // namespace

TEST (StateCorpusReplay, EverySeedPassesTheRestoreCheck)
{
    const auto files = corpusFiles();

    // Guards against a moved folder passing with nothing to replay.
    ASSERT_GE (files.size(), 10) << TAMSEL_FUZZ_CORPUS_DIR;

    for (const auto& file : files)
    {
        juce::MemoryBlock blob;
        ASSERT_TRUE (file.loadFileAsData (blob)) << file.getFullPathName();

        EXPECT_EQ (tamsel::fuzz::checkStateRestore (static_cast<const std::uint8_t*> (blob.getData()), blob.getSize()), "")
            << file.getFileName();
    }
}
