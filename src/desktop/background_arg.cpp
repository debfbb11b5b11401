// The background switch test.
#include "desktop/background_arg.h"

#include <algorithm>

namespace tf {

std::vector<std::string> launch_arguments() { return {std::string(kBackgroundArg)}; }

// Every element is compared, the program path included; "--background=1" or any other variant does
// not count.
bool has_background_arg(std::span<const std::string> args) {
  return std::any_of(args.begin(), args.end(), [](const std::string& arg) { return arg == kBackgroundArg; });
}

}  // namespace tf
