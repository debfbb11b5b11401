// A FUSE file system made for one test: bindfs shows a folder at another
// folder, in a mount namespace of the test's own, so that nothing is seen
// outside it and nothing stays behind. Like many FUSE file systems (and
// NFS), bindfs refuses renameat2's RENAME_NOREPLACE and takes hard links.
#pragma once

#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

extern char** environ;

namespace tf::testing {

// Shows the folder `folder` at the existing folder `where` through bindfs
// while the object lives. `refusal` tells why that cannot be done here (no
// bindfs, no /dev/fuse, no privilege to mount): the test then skips with
// it.
class ScopedFuseMount {
 public:
  ScopedFuseMount(const std::string& folder, const std::string& where) : where_(where) {
    // The magic number of FUSE file systems in statfs(2).
    constexpr long kFuseMagic = 0x65735546;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refusal_ = std::string("no mount namespace of its own here: ") + std::strerror(errno);
      return;
    }
    // bindfs returns once the file system is mounted and goes on in the
    // background; the unmount ends it.
    const char* argv[] = {"bindfs", "--no-allow-other", folder.c_str(), where.c_str(), nullptr};
    pid_t child = -1;
    if (int err = ::posix_spawnp(&child, "bindfs", nullptr, nullptr, const_cast<char**>(argv), environ)) {
      refusal_ = std::string("bindfs cannot be started here: ") + std::strerror(err);
      return;
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      refusal_ = "bindfs could not mount here (no /dev/fuse, or no right to mount)";
      return;
    }
    struct statfs mounted {};
    if (::statfs(where.c_str(), &mounted) != 0 || mounted.f_type != kFuseMagic) {
      refusal_ = "bindfs reported a mount, but no FUSE file system is there";
      return;
    }
    mounted_ = true;
  }
  ~ScopedFuseMount() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  ScopedFuseMount(const ScopedFuseMount&) = delete;
  ScopedFuseMount& operator=(const ScopedFuseMount&) = delete;

  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  std::string where_;
  bool mounted_ = false;
  std::optional<std::string> refusal_;
};

}  // namespace tf::testing
