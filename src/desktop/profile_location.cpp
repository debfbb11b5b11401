// Choosing the profile folder.
#include "desktop/profile_location.h"

#include <glib.h>

#include <cstdlib>

namespace tf {

// A set variable is used exactly as given and marks the profile as isolated. Otherwise the
// identifier is joined to the user data folder with one slash, for example "/home/u/.local/share"
// and "app" give "/home/u/.local/share/app". Either way the result must be absolute; an empty user
// data folder yields the bare identifier and is refused.
Result<ProfileLocation> resolve_profile_location(const std::optional<std::string>& variable,
                                                 const std::string& user_data_dir, std::string_view identifier) {
  ProfileLocation location;
  if (variable.has_value()) {
    location.path = *variable;
    location.isolated = true;
  } else {
    location.path = user_data_dir;
    if (!location.path.empty() && location.path.back() != '/') location.path += '/';
    location.path += identifier;
  }
  if (location.path.empty() || location.path.front() != '/')
    return make_error("The profile directory must be absolute.");
  return location;
}

// A variable that is set but empty still counts as set, and then fails the absolute check.
Result<ProfileLocation> profile_location_from_environment(std::string_view identifier) {
  std::optional<std::string> variable;
  if (const char* value = std::getenv(std::string(kProfileDirVariable).c_str())) variable = value;
  return resolve_profile_location(variable, g_get_user_data_dir(), identifier);
}

}  // namespace tf
