// Small settings files of the program's own (not users' files): reading one
// whole, replacing one through a temporary file in its folder, removing one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/error.h"

namespace tf {

// The whole file, or std::nullopt when it does not exist. A file larger
// than `max_bytes` fails with EFBIG. Errors are system errors (`os_error`).
Result<std::optional<std::string>> read_settings_file(const std::string& path, std::size_t max_bytes);

// Writes `contents` to a new temporary file beside `path` (mode 0644),
// flushes it and moves it over `path`, so readers see the old file or the
// new one, never a part. Replacing is intended: the file is the program's
// own. The temporary file is removed when a step fails.
Status replace_settings_file(const std::string& path, const std::string& contents);

// Removes the file; a file that does not exist counts as removed.
Status remove_settings_file(const std::string& path);

}  // namespace tf
