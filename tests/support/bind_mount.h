// A bind mount made for one test: in a mount namespace of the test's own,
// so that nothing is seen outside it and nothing stays behind.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace tf::testing {

// Shows the folder `folder` at the existing folder `alias` while the
// object lives. `refusal` tells why that cannot be done here (no privilege
// to make a mount namespace, say): the test then skips with it.
class ScopedBindMount {
 public:
  ScopedBindMount(const std::string& folder, const std::string& alias) : alias_(alias) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      refusal_ = std::string("no mount namespace of its own here: ") + std::strerror(errno);
    } else if (::mount(folder.c_str(), alias.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      refusal_ = std::string("no bind mount here: ") + std::strerror(errno);
    }
  }
  ~ScopedBindMount() {
    if (!refusal_) ::umount2(alias_.c_str(), MNT_DETACH);
  }
  ScopedBindMount(const ScopedBindMount&) = delete;
  ScopedBindMount& operator=(const ScopedBindMount&) = delete;

  const std::optional<std::string>& refusal() const { return refusal_; }

 private:
  std::string alias_;
  std::optional<std::string> refusal_;
};

}  // namespace tf::testing
