// Choosing the profile folder from TIDYFRAME_PROFILE_DIR or the user's data
// folder.
#include <gtest/gtest.h>

#include "desktop/profile_location.h"

namespace tf {
namespace {

// A set variable is kept exactly as given, with no normalizing of "..", and marks the profile as
// isolated.
TEST(ProfileLocation, VariableIsTakenAsGivenAndIsolates) {
  Result<ProfileLocation> set = resolve_profile_location(std::string("/tmp/p/../q"), "/home/u/.local/share",
                                                         "com.brenlox.tidyframe");
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(set->path, "/tmp/p/../q");
  EXPECT_TRUE(set->isolated);

  // Unset: the data folder joined with the application id, and not isolated.
  Result<ProfileLocation> unset =
      resolve_profile_location(std::nullopt, "/home/u/.local/share", "com.brenlox.tidyframe");
  ASSERT_TRUE(unset.ok());
  EXPECT_EQ(unset->path, "/home/u/.local/share/com.brenlox.tidyframe");
  EXPECT_FALSE(unset->isolated);
}

TEST(ProfileLocation, EmptyOrRelativeValuesAreRefused) {
  // Empty, plain relative, dot-relative and tilde paths all count as not absolute; the tilde is
  // not expanded.
  for (const char* value : {"", "profile", "./profile", "~/profile"}) {
    Result<ProfileLocation> location =
        resolve_profile_location(std::string(value), "/home/u/.local/share", "com.brenlox.tidyframe");
    ASSERT_FALSE(location.ok()) << value;
    EXPECT_EQ(location.error().full_text(), "The profile directory must be absolute.");
  }
}

}  // namespace
}  // namespace tf
