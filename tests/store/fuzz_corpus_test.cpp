// Replays the committed fuzz corpus of the run-journal reader through the
// same checks the fuzz target makes: no crash, and for every accepted input
// the write/read round trip and well-formed fingerprint keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../fuzz/journal_reader_check.h"

namespace tf {
namespace {

TEST(FuzzCorpusTest, JournalReaderCorpusKeepsItsProperties) {
  const std::filesystem::path corpus = std::filesystem::path(TIDYFRAME_SOURCE_DIR) / "fuzz" / "corpus" / "journal";
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  int files = 0;
  int accepted = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(fuzz::check_journal_reader(input), "") << entry.path();
    if (read_run_progress(input).ok()) ++accepted;
    ++files;
  }
  EXPECT_GT(files, 0);
  EXPECT_GT(accepted, 0);  // the round trip is exercised, not only refusals
}

}  // namespace
}  // namespace tf
