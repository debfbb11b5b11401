// What the pieces of the desktop shell share: the one Shell record of the
// process (main thread only unless said otherwise), message dialogs, and the
// window, web view and tray builders.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "desktop/answer_waits.h"
#include "desktop/commands.h"
#include "desktop/login_startup.h"
#include "desktop/main_thread.h"
#include "platform/app_lock.h"
#include "platform/error.h"
#include "platform/job_pool.h"

namespace tf {

struct Shell;

inline constexpr LockRank kShellStateLockRank{10, true, "shell state"};

// The command host of the shell: the registered state, the login service,
// native dialogs, and the blocking job pool.
class ShellHost final : public CommandHost {
 public:
  explicit ShellHost(Shell& shell) : shell_(shell) {}
  std::shared_ptr<AppState> managed_state() override;
  LoginStartupService& login_startup() override;
  Result<std::optional<std::string>> show_save_dialog(const SaveDialogRequest& request) override;
  Status spawn(std::function<void()> task) override;

 private:
  Shell& shell_;
};

struct Shell {
  GtkApplication* app = nullptr;
  AppContext context;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  AppIndicator* indicator = nullptr;
  std::vector<std::string> own_args;
  std::unique_ptr<XdgAutostartService> startup;
  ShellHost host{*this};
  bool setup_done = false;
  int exit_status = 0;

  // Registered once by setup; read from pool threads.
  OwningLock<std::shared_ptr<AppState>> state{kShellStateLockRank};
  // The choices of save dialogs that pool jobs wait for; closed at exit.
  AnswerWaits<Result<std::optional<std::string>>> save_dialog_answers;
  // Runs the command tasks and the tray's pause job; joined at exit.
  JobPool jobs{command_job_pool_options()};
};

// A modeless message dialog titled with the product name; callable from any
// thread. Nothing waits for it; `on_dismissed`, when given, runs on the main
// thread once the user dismisses it.
void show_message_dialog(std::string text, std::function<void()> on_dismissed = {});

// Creates the main window (hidden) holding the web view of the page.
void create_main_window(Shell& shell);

// Shows, restores and focuses the main window.
void show_main_window(Shell& shell);

// Builds the tray icon with its menu; the tray's menu events go to
// on_tray_menu.
Status create_tray(Shell& shell);
void on_tray_menu(Shell& shell, const std::string& id);

// The page's own dialog calls ("plugin:dialog|open" / "plugin:dialog|save"),
// answered on the main thread through `respond`.
void run_page_dialog(Shell& shell, const std::string& command, const json::Value& args, Responder respond);

#ifdef TIDYFRAME_TEST_SEAMS
// Test shell only: a line "tidyframe-test: {event}" on standard output.
void report_test_event(const std::string& event);
#endif

}  // namespace tf
