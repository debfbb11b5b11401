// libFuzzer target for the lenient run-journal reader. Run by hand (see
// fuzz/README.md); the corpus it keeps is replayed by the store tests on
// every run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "journal_reader_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string problem = tf::fuzz::check_journal_reader(input);
  if (!problem.empty()) {
    std::fprintf(stderr, "property failed: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
