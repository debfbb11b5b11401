// Lexical pieces of a path: its parent, its last component, its
// components, joining a folder and a name, containment and component-wise
// equality. Nothing here reads the file system or looks at text: paths are
// byte strings split at "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tf {

// The path without its last component and the slashes before it: "/a/b.txt"
// gives "/a", "/a.txt" gives "/", "a.txt" gives "". A path with no last
// component (empty, or slashes only) has no parent.
std::optional<std::string> parent_path(std::string_view path);

// The last component of a path: the text after the last "/" once trailing
// slashes are removed; nullopt when that is empty, "." or "..".
std::optional<std::string_view> last_path_component(std::string_view path);

// The components of a path in order, without empty ones and ".":
// "/a//./b/" gives {"a", "b"}. ".." is kept as it is.
std::vector<std::string_view> path_components(std::string_view path);

// `folder` and `name` joined by one "/" (none added when `folder` already
// ends in "/"; `name` alone when `folder` is empty).
std::string join_path(std::string_view folder, std::string_view name);

// True when `path` equals `folder` byte for byte, or begins with `folder`
// followed by "/": "/data/sub" lies below "/data", "/database" does not.
// Nothing is normalised; callers compare paths of one form (see path_key
// in model/path_rules.h for paths of any form).
bool is_same_or_below(std::string_view path, std::string_view folder);

// True when a component of the path is "." or "..".
bool has_dot_component(std::string_view path);

// True when both paths are absolute or both relative and their components
// are equal, each compared byte for byte (letter case included). Empty
// components and "." components do not count, so "/a//b/" equals "/a/b"
// and "/a/./b" equals "/a/b", but "/a/B" does not equal "/a/b".
bool paths_equal(std::string_view a, std::string_view b);

}  // namespace tf
