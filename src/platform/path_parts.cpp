// Parent, last component, components, join, containment and component-wise
// equality of paths.
#include "platform/path_parts.h"

namespace tf {

// Trailing slashes are cut first, then the last "/" before the final component is found, then the
// slashes before it are skipped: "/a//b/" trims to "/a//b", its last slash is at 3, the last
// non-slash before it is "a" at 1, giving "/a".
std::optional<std::string> parent_path(std::string_view path) {
  const std::size_t last = path.find_last_not_of('/');
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view trimmed = path.substr(0, last + 1);
  const std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  const std::size_t parent_end = trimmed.find_last_not_of('/', slash);
  // Only slashes precede the last component, as in "//b", so the parent is the root.
  if (parent_end == std::string_view::npos) return std::string("/");
  return std::string(trimmed.substr(0, parent_end + 1));
}

// The returned view points into `path`, so the caller's buffer must outlive it; "a/b/" gives "b".
std::optional<std::string_view> last_path_component(std::string_view path) {
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view trimmed = path.substr(0, end + 1);
  const std::size_t slash = trimmed.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

// A leading "/" yields an empty first piece, which is dropped, so "/a" and "a" both give {"a"};
// each view points into `path`.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (!component.empty() && component != ".") components.push_back(component);
    start = end + 1;
  }
  return components;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

bool is_same_or_below(std::string_view path, std::string_view folder) {
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// Unlike path_components, every piece between slashes is checked as it stands, so "a/./b" and
// "../x" are both true.
bool has_dot_component(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "." || component == "..") return true;
    start = end + 1;
  }
  return false;
}

// Absoluteness is compared separately because path_components drops the leading empty piece:
// without it "/a" and "a" would compare equal.
bool paths_equal(std::string_view a, std::string_view b) {
  const bool a_absolute = !a.empty() && a.front() == '/';
  const bool b_absolute = !b.empty() && b.front() == '/';
  return a_absolute == b_absolute && path_components(a) == path_components(b);
}

}  // namespace tf
