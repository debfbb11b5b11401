// Program entry and lifecycle of the desktop shell: the single-instance
// application, setup (profile, engine, tray, first showing of the window),
// second launches, the exit, and the command host.
#include "desktop/shell/desktop_shell.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "desktop/background_arg.h"
#include "desktop/core_link.h"
#include "desktop/profile_location.h"
#include "desktop/shell/shell_parts.h"
#include "platform/program_path.h"
#include "platform/thread.h"
#include "store/profile_store.h"

namespace tf {
namespace {

// A second launch whose first instance does not answer ends after this long.
constexpr unsigned kSecondLaunchWatchdogSeconds = 10;

Shell* g_shell = nullptr;

extern "C" void on_watchdog_alarm(int) { _exit(0); }

// Builds the application context on a thread of its own with an 8 MiB stack.
AppContext build_context_on_thread() {
  AppContext context;
  Result<NamedThread> thread =
      spawn_named_thread("tidyframe-context", std::size_t{8} * 1024 * 1024,
                         [&context] { context = build_app_context(embedded_asset_table(), embedded_icons()); });
  if (!thread.ok()) {
    std::fputs("Tidyframe could not start; persistent state was not reset.: cannot start the context thread\n",
               stderr);
    std::exit(1);
  }
  if (thread->join() == ThreadEnd::abnormal) {
    std::fputs("Tidyframe could not start; persistent state was not reset.: the application context could not be "
               "built\n",
               stderr);
    std::exit(1);
  }
  return context;
}

Status setup_app(Shell& shell) {
  // 1-2. The profile folder and whether it is isolated.
  TF_TRY(location, profile_location_from_environment(shell.context.identifier));
  // 3. The engine.
  TF_TRY(state, core_start_engine(location.path, location.isolated));
  // 4. The managed state.
  *shell.state.lock() = std::move(state);
  // 5-7. The tray (its icon is the default window icon).
  if (shell.context.icons.empty()) return make_error("Application icon is missing.");
  TF_TRY_STATUS(create_tray(shell));
  // 8. The window, unless started in the background.
  if (!has_background_arg(shell.own_args)) show_main_window(shell);
  return ok_status();
}

void on_second_instance(Shell& shell, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  if (has_background_arg(args)) return;
  show_main_window(shell);
}

void on_exit(Shell& shell) {
  std::shared_ptr<AppState> state = *shell.state.lock();
  if (!state) return;
  Status stopped = core_stop_engine(*state);
  if (!stopped.ok()) std::fprintf(stderr, "Tidyframe shutdown failed: %s\n", stopped.error().full_text().c_str());
}

// After the main loop: jobs still waiting for a dialog's choice get none
// (the loop that would answer has ended); every queued and running job then
// runs to its end (saves, imports and runs refuse or stop once the engine
// has been stopped), and the pool's threads are joined.
void join_jobs(Shell& shell) {
  shell.save_dialog_answers.close();
  shell.jobs.close_and_join();
}

std::vector<std::string> command_line_args(GApplicationCommandLine* command_line) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  g_strfreev(argv);
  return args;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  std::vector<std::string> args = command_line_args(command_line);
  if (g_application_command_line_get_is_remote(command_line)) {
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    on_second_instance(shell, args, cwd != nullptr ? cwd : "");
    return 0;
  }
  if (shell.setup_done) return 0;
  shell.own_args = std::move(args);
  create_main_window(shell);
  Status setup = setup_app(shell);
  shell.setup_done = true;
  if (!setup.ok()) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                 setup.error().message.c_str());
    shell.exit_status = 1;
    if (setup.error().message == kProfileInUseMessage) {
      // Started again in another session: say so where the user looks, and
      // end once the message is dismissed.
      show_message_dialog(setup.error().message, [&shell] { g_application_quit(G_APPLICATION(shell.app)); });
      return 1;
    }
    g_application_quit(G_APPLICATION(shell.app));
    return 1;
  }
  // The application lives on with its window hidden, until the tray's quit.
  g_application_hold(G_APPLICATION(shell.app));
#ifdef TIDYFRAME_TEST_SEAMS
  report_test_event("ready");
#endif
  return 0;
}

void on_startup(GApplication*, gpointer) {
  // Registered as the first instance: a second launch's watchdog is not ours.
  alarm(0);
  // GTK has started and set the window class from the program name with its
  // first letter in capitals; the class is the identifier exactly.
  gdk_set_program_class(std::string(kIdentifier).c_str());
}

