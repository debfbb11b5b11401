// Replays the committed fuzz corpus of the configuration reader through the
// same checks the fuzz target makes: no crash, and for every accepted input
// the text/parsed-value agreement and the write/read round trip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../fuzz/config_reader_check.h"

namespace tf {
namespace {

TEST(FuzzCorpusTest, ConfigReaderCorpusKeepsItsProperties) {
  const std::filesystem::path corpus = std::filesystem::path(TIDYFRAME_SOURCE_DIR) / "fuzz" / "corpus" / "config";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::check_config_reader(input), "") << entry.path();
    ++files;
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace tf
