// Path keys, containment, the folder path rules and the portable file-name
// rule.
#include "model/path_rules.h"

#include <array>
#include <cerrno>
#include <optional>

#include "model/text.h"
#include "platform/path_parts.h"
#include "platform/paths.h"

namespace tf {
namespace {

std::string with_path(std::string_view sentence, std::string_view path) {
  // The path goes through lossy_utf8 so that file-system paths which are not UTF-8 can still
  // appear in messages.
  std::string text(sentence);
  text += lossy_utf8(path);
  return text;
}

// True when every character of the path is "/" (and there is at least one).
bool is_root(std::string_view path) {
  // "///" counts as a root; the empty path does not.
  return !path.empty() && path.find_first_not_of('/') == std::string_view::npos;
}

// Compared against the upper-cased stem, so "con.txt" and "Lpt1.log" are refused while "COM10"
// passes.
constexpr std::array<std::string_view, 22> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

constexpr std::string_view kReservedNameCharacters = "/\\:*?\"<>|";

bool is_portable_filename(std::string_view name) {
  // The length check comes first and guarantees at least one byte, so front() and back() below are
  // defined.
  if (!byte_length_within(name, 1, kMaxFileNameBytes)) return false;
  if (!is_valid_utf8(name)) return false;
  if (name.front() == '.') return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  std::size_t offset = 0;
  while (offset < name.size()) {
    // The dereference relies on the UTF-8 check above, so each step decodes a whole code point and
    // advances offset.
    const char32_t c = *next_code_point(name, offset);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
    // Only ASCII code points are looked up, so bytes inside multi-byte characters are never
    // mistaken for reserved ones.
    if (c < 0x80 && kReservedNameCharacters.find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  // With no "." find gives npos and the stem is the whole name.
  const std::string stem = to_upper(name.substr(0, name.find('.')));
  for (std::string_view device : kDeviceNames) {
    if (stem == device) return false;
  }
  return true;
}

}  // namespace

std::string path_key(std::string_view path) {
  // The key is built from the lossy text, so two differently ill-formed paths may share a key.
  const std::string text = lossy_utf8(path);
  std::string key;
  key.reserve(text.size());
  for (char c : text) {
    // A slash directly after a slash is dropped: "/a//b/" becomes "/a/b/" here, then "/a/b" after
    // the trailing trim.
    if (c == '/' && !key.empty() && key.back() == '/') continue;
    key.push_back(c);
  }
  while (!key.empty() && key.back() == '/') key.pop_back();
  return key;
}

bool is_inside(std::string_view inner, std::string_view outer) {
  return is_same_or_below(path_key(inner), path_key(outer));
}

bool same_or_inside(std::string_view inner, std::string_view outer, bool recursive) {
  // Equal keys count regardless of `recursive`, so a folder always claims its own level.
  if (path_key(inner) == path_key(outer)) return true;
  return recursive && is_inside(inner, outer);
}

Result<std::string> check_folder_path(std::string_view path) {
  if (!byte_length_within(path, 1, kMaxFolderPathBytes) ||
      path.find('\0') != std::string_view::npos) {
    return make_error("Folder paths must contain between 1 and 4,096 bytes.");
  }
  // front() is defined because step 1 guarantees a non-empty path.
  if (path.front() != '/' || has_dot_component(path)) {
    return make_error(with_path("Choose an absolute folder path without '.' or '..': ", path));
  }
  if (is_root(path)) {
    return make_error("A filesystem root cannot be a watched folder or destination.");
  }
  return std::string(path);
}

Result<std::string> resolve_folder(std::string_view path, bool must_exist) {
  Result<std::string> checked = check_folder_path(path);
  if (!checked) return checked;

  // A trailing "/" would make the kernel follow a link at the end; the entry
  // itself is examined. The path is not a root, so something remains.
  const std::string_view entry = path.substr(0, path.find_last_not_of('/') + 1);
  // Strips trailing slashes so the entry itself, not a link's target, is examined.
  Result<std::optional<FileStat>> status = read_entry_status_if_exists(entry);
  if (!status) return wrap_error(std::move(status).error(), with_path("Folder is unavailable: ", path));
  if (!status->has_value()) {
    // A missing entry allowed to be absent returns the path as written, not a canonical one.
    if (!must_exist) return checked;
    return make_error(with_path("Folder is unavailable: ", path), os_error_text(ENOENT));
  }
  // The entry's own type is read, so a symbolic link to a directory is refused here.
  if ((*status)->type() != EntryType::directory) {
    return make_error(with_path("Not a regular directory (links are not allowed): ", path));
  }

  Result<std::string> canonical = canonical_path(entry, CanonicalTarget::directory);
  if (!canonical) {
    return wrap_error(std::move(canonical).error(), with_path("Cannot resolve folder ", path));
  }
  // A real path that is not UTF-8 is refused because it could not be stored as configuration text.
  if (!is_valid_utf8(*canonical)) {
    return make_error(with_path("Cannot resolve folder ", path),
                      with_path("Its real path is not valid UTF-8: ", *canonical));
  }
  return std::move(canonical).value();
}

Status check_portable_filename(std::string_view name) {
  if (is_portable_filename(name)) return ok_status();
  return make_error(with_path("The rename result is not a portable, visible filename: ", name));
}

}  // namespace tf
