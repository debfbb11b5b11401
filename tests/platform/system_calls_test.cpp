// The system-call table: the real table is in force by default, and a test
// table sees every call made through it and can fail any of them.
#include "platform/system_calls.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "support/call_hooks.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using namespace tf::testing;

TEST(SystemCallsTest, HookSeesCallsAndFailsThemWithoutMakingThem) {
  TempFolder folder;
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(&sys(), &real_system_calls());
  std::vector<Call> seen;
  {
    ScopedCallHook hook([&](const CallInfo& info) {
      seen.push_back(info.call);
      return info.call == Call::mkdirat ? EACCES : 0;
    });
    int fd = sys().open(folder.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(sys().mkdirat(fd, "made", 0700), -1);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(sys().close(fd), 0);
  }
  EXPECT_EQ(seen, (std::vector<Call>{Call::open, Call::mkdirat, Call::close}));
  EXPECT_EQ(&sys(), &real_system_calls());
  EXPECT_NE(::access((folder / "made").c_str(), F_OK), 0);  // refused calls are not made
}

}  // namespace
}  // namespace tf
