// The twelve commands of the page and their dispatcher: invoke_handler
// matches a call's name and starts its task; each task obtains what it needs
// from the shell (CommandHost), decodes its arguments in order, runs its job
// and settles the call.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/command_frame.h"
#include "desktop/login_startup.h"
#include "platform/error.h"
#include "platform/job_pool.h"

namespace tf {

struct AppState;

// A save dialog as recover_rules asks for it.
struct SaveDialogRequest {
  std::string default_name;
  std::string filter_name;
  std::vector<std::string> extensions;
};

// What the commands need of the shell.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  // The registered shared state; null before setup registers it.
  virtual std::shared_ptr<AppState> managed_state() = 0;
  virtual LoginStartupService& login_startup() = 0;
  // Shows a native save dialog and waits until it closes; called on a pool
  // thread. The chosen path, or std::nullopt when cancelled; a location that
  // is not a local path fails with "URL is not a valid path".
  virtual Result<std::optional<std::string>> show_save_dialog(const SaveDialogRequest& request) = 0;
  // Runs `task` on a thread of the blocking job pool without waiting for
  // it; the task waits its turn while every pool thread is busy. Fails only
  // when the pool cannot take it (closed, or no thread can be started).
  virtual Status spawn(std::function<void()> task) = 0;
};

// The blocking job pool that runs the command tasks and the tray's pause
// job: "tidyframe-job-1" to "-4", each with an 8 MiB stack (what a thread
// gets by default here). Four is enough that the page's snapshot poll is
// still served while a long run or preview holds the request lock, a save or
// pause waits for that lock, and a recovery's save dialog keeps a thread
// waiting; the requests that change the state take the request lock for
// their whole length, so more threads would only wait. A task beyond four
// waits its turn.
inline constexpr std::size_t kCommandJobThreads = 4;
inline constexpr std::size_t kCommandJobStackBytes = std::size_t{8} * 1024 * 1024;
JobPoolOptions command_job_pool_options();

// True when `name` is one of the twelve, byte for byte.
bool is_program_command(std::string_view name);

// Matches the call's name; on a match starts the command's task on the
// host's pool and answers true; otherwise drops the call and answers false.
// A task the pool cannot take, and an exception escaping a task outside its
// job, end the call as a job that cannot be joined does: "Background
// command failed: {}".
bool invoke_handler(CommandHost& host, CommandCall call);

// "Tidyframe-rules-%Y%m%d-%H%M%S.json" from the UTC clock.
std::string recover_rules_default_name(std::time_t now);

}  // namespace tf
