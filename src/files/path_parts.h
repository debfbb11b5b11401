// Lexical pieces of a path: its parent, joining a folder and a name, and
// component-wise equality. Nothing here reads the file system; paths are
// byte strings split at "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tf {

// The path without its last component and the slashes before it: "/a/b.txt"
// gives "/a", "/a.txt" gives "/", "a.txt" gives "". A path with no last
// component (empty, or slashes only) has no parent.
std::optional<std::string> parent_path(std::string_view path);

// `folder` and `name` joined by one "/" (none added when `folder` already
// ends in "/"; `name` alone when `folder` is empty).
std::string join_path(std::string_view folder, std::string_view name);

// True when a component of the path is "." or "..".
bool has_dot_component(std::string_view path);

// True when both paths are absolute or both relative and their components
// are equal, each compared byte for byte (letter case included). Empty
// components and "." components do not count, so "/a//b/" equals "/a/b"
// and "/a/./b" equals "/a/b", but "/a/B" does not equal "/a/b".
bool paths_equal(std::string_view a, std::string_view b);

}  // namespace tf
