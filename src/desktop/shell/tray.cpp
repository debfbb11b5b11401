// The tray icon: an Ayatana indicator with the application icon and the
// menu "Open Tidyframe", "Pause / resume watching", a separator and
// "Quit Tidyframe (stops rules)".
#include <glib/gstdio.h>

#include "desktop/core_link.h"
#include "desktop/shell/shell_parts.h"
#include "platform/profile_dir.h"
#include "platform/settings_file.h"

namespace tf {
namespace {

constexpr std::string_view kTrayId = "tidyframe";
constexpr std::string_view kTrayTooltip = "Tidyframe - local file automation";

struct MenuItemSpec {
  const char* id;
  const char* text;
};

constexpr MenuItemSpec kOpenItem{"open", "Open Tidyframe"};
constexpr MenuItemSpec kPauseItem{"pause", "Pause / resume watching"};
constexpr MenuItemSpec kQuitItem{"quit", "Quit Tidyframe (stops rules)"};

void on_item_activate(GtkMenuItem* item, gpointer data) {
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tidyframe-id"));
  on_tray_menu(*static_cast<Shell*>(data), id != nullptr ? id : "");
}

GtkWidget* menu_item(Shell& shell, const MenuItemSpec& spec) {
  GtkWidget* item = gtk_menu_item_new_with_label(spec.text);
  g_object_set_data(G_OBJECT(item), "tidyframe-id", const_cast<char*>(spec.id));
  g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &shell);
  return item;
}

// The icon the indicator shows: the largest image up to 256 pixels, written
// to a private folder under the user's runtime folder.
Result<std::string> write_tray_icon(const AppContext& context) {
  const EmbeddedIcon* chosen = nullptr;
  for (const EmbeddedIcon& icon : context.icons)
    if (icon.size <= 256 && (chosen == nullptr || icon.size > chosen->size)) chosen = &icon;
  if (chosen == nullptr) return make_error("Application icon is missing.");
  std::string folder = std::string(g_get_user_runtime_dir()) + "/tidyframe";
  Status made = create_private_directories(folder);
  if (!made.ok()) return wrap_error(std::move(made).error(), "Cannot create the tray icon folder " + folder);
  std::string path = folder + "/tidyframe.png";
  Status written = replace_settings_file(path, std::string(reinterpret_cast<const char*>(chosen->png.data()),
                                                           chosen->png.size()));
  if (!written.ok()) return wrap_error(std::move(written).error(), "Cannot write the tray icon " + path);
  return folder;
}

void toggle_watching_job(std::shared_ptr<AppState> state) {
  Status toggled = core_toggle_paused(*state);
  if (!toggled.ok()) show_message_dialog("Cannot change watching: " + toggled.error().full_text());
}

}  // namespace

Status create_tray(Shell& shell) {
  TF_TRY(icon_folder, write_tray_icon(shell.context));

  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(shell, kOpenItem));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(shell, kPauseItem));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(shell, kQuitItem));
  gtk_widget_show_all(menu);

  AppIndicator* indicator = app_indicator_new_with_path(std::string(kTrayId).c_str(), "tidyframe",
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                        icon_folder.c_str());
  if (indicator == nullptr) return make_error("Cannot create the tray icon.");
#if defined(__SANITIZE_ADDRESS__)
  // Without a StatusNotifier host the indicator falls back to a legacy
  // status icon after a moment; beside the web view, that path reads a wild
  // pointer under AddressSanitizer. Sanitizer builds keep to the D-Bus
  // indicator alone.
  APP_INDICATOR_GET_CLASS(indicator)->fallback = nullptr;
#endif
  // The indicator has no tooltip of its own; its title is what hosts show.
  app_indicator_set_title(indicator, std::string(kTrayTooltip).c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  shell.indicator = indicator;
  return ok_status();
}

void on_tray_menu(Shell& shell, const std::string& id) {
#ifdef TIDYFRAME_TEST_SEAMS
  report_test_event("tray " + id);
#endif
  if (id == "open") {
    show_main_window(shell);
  } else if (id == "pause") {
    std::shared_ptr<AppState> state = shell.host.managed_state();
    if (!state) {
      show_message_dialog("Cannot change watching: " + state_not_managed_text("pause"));
      return;
    }
    Status started = shell.jobs.submit([state = std::move(state)] { toggle_watching_job(state); });
    if (!started.ok()) show_message_dialog("Cannot change watching: " + started.error().full_text());
  } else if (id == "quit") {
    shell.exit_status = 0;
    g_application_quit(G_APPLICATION(shell.app));
  }
}

#ifdef TIDYFRAME_TEST_SEAMS
void report_test_event(const std::string& event) {
  std::printf("tidyframe-test: %s\n", event.c_str());
  std::fflush(stdout);
}
#endif

}  // namespace tf
