// Scratch scenes for trash tests: a folder of files to trash, a home trash
// in a scratch HOME/XDG_DATA_HOME (never the user's own), and, for files on
// another file system, a fresh tmpfs mounted in this thread's own mount
// namespace (so no other process sees it and it goes with the process).
// Plus what the tests look at afterwards: where a file is, what every
// trash folder holds, and whether an information file lacks its file.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_stat.h"
#include "platform/trash.h"
#include "platform/unique_fd.h"
#include "support/temp_folder.h"

namespace tf::testing {

// An environment variable set (or, with nullopt, removed) for the lifetime
// of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Gives this thread a mount namespace of its own, whose mounts no other
// process sees, on the first call; false where that is not allowed. Mounts
// have other identifiers in the new namespace, so a test calls it before it
// opens the descriptors it trashes through.
inline bool private_mount_namespace() {
  static const bool isolated = ::unshare(CLONE_NEWNS) == 0 &&
                               ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return isolated;
}

// A fresh tmpfs at `where` (an existing folder), in this thread's own mount
// namespace. Needs the right to mount (root here); ok() is false where it
// is missing.
class PrivateMount {
 public:
  explicit PrivateMount(std::string where) : where_(std::move(where)) {
    mounted_ = private_mount_namespace() &&
               ::mount("tidyframe-test", where_.c_str(), "tmpfs", 0, "mode=0755") == 0;
  }
  ~PrivateMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  PrivateMount(const PrivateMount&) = delete;
  PrivateMount& operator=(const PrivateMount&) = delete;

  bool ok() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

// A file in the version it has: what the trash is given as the approved
// file.
using Identity = ApprovedFile;

inline std::optional<Identity> identity_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return approved_file_of(file_stat_from(st));
}

// The names in a folder (not "." and ".."), sorted; empty when it cannot be
// read.
inline std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return names;
  while (struct dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

enum class Where {
  home,         // the files share the home trash's file system
  other_mount,  // the files are on a tmpfs of their own, whose top folder's name has a space
};

// One entry of a trash folder.
struct TrashedFile {
  std::string folder;  // the trash folder
  std::string name;    // its name in files/
  std::optional<std::string> info;  // the text of info/NAME.trashinfo
};

class TrashScene {
 public:
  explicit TrashScene(Where where)
      : where_(where),
        home_env_("HOME", scratch_ / "home"),
        data_env_("XDG_DATA_HOME", scratch_ / "home/data") {
    if (!scratch_.ok() || ::mkdir((scratch_ / "home").c_str(), 0700) != 0) return;
    std::string base = scratch_.path();
    if (where == Where::other_mount) {
      top_ = scratch_ / "top dir";
      if (::mkdir(top_.c_str(), 0755) != 0) return;
      mount_.emplace(top_);
      if (!mount_->ok()) {
        skip_reason_ = "cannot mount a private tmpfs here (needs root)";
        return;
      }
      base = top_;
    }
    source_ = base + "/src";
    if (::mkdir(source_.c_str(), 0755) != 0) return;
    folder_ = UniqueFd(::open(source_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ready_ = folder_.valid();
  }

  bool ok() const { return ready_; }
  // Why the scene could not be made where the machine lacks something.
  const std::string& skip_reason() const { return skip_reason_; }

  const std::string& scratch() const { return scratch_.path(); }
  // The folder holding the files to trash, and its descriptor.
  const std::string& source() const { return source_; }
  int folder_fd() const { return folder_.get(); }
  // The top folder of the files' tmpfs (other_mount only).
  const std::string& top() const { return top_; }
  std::string path(const std::string& name) const { return source_ + "/" + name; }
  std::string home_trash() const { return scratch_ / "home/data/Trash"; }
  std::string own_top_trash() const { return top_ + "/.Trash-" + std::to_string(::getuid()); }
  std::string shared_top_trash() const { return top_ + "/.Trash/" + std::to_string(::getuid()); }

  // Writes a file in the source folder and returns its identity.
  Identity make_file(const std::string& name, const std::string& contents) const {
    write_file(path(name), contents);
    return identity_of(path(name)).value_or(Identity{});
  }

  // Trashes `name` as the approved file `approved` (default: what is there
  // now), with the caller's `owner_tag` (default: none).
  Status trash(const std::string& name, std::optional<Identity> approved = std::nullopt,
               std::string_view owner_tag = {}) const {
    Identity id = approved ? *approved : identity_of(path(name)).value_or(Identity{});
    return trash_entry(folder_.get(), name, path(name), id, owner_tag);
  }

  // Every trash folder the scene may use.
  std::vector<std::string> trash_folders() const {
    if (where_ == Where::home) return {home_trash()};
    return {home_trash(), own_top_trash(), shared_top_trash()};
  }

  // Everything in files/ of every trash folder, with its information file.
  std::vector<TrashedFile> trashed() const {
    std::vector<TrashedFile> found;
    for (const std::string& folder : trash_folders()) {
      for (const std::string& name : names_in(folder + "/files")) {
        found.push_back({folder, name, read_file(folder + "/info/" + name + ".trashinfo")});
      }
    }
    return found;
  }

  // Information files whose file is not in files/.
  std::vector<std::string> stray_information() const {
    std::vector<std::string> strays;
    const std::string suffix = ".trashinfo";
    for (const std::string& folder : trash_folders()) {
      for (const std::string& name : names_in(folder + "/info")) {
        const bool described = name.size() > suffix.size() &&
                               name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                               entry_exists(folder + "/files/" + name.substr(0, name.size() - suffix.size()));
        if (!described) strays.push_back(folder + "/info/" + name);
      }
    }
    return strays;
  }

 private:
  Where where_;
  TempFolder scratch_;
  ScopedEnv home_env_;
  ScopedEnv data_env_;
  std::string top_;
  std::optional<PrivateMount> mount_;
  std::string source_;
  UniqueFd folder_;
  bool ready_ = false;
  std::string skip_reason_;
};

}  // namespace tf::testing
