// Sending a file to the desktop's trash (the freedesktop.org Trash, through
// GIO), from where the user can restore it. Nothing is ever deleted
// permanently: when the trash cannot take the file, the call fails and the
// file stays where it was.
#pragma once

#include <functional>
#include <string_view>

#include "platform/error.h"

namespace tf {

// Moves the file at `path` to the trash with g_file_trash. Files on the
// home file system go to $XDG_DATA_HOME/Trash, others to the trash folder
// at the top of their own file system where GIO allows one. On failure the
// error's sentence is GIO's message, in the C locale whatever the process
// locale is (messages stay stable and independent of the user's language).
Status trash_file(std::string_view path);

// --- Test seam ----------------------------------------------------------

// Stands in for the trash for the lifetime of the object, so that tests of
// the code above this layer never reach the user's real trash (GIO fixes the
// home trash folder at its first use in a process). Installed only by
// tests, while no file operation runs.
class ScopedTrashReplacement {
 public:
  explicit ScopedTrashReplacement(std::function<Status(std::string_view path)> trash);
  ~ScopedTrashReplacement();
  ScopedTrashReplacement(const ScopedTrashReplacement&) = delete;
  ScopedTrashReplacement& operator=(const ScopedTrashReplacement&) = delete;

 private:
  std::function<Status(std::string_view)> previous_;
};

}  // namespace tf
