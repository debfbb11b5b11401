// A run interrupted as a crash would interrupt it: the executor runs one
// plan in a child process, with a connection of its own to the profile,
// and the child dies (_exit) just before the first system call a test
// picks. What the run wrote stays as the crash left it, its journal in
// the profile included.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>

#include "files/execute.h"
#include "files/execute_support.h"
#include "support/call_hooks.h"

namespace tf::testing {

// Runs `plan` under `rule` and `revision` in a child that dies just before
// the first call `dies_before` picks. True when it died there (false when
// it ended otherwise, or could not be started).
inline bool run_until_crash(const std::string& profile_dir, const Rule& rule, std::string_view revision,
                            const FilePlan& plan, const std::function<bool(const CallInfo&)>& dies_before) {
  constexpr int kDied = 86;
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    StateHolder own = open_state(profile_dir);
    if (!own.state) ::_exit(2);
    {
      ScopedCallHook die([&](const CallInfo& call) {
        if (dies_before(call)) ::_exit(kDied);
        return 0;
      });
      (void)execute_planned_entry(own.state->context(), rule, revision, plan, std::nullopt);
    }
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == kDied;
}

// The name of a call's entry (the last component of its path), or "".
inline std::string entry_name(const char* path) {
  if (path == nullptr) return {};
  std::string_view text(path);
  std::size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

}  // namespace tf::testing
