// Where the profile lives: TIDYFRAME_PROFILE_DIR when it is set (an isolated
// profile), otherwise the user's data folder joined with the identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tf {

inline constexpr std::string_view kProfileDirVariable = "TIDYFRAME_PROFILE_DIR";

struct ProfileLocation {
  std::string path;
  // The folder came from TIDYFRAME_PROFILE_DIR (set, whatever its value).
  bool isolated = false;
};

// `variable` is the value of TIDYFRAME_PROFILE_DIR (nullopt when unset),
// taken exactly as given; `user_data_dir` the user's data folder. A path
// that is not absolute fails with "The profile directory must be absolute.".
Result<ProfileLocation> resolve_profile_location(const std::optional<std::string>& variable,
                                                 const std::string& user_data_dir, std::string_view identifier);

// The same from this process's environment and g_get_user_data_dir().
Result<ProfileLocation> profile_location_from_environment(std::string_view identifier);

}  // namespace tf
