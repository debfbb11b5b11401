// Login startup through a user XDG autostart entry.
#include "desktop/login_startup.h"

#include <glib.h>

#include <cstdlib>
#include <sstream>

#include "platform/profile_dir.h"
#include "platform/settings_file.h"

namespace tf {
namespace {

// Size limit for reading any autostart entry, user or system, passed to read_settings_file.
constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// Strips spaces and tabs at both ends, and a carriage return at the end. A CRLF line such as
// "Hidden=true\r" therefore still compares equal.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string entry_name(std::string_view product_name) { return std::string(product_name) + ".desktop"; }

// Adds exactly one slash: "/a" and "/a/" joined with "b" both give "/a/b". An empty folder gives
// "/b".
std::string join(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

json::Value startup_state_to_json(const StartupState& state) {
  json::Value value = json::Value::make_object();
  value.add("enabled", json::Value::from_bool(state.enabled));
  value.add("available", json::Value::from_bool(state.available));
  value.add("message", state.message ? json::Value::from_string(*state.message) : json::Value::null());
  return value;
}

// XDG_CONFIG_HOME is used only when it starts with '/'; otherwise the user folder is
// ~/.config/autostart. XDG_CONFIG_DIRS is split on ':', and empty or relative parts are dropped.
// For example, "/etc/xdg::rel:/opt/x" gives "/etc/xdg/autostart" and "/opt/x/autostart". An unset
// or empty list falls back to "/etc/xdg".
AutostartFolders autostart_folders_from_environment() {
  AutostartFolders folders;
  const char* home = std::getenv("XDG_CONFIG_HOME");
  if (home != nullptr && home[0] == '/') {
    folders.user = join(home, "autostart");
  } else {
    folders.user = join(g_get_home_dir(), ".config/autostart");
  }
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string list = (dirs != nullptr && dirs[0] != '\0') ? dirs : "/etc/xdg";
  std::stringstream stream(list);
  std::string dir;
  while (std::getline(stream, dir, ':'))
    if (!dir.empty() && dir.front() == '/') folders.system.push_back(join(dir, "autostart"));
  return folders;
}

// Worked example: the program a$b becomes "a\$b" in the first pass, and its backslash is doubled
// in the second, giving "a\\$b". The arguments are appended without quoting or escaping, but they
// still pass through the second pass.
std::string desktop_exec_value(std::string_view program, const std::vector<std::string>& args) {
  // Inside double quotes, '"', '`', '$' and '\' take a backslash; '%' is
  // doubled (field codes). Then the value is written with the string escapes
  // of the file format, where a backslash is itself written doubled.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  for (const std::string& arg : args) {
    quoted += ' ';
    quoted += arg;
  }
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

// The name and description are inserted as given, without escaping.
std::string autostart_entry_text(std::string_view product_name, std::string_view description,
                                 std::string_view program, const std::vector<std::string>& args) {
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + std::string(product_name) + "\n";
  text += "Comment=" + std::string(description) + "\n";
  text += "Exec=" + desktop_exec_value(program, args) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

std::string hidden_autostart_entry_text(std::string_view product_name) {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(product_name) + "\nHidden=true\n";
}

// An entry counts as in force unless a key in its [Desktop Entry] group turns it off. Keys in
// other groups, comments, and lines without '=' are ignored. Any one Hidden=true or
// X-GNOME-Autostart-enabled=false turns it off, and a later opposite value does not turn it back
// on. Empty text counts as in force.
bool autostart_entry_in_force(std::string_view text) {
  bool in_main_group = false;
  bool in_force = true;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, equals));
    std::string_view value = trim(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") in_force = false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") in_force = false;
  }
  return in_force;
}

XdgAutostartService::XdgAutostartService(AutostartFolders folders, std::string product_name,
                                         std::string description, std::string program,
                                         std::vector<std::string> args)
    : folders_(std::move(folders)),
      product_name_(std::move(product_name)),
      description_(std::move(description)),
      program_(std::move(program)),
      args_(std::move(args)) {}

std::string XdgAutostartService::user_entry_path() const { return join(folders_.user, entry_name(product_name_)); }

// A read error is wrapped with "Cannot read" and the path. Otherwise the result, possibly without
// a value, is returned unchanged.
Result<std::optional<std::string>> XdgAutostartService::read_entry(const std::string& path) const {
  Result<std::optional<std::string>> text = read_settings_file(path, kMaxEntryBytes);
  if (!text.ok()) return wrap_error(std::move(text).error(), "Cannot read " + path);
  return text;
}

// The first system folder that has the entry decides, and later folders are not read. A read error
// stops the search and becomes the result.
Result<bool> XdgAutostartService::system_entry_in_force() const {
  for (const std::string& folder : folders_.system) {
    TF_TRY(text, read_entry(join(folder, entry_name(product_name_))));
    if (text.has_value()) return autostart_entry_in_force(*text);
  }
  return false;
}

// A user entry, when present, decides even if a system entry exists, because it can hide that
// entry.
Result<bool> XdgAutostartService::is_enabled() {
  TF_TRY(user, read_entry(user_entry_path()));
  if (user.has_value()) return autostart_entry_in_force(*user);
  return system_entry_in_force();
}

// Creates the user folder before writing, so a fresh profile without ~/.config/autostart can still
// register.
Status XdgAutostartService::write_user_entry(const std::string& text) {
  Status made = create_private_directories(folders_.user);
  if (!made.ok()) return wrap_error(std::move(made).error(), "Cannot create " + folders_.user);
  Status written = replace_settings_file(user_entry_path(), text);
  if (!written.ok()) return wrap_error(std::move(written).error(), "Cannot write " + user_entry_path());
  return ok_status();
}

Status XdgAutostartService::remove_user_entry() {
  Status removed = remove_settings_file(user_entry_path());
  if (!removed.ok()) return wrap_error(std::move(removed).error(), "Cannot remove " + user_entry_path());
  return ok_status();
}

Status XdgAutostartService::enable() {
  // A system entry in force starts the program once the user's own entry,
  // which may hide it, is gone.
  TF_TRY(system, system_entry_in_force());
  if (system) return remove_user_entry();
  return write_user_entry(autostart_entry_text(product_name_, description_, program_, args_));
}

Status XdgAutostartService::disable() {
  // A system entry cannot be removed by the user; a user entry of the same
  // name marked hidden overrides it.
  TF_TRY(system, system_entry_in_force());
  if (system) return write_user_entry(hidden_autostart_entry_text(product_name_));
  return remove_user_entry();
}

// The restricted check comes first, so an isolated profile never touches the service. A read
// failure reports not enabled and unavailable, with the error text as the message.
StartupState login_startup_status(LoginStartupService& service, bool restricted) {
  if (restricted) return StartupState{false, false, std::string(kIsolatedStartupMessage)};
  Result<bool> enabled = service.is_enabled();
  if (!enabled.ok())
    return StartupState{false, false, "Cannot read the OS login registration: " + enabled.error().full_text()};
  return StartupState{*enabled, true, std::nullopt};
}

// Refuses with the status message when login startup is unavailable. After the change it reads the
// state back, so a change that reports success but does not hold still fails. Every error is
// flattened to its full text.
Status set_startup_job(LoginStartupService& service, bool isolated, bool requested) {
  StartupState status = login_startup_status(service, isolated);
  if (!status.available) return make_error(status.message.value_or("Login startup is unavailable."));
  Status changed = requested ? service.enable() : service.disable();
  if (!changed.ok()) return make_error(changed.error().full_text());
  Result<bool> now = service.is_enabled();
  if (!now.ok()) return make_error(now.error().full_text());
  if (*now != requested) return make_error("OS login registration did not persist.");
  return ok_status();
}

}  // namespace tf
