// The write loop: interruptions and partial writes go on, a failure or a
// write of nothing stops it with an errno.
#include "platform/write_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace tf {
namespace {

// What each call of the stand-in write does in turn: a count of bytes to
// take (at most what is left), or -errno.
std::vector<long> script;
std::size_t next_call = 0;
std::string written;

ssize_t scripted_write(int, const void* buffer, std::size_t size) {
  const long step = next_call < script.size() ? script[next_call] : static_cast<long>(size);
  ++next_call;
  if (step < 0) {
    errno = static_cast<int>(-step);
    return -1;
  }
  const std::size_t taken = std::min(size, static_cast<std::size_t>(step));
  written.append(static_cast<const char*>(buffer), taken);
  return static_cast<ssize_t>(taken);
}

TEST(WriteAll, GoesOnAfterInterruptionsAndPartialWritesAndStopsAtAFailure) {
  struct Case {
    const char* name;
    std::vector<long> script;
    int result;
    std::string written;
  };
  const Case cases[] = {
      {"whole", {}, 0, "abcdef"},
      {"partial writes", {2, 1, 3}, 0, "abcdef"},
      {"interrupted", {-EINTR, 4, -EINTR}, 0, "abcdef"},
      {"failure", {2, -ENOSPC}, ENOSPC, "ab"},
      {"nothing written", {3, 0}, EIO, "abc"},
  };
  for (const Case& c : cases) {
    script = c.script;
    next_call = 0;
    written.clear();
    EXPECT_EQ(write_all(scripted_write, 7, "abcdef"), c.result) << c.name;
    EXPECT_EQ(written, c.written) << c.name;
  }
  script = {-EIO};
  next_call = 0;
  EXPECT_EQ(write_all(scripted_write, 7, ""), 0) << "nothing to write: no call";
  EXPECT_EQ(next_call, 0u);
}

}  // namespace
}  // namespace tf
