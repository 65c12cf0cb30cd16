// Runs the committed seed corpus through the fuzz target's check in the ordinary build,
// so the corpus is exercised on every compiler, not only where libFuzzer exists.
#include "StateRestoreCheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> seedNames()
{
    std::vector<std::string> names;

    for (const auto& entry : std::filesystem::directory_iterator (TAMSEL_FUZZ_CORPUS_DIR))
        if (entry.is_regular_file())
            names.push_back (entry.path().filename().string());

    std::sort (names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> readSeed (const std::string& name)
{
    std::ifstream in (std::filesystem::path (TAMSEL_FUZZ_CORPUS_DIR) / name, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

class StateSeed : public ::testing::TestWithParam<std::string>
{
};
} // namespace

TEST (StateCorpus, HoldsTheSeeds)
{
    // Guards against a moved folder passing with nothing to replay.
    EXPECT_GE (seedNames().size(), 10u) << TAMSEL_FUZZ_CORPUS_DIR;
}

TEST_P (StateSeed, PassesTheRestoreCheck)
{
    const auto seed = readSeed (GetParam());
    EXPECT_EQ (tamsel::fuzz::checkStateRestore (seed.data(), seed.size()), "");
}

INSTANTIATE_TEST_SUITE_P (Corpus, StateSeed, ::testing::ValuesIn (seedNames()),
                          [] (const ::testing::TestParamInfo<std::string>& info)
                          {
                              auto name = info.param;
                              std::replace_if (name.begin(), name.end(), [] (char c) { return ! std::isalnum ((unsigned char) c); }, '_');
                              return name;
                          });