gboolean on_quit_signal(gpointer data) {
  // The exit status stays as it is: 0, or 1 after a failed setup.
  Shell& shell = *static_cast<Shell*>(data);
  g_application_quit(G_APPLICATION(shell.app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

void show_message_dialog(std::string text, std::function<void()> on_dismissed) {
  run_on_main([text = std::move(text), on_dismissed = std::move(on_dismissed)] {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(kProductName).c_str());
    if (on_dismissed) {
      auto* heap = new std::function<void()>(on_dismissed);
      g_signal_connect_data(
          dialog, "response",
          G_CALLBACK(+[](GtkWidget*, gint, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }), heap,
          [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, static_cast<GConnectFlags>(0));
    }
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
#ifdef TIDYFRAME_TEST_SEAMS
    report_test_event("message-dialog " + text);
#endif
  });
}

std::shared_ptr<AppState> ShellHost::managed_state() { return *shell_.state.lock(); }

LoginStartupService& ShellHost::login_startup() { return *shell_.startup; }

Status ShellHost::spawn(std::function<void()> task) { return shell_.jobs.submit(std::move(task)); }

Result<std::optional<std::string>> ShellHost::show_save_dialog(const SaveDialogRequest& request) {
  using Chosen = Result<std::optional<std::string>>;
  Shell* shell = &shell_;
  std::optional<Chosen> chosen = shell_.save_dialog_answers.ask([shell, &request](AnswerWaits<Chosen>::Answer answer) {
    run_on_main([shell, request, answer = std::move(answer)] {
      json::Value options = json::Value::make_object();
      options.add("defaultPath", json::Value::from_string(request.default_name));
      json::Value filter = json::Value::make_object();
      filter.add("name", json::Value::from_string(request.filter_name));
      json::Value extensions = json::Value::make_array();
      for (const std::string& extension : request.extensions) extensions.push(json::Value::from_string(extension));
      filter.add("extensions", std::move(extensions));
      json::Value filters = json::Value::make_array();
      filters.push(std::move(filter));
      options.add("filters", std::move(filters));
      json::Value args = json::Value::make_object();
      args.add("options", std::move(options));
      run_page_dialog(*shell, "plugin:dialog|save", args, [answer](CommandReply reply) {
        if (!reply.ok) {
          answer(make_error(reply.text));
          return;
        }
        Result<json::Value> value = json::parse(reply.text);
        if (value.ok() && value->is_string()) {
          answer(std::optional<std::string>{value->string});
        } else {
          answer(std::optional<std::string>{});
        }
      });
    });
  });
  // The program is closing: the dialog counts as cancelled.
  if (!chosen.has_value()) return std::optional<std::string>{};
  return std::move(*chosen);
}

int run_app(int argc, char** argv) {
  // A second launch against a first instance that does not answer still ends
  // within the limit, with status 0; the first instance cancels this.
  signal(SIGALRM, on_watchdog_alarm);
  alarm(kSecondLaunchWatchdogSeconds);

  // The window's class and application id are the identifier, the name of
  // the installed desktop entry, so that docks and task switchers show its
  // icon and group the window under it (the class is set in on_startup).
  g_set_prgname(std::string(kIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());

  static Shell shell;
  g_shell = &shell;
  shell.context = build_context_on_thread();
  shell.startup = std::make_unique<XdgAutostartService>(autostart_folders_from_environment(),
                                                        shell.context.product_name, shell.context.description,
                                                        running_program_path(), launch_arguments());

  shell.app = gtk_application_new(shell.context.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  if (shell.app == nullptr) {
    std::fputs("Tidyframe could not start; persistent state was not reset.: the application could not be built\n",
               stderr);
    return 1;
  }
  g_signal_connect(shell.app, "startup", G_CALLBACK(on_startup), &shell);
  g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), &shell);
  g_unix_signal_add(SIGTERM, on_quit_signal, &shell);
  g_unix_signal_add(SIGINT, on_quit_signal, &shell);
#ifdef TIDYFRAME_TEST_SEAMS
  // The test shell's stand-in for the window's close button.
  g_unix_signal_add(SIGUSR2, [](gpointer data) -> gboolean {
    Shell& target = *static_cast<Shell*>(data);
    if (target.window != nullptr) gtk_window_close(target.window);
    return G_SOURCE_CONTINUE;
  }, &shell);
#endif

  int status = g_application_run(G_APPLICATION(shell.app), argc, argv);
  if (shell.setup_done) {
    on_exit(shell);
    status = shell.exit_status;
  }
  join_jobs(shell);
  return status;
}

}  // namespace tf
