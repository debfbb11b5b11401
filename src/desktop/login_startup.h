// Starting the program at login, hidden in the tray: the state the page
// shows (StartupState), the start-at-login service behind it (a user XDG
// autostart entry), and the work of the set_startup command.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "platform/error.h"

namespace tf {

inline constexpr std::string_view kIsolatedStartupMessage =
    "Login startup is available in the packaged app's normal profile, not in development or isolated profiles.";

struct StartupState {
  bool enabled = false;
  bool available = false;
  std::optional<std::string> message;

  bool operator==(const StartupState&) const = default;
};

// {"enabled":…,"available":…,"message":… or null}.
json::Value startup_state_to_json(const StartupState& state);

// The start-at-login service: read whether the registration is in force,
// register, unregister. Errors carry the service's own text.
class LoginStartupService {
 public:
  virtual ~LoginStartupService() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// Where autostart entries live: the user's folder ($XDG_CONFIG_HOME/autostart)
// and the system's ($XDG_CONFIG_DIRS, each with /autostart), in lookup order.
struct AutostartFolders {
  std::string user;
  std::vector<std::string> system;
};

// From XDG_CONFIG_HOME (default ~/.config) and XDG_CONFIG_DIRS (default
// /etc/xdg); relative entries are ignored as the base-directory rules say.
AutostartFolders autostart_folders_from_environment();

// The "Exec" value: the program path quoted and escaped as the Desktop Entry
// rules require, then each argument, separated by single blanks.
std::string desktop_exec_value(std::string_view program, const std::vector<std::string>& args);

// The whole entry this program writes.
std::string autostart_entry_text(std::string_view product_name, std::string_view description,
                                 std::string_view program, const std::vector<std::string>& args);

// The user entry that turns off a system entry of the same name.
std::string hidden_autostart_entry_text(std::string_view product_name);

// True when an entry's text puts it in force: not "Hidden=true" and not
// "X-GNOME-Autostart-enabled=false" in its [Desktop Entry] group.
bool autostart_entry_in_force(std::string_view text);

// The XDG implementation. Only the user's own entry "<product>.desktop" is
// ever written or removed; entries in the system folders are only read. A
// system entry in force is turned off by a hidden user entry of the same
// name, and on again by removing that user entry.
class XdgAutostartService final : public LoginStartupService {
 public:
  XdgAutostartService(AutostartFolders folders, std::string product_name, std::string description,
                      std::string program, std::vector<std::string> args);

  // The first entry found, the user's folder first, decides.
  Result<bool> is_enabled() override;
  // Writes the user entry through a temporary file, or removes it when a
  // system entry in force would start the program.
  Status enable() override;
  // Removes the user entry (a missing one counts as removed), or writes it
  // hidden when a system entry in force would start the program.
  Status disable() override;

  std::string user_entry_path() const;

 private:
  Result<std::optional<std::string>> read_entry(const std::string& path) const;
  // Whether the first system entry found is in force; false when none is.
  Result<bool> system_entry_in_force() const;
  Status write_user_entry(const std::string& text);
  Status remove_user_entry();

  AutostartFolders folders_;
  std::string product_name_;
  std::string description_;
  std::string program_;
  std::vector<std::string> args_;
};

// The state for the page; an isolated (restricted) profile never reads the
// service. Never fails: a read failure becomes the unavailable shape.
StartupState login_startup_status(LoginStartupService& service, bool restricted);

// The job of set_startup: refuses when unavailable, registers or unregisters,
// reads back, and fails with "OS login registration did not persist." when
// the state read differs from the request.
Status set_startup_job(LoginStartupService& service, bool isolated, bool requested);

}  // namespace tf
