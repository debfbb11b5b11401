// The background switch: "--background" starts the program without showing
// its window; the login registration launches the program with it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tf {

inline constexpr std::string_view kBackgroundArg = "--background";

// The arguments the login registration stores: exactly ["--background"].
std::vector<std::string> launch_arguments();

// True when one of `args` (the full argument list, program path included)
// equals "--background" byte for byte.
bool has_background_arg(std::span<const std::string> args);

}  // namespace tf
