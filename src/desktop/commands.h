// The twelve commands of the page and their dispatcher: invoke_handler
// matches a call's name and starts its task; each task obtains what it needs
// from the shell (CommandHost), decodes its arguments in order, runs its job
// and settles the call.
#pragma once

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
  // Starts `task` on a pool thread of its own without waiting for it.
  virtual void spawn(std::function<void()> task) = 0;
};

// True when `name` is one of the twelve, byte for byte.
bool is_program_command(std::string_view name);

// Matches the call's name; on a match starts the command's task on the
// host's pool and answers true; otherwise drops the call and answers false.
bool invoke_handler(CommandHost& host, CommandCall call);

// "Tidyframe-rules-%Y%m%d-%H%M%S.json" from the UTC clock.
std::string recover_rules_default_name(std::time_t now);

}  // namespace tf
