// The main window: a hidden-on-close GtkWindow holding the web view of the
// page, the tidyframe:// scheme that serves the embedded page with its
// content security policy, the command bridge, and the page's file dialogs.
#include <libsoup/soup.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "desktop/shell/shell_parts.h"

namespace tf {
namespace {

// Name of the script message handler that carries the page's commands; the page posts to
// window.webkit.messageHandlers.tidyframe, and the reply signal's detail is built from this name
// when the window is made.
constexpr std::string_view kBridgeName = "tidyframe";

// Decodes each embedded PNG into a GdkPixbuf. An icon that cannot be decoded is skipped, so the
// list can be shorter than context.icons, or null when none decode. The caller owns the list and
// one reference per pixbuf, and frees both with g_list_free_full(..., g_object_unref).
GList* icon_pixbufs(const AppContext& context) {
  GList* list = nullptr;
  for (const EmbeddedIcon& icon : context.icons) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    // A missing PNG loader only drops this icon; the others are still tried.
    if (loader == nullptr) continue;
    // Closing finishes the decode. When the write fails, && skips the close in the condition, so
    // the else branch closes the loader.
    if (gdk_pixbuf_loader_write(loader, icon.png.data(), icon.png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      // The pixbuf belongs to the loader, so it needs its own reference to outlive the unref of
      // the loader below.
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(pixbuf));
    } else {
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return list;
}

// Returning TRUE stops GTK's default destroy, so the window and view survive and show_main_window
// can show them again. The hold taken after setup keeps the application running while no window is
// visible.
gboolean on_delete_event(GtkWidget* widget, GdkEvent*, gpointer) {
  // Closing only hides: the page keeps its state and the engine keeps going.
  gtk_widget_hide(widget);
  return TRUE;
}

// Answers every request on the page scheme. Only the host "localhost" is served, and the URI's
// path picks the asset through asset_key_for_path. Any other host, an unparsable URI or an unknown
// key fails with G_IO_ERROR_NOT_FOUND and "Not part of the page."; a serve_asset failure carries
// its own text instead.
void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  // When parsing fails, parsed is null, so local is false and path is empty.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const bool local = parsed != nullptr && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  // The path is copied into a std::string before the GUri that owns it is released.
  std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
  if (parsed != nullptr) g_uri_unref(parsed);
  // A request for another host gets an empty optional without calling serve_asset, which makes it
  // look the same as an unknown asset.
  Result<std::optional<ServedAsset>> served =
      local ? serve_asset(shell.context, asset_key_for_path(path)) : Result<std::optional<ServedAsset>>(std::nullopt);
  if (!served.ok() || !served->has_value()) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s",
                                served.ok() ? "Not part of the page." : served.error().full_text().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  ServedAsset& asset = **served;
  // g_bytes_new copies the asset's bytes, so the response does not depend on `served` outliving
  // this function. The stream keeps the bytes alive and the response keeps the stream, so the
  // unrefs at the end drop only this function's references.
  GBytes* bytes = g_bytes_new(asset.bytes.data(), asset.bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The security policy header is sent only when the asset has one. Content-Type goes both into
  // the response itself and into its header set.
  if (!asset.content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", asset.content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", asset.content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// True only for addresses under the page origin followed by a slash. With origin O, "O/index.html"
// matches, while "O" alone and "Ox/..." do not, because the slash is part of the prefix. A null
// URI gives false.
bool is_page_address(const char* uri) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  return uri != nullptr && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// Two rules keep the view on the embedded page. Any new-window request is ignored, and any
// navigation outside the page origin is ignored. Returning TRUE means the decision has been made
// here; FALSE leaves WebKit's default handling for page navigations and every other decision type.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!is_page_address(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning null creates no web view for window.open and similar requests. Together with the
// ignored new-window decisions and the settings below, this keeps the page to one view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Settles one page call on the main thread, with a value made in the
// context of the incoming message.
Responder reply_responder(WebKitScriptMessageReply* reply, JSCContext* context) {
  // The reply and the JS context are kept alive because a command may answer long after this
  // signal handler returns, for example from a pool job.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  // Pending releases both references when the last copy of the responder and the last queued
  // main-thread task are gone, so they are released once whichever of those finishes last.
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    Pending(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), context(c) {}
    // Copying is deleted so that the reply and context are unreferenced exactly once, by the
    // destructor of the single shared object.
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
  };
  auto pending = std::make_shared<Pending>(reply, context);
  return [pending](CommandReply answer) {
    // The responder may be called on any thread; run_on_main moves the work onto the main thread,
    // where the reply is settled.
    run_on_main([pending, answer = std::move(answer)] {
      // A success returns answer.text to the page's promise as a JS string, and the page parses
      // it. A failure rejects the promise with the text as its message.
      if (answer.ok) {
        JSCValue* value = jsc_value_new_string(pending->context, answer.text.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(pending->reply, answer.text.c_str());
      }
    });
  };
}

// Handles one call from the page. A non-string or unreadable message is refused; a name that is
// not permitted is refused; "plugin:dialog|" names open a native dialog; every other name goes to
// invoke_handler. Every path returns TRUE, telling WebKit the reply is being handled here.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  // The responder is made first so that each early refusal below can reject the page's promise.
  Responder respond = reply_responder(reply, jsc_value_get_context(message));
  if (!jsc_value_is_string(message)) {
    respond(CommandReply::error("A command message must be JSON text."));
    return TRUE;
  }
  gchar* text = jsc_value_to_string(message);
  Result<CommandMessage> read = read_command_message(text);
  g_free(text);
  if (!read.ok()) {
    respond(CommandReply::error(read.error().full_text()));
    return TRUE;
  }
  // The name is copied because read->args is moved out when the call is built.
  const std::string name = read->name;
#ifdef TIDYFRAME_TEST_SEAMS
  report_test_event("command " + name);
#endif
  if (!command_permitted(name)) {
    // Refused names under "plugin:" get the not-allowed text and all others the not-found text.
    // For example, "plugin:fs|read" is reported as not allowed, while "foo" is reported as not
    // found.
    respond(CommandReply::error(name.rfind("plugin:", 0) == 0 ? command_not_allowed_text(name)
                                                               : command_not_found_text(name)));
    return TRUE;
  }
  // Dialog commands are answered here on the main thread rather than by a command handler.
  if (name.rfind("plugin:dialog|", 0) == 0) {
    run_page_dialog(shell, name, read->args, std::move(respond));
    return TRUE;
  }
  // respond is copied into the call, not moved, so it can still reject the call at the next line
  // when no handler takes the name.
  CommandCall call{name, std::move(read->args), respond};
  if (!invoke_handler(shell.host, std::move(call))) respond(CommandReply::error(command_not_found_text(name)));
  return TRUE;
}

#ifdef TIDYFRAME_TEST_SEAMS
// Tells the test run whenever the window becomes visible or hidden.
void on_map_changed(GtkWidget* widget, gpointer) {
  report_test_event(gtk_widget_get_mapped(widget) ? "window-mapped" : "window-unmapped");
}

// Writes a picture of the page's visible part to `path` as PNG, then calls
// `done` with whether it could.
void write_snapshot(WebKitWebView* view, std::string path, std::function<void(bool)> done) {
  // The Job is heap-allocated for the async call; the completion callback takes ownership through
  // unique_ptr and frees it after `done` has run.
  struct Job {
    std::string path;
    std::function<void(bool)> done;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        // The snapshot's error is discarded; a null surface or a failed PNG write both report
        // false.
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const bool written =
            surface != nullptr && cairo_surface_write_to_png(surface, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
        if (surface != nullptr) cairo_surface_destroy(surface);
        job->done(written);
      },
      new Job{std::move(path), std::move(done)});
}

// Does nothing unless TIDYFRAME_TEST_SCREENSHOT names a target file.
void write_screenshot(WebKitWebView* view) {
  const char* path = g_getenv("TIDYFRAME_TEST_SCREENSHOT");
  if (path == nullptr) return;
  std::string target = path;
  write_snapshot(view, target, [target](bool written) {
    report_test_event(written ? "screenshot " + target : std::string("screenshot-failed"));
  });
}

// A driving test's request for a picture of the page: the message is the
// PNG file's path; the reply is true once it is written. (WebDriver's own
// screenshot waits for a composited frame, which this web view never draws.)
gboolean on_screenshot_request(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
  // The context and reply are referenced here and released inside the completion callback. The
  // path is copied into write_snapshot's std::string parameter, so freeing the gchar right away is
  // sound.
  Shell& shell = *static_cast<Shell*>(data);
  gchar* path = jsc_value_to_string(message);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  write_snapshot(shell.view, path, [reply, context](bool written) {
    if (written) {
      JSCValue* yes = jsc_value_new_boolean(context, TRUE);
      webkit_script_message_reply_return_value(reply, yes);
      g_object_unref(yes);
    } else {
      webkit_script_message_reply_return_error_message(reply, "The page could not be pictured.");
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
  g_free(path);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Each finished load, including a reload, reports page-loaded and schedules a one-time
  // screenshot 2500 ms later.
  if (event != WEBKIT_LOAD_FINISHED) return;
  report_test_event("page-loaded");
  g_timeout_add(2500, [](gpointer data) -> gboolean {
    write_screenshot(WEBKIT_WEB_VIEW(data));
    return G_SOURCE_REMOVE;
  }, view);
}

// Hands an automation session the existing main view, so a driving test controls the real page
// instead of a new view.
WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), data);
}

// Records, from the page's first moment, its console errors and warnings,
// uncaught errors and rejections, failed loads and security-policy reports:
// in window.__tidyframeTestProblems, for a driving test to read, and as
// "tidyframe-test: page-problem {text}" lines on standard output.
constexpr const char* kProblemRecorder = R"JS((() => {
  const problems = [];
  Object.defineProperty(window, "__tidyframeTestProblems", { value: problems });
  const record = (text) => {
    problems.push(text);
    window.webkit.messageHandlers.tidyframeTestProblem.postMessage(text);
  };
  for (const level of ["error", "warn"]) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      record(`console ${level}: ${args.map(String).join(" ")}`);
      original(...args);
    };
  }
  window.addEventListener("error", (event) => {
    const target = event.target;
    record(target && target !== window
      ? `failed to load: ${target.src || target.href || target.tagName}`
      : `uncaught: ${event.message}`);
  }, true);
  window.addEventListener("unhandledrejection", (event) => record(`unhandled rejection: ${String(event.reason)}`));
  document.addEventListener("securitypolicyviolation", (event) =>
    record(`security policy: ${event.violatedDirective} refused ${event.blockedURI}`));
})();)JS";

// Prints each problem that kProblemRecorder posts from the page.
void on_page_problem(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer) {
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
  report_test_event(std::string("page-problem ") + text);
  g_free(text);
}

// The test shell's channels with the page: its problems, and pictures of it.
void add_test_channels(WebKitUserContentManager* content, Shell& shell) {
  // The screenshot channel needs a reply and uses the reply variant, while problems are one-way.
  // The recorder is injected at document start in the top frame only, so it is in place before the
  // page's own scripts run.
  g_signal_connect(content, "script-message-with-reply-received::tidyframeTestScreenshot",
                   G_CALLBACK(on_screenshot_request), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tidyframeTestScreenshot", nullptr);
  g_signal_connect(content, "script-message-received::tidyframeTestProblem", G_CALLBACK(on_page_problem), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "tidyframeTestProblem");
  WebKitUserScript* script = webkit_user_script_new(kProblemRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}
#endif

// The page's pickers, answered from canned choices in the test shell: the
// file named by TIDYFRAME_TEST_PICK_FILE holds the answers, one a line (a
// path, or "cancel"), and the n-th pick takes the n-th line, so a road of
// several picks appends each answer before its pick; a pick without its
// line fails.
bool canned_pick(const Responder& respond) {
#ifdef TIDYFRAME_TEST_SEAMS
  // The answer file is read again on every pick, so a test can append answers between picks; the
  // static counter only advances when a pick is answered. Example: the file "a\nb\n" splits into
  // "a", "b" and "". The first pick gets "a", the second gets "b", and the third sees 3 >= 3 and
  // is unanswered. A file "a" with no line break, or a missing file, answers nothing.
  if (const char* answers = g_getenv("TIDYFRAME_TEST_PICK_FILE")) {
    static std::size_t picks_answered = 0;  // main thread only
    gchar* text = nullptr;
    std::vector<std::string> lines;
    if (g_file_get_contents(answers, &text, nullptr, nullptr)) {
      gchar** split = g_strsplit(text, "\n", -1);
      for (gchar** line = split; *line != nullptr; ++line) lines.emplace_back(*line);
      g_strfreev(split);
      g_free(text);
    }
    if (picks_answered + 1 >= lines.size()) {  // the last piece follows the last line break
      report_test_event("pick unanswered");
      respond(CommandReply::error("No canned answer for this pick."));
      return true;
    }
    const std::string chosen = lines[picks_answered++];
    // "cancel" answers null, as a cancelled real dialog does. Any other line answers a single JSON
    // string, whatever the call's multiple option.
    std::string reply = "null";
    if (chosen != "cancel") {
      reply.clear();
      json::write_string(reply, chosen);
    }
    report_test_event("pick " + chosen);
    respond(CommandReply::json(reply));
    return true;
  }
#else
  (void)respond;
#endif
  // false sends the caller on to the real native dialog.
  return false;
}

// Each object in `filters` becomes one GtkFileFilter. A missing name is allowed, non-string
// extensions are skipped, and a missing or non-array `filters` adds nothing.
void add_filters(GtkFileChooser* chooser, const json::Value* filters) {
  if (filters == nullptr || !filters->is_array()) return;
  for (const json::Value& filter : filters->array) {
    if (!filter.is_object()) continue;
    GtkFileFilter* file_filter = gtk_file_filter_new();
    const json::Value* name = filter.find("name");
    if (name != nullptr && name->is_string()) gtk_file_filter_set_name(file_filter, name->string.c_str());
    if (const json::Value* extensions = filter.find("extensions"); extensions != nullptr && extensions->is_array()) {
      for (const json::Value& extension : extensions->array) {
        if (!extension.is_string()) continue;
        // Case-insensitive, as the dialogs of other systems match extensions.
        std::string pattern = "*.";
        for (char c : extension.string) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(file_filter, pattern.c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
}

}  // namespace

// Opens a native chooser for the page's open or save call and answers through respond once the
// user responds. Accepting returns a JSON path, or an array of paths for multiple; cancelling
// returns null. In the test shell, canned answers take the place of the chooser.
void run_page_dialog(Shell& shell, const std::string& command, const json::Value& args, Responder respond) {
  if (canned_pick(respond)) return;
  const json::Value* options = args.is_object() ? args.find("options") : nullptr;
  // A missing or non-string option reads as empty; a flag counts only when it is the boolean true.
  auto text_option = [&](const char* key) -> std::string {
    const json::Value* value = options != nullptr && options->is_object() ? options->find(key) : nullptr;
    return value != nullptr && value->is_string() ? value->string : std::string();
  };
  auto flag_option = [&](const char* key) {
    const json::Value* value = options != nullptr && options->is_object() ? options->find(key) : nullptr;
    return value != nullptr && value->is_bool() && value->boolean;
  };
  const bool save = command == "plugin:dialog|save";
  // "directory" and "multiple" are read only for open; a save always picks one file.
  const bool directory = !save && flag_option("directory");
  const bool multiple = !save && flag_option("multiple");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_option("title");
  // An empty title passes null rather than "".
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(),
                                                             shell.window, action, save ? "_Save" : "_Open",
                                                             "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  if (options != nullptr && options->is_object()) add_filters(chooser, options->find("filters"));
  std::string default_path = text_option("defaultPath");
  // An absolute folder, or any absolute path in directory mode, becomes the starting folder. An
  // absolute file path for a save is split, so "/home/u/out.csv" starts in "/home/u" with the name
  // "out.csv", while for an open that file is selected. A relative value is used only by a save,
  // as the suggested name, for example "report.csv".
  if (!default_path.empty()) {
    if (default_path.front() == '/') {
      if (directory || g_file_test(default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, default_path.c_str());
      } else if (save) {
        gchar* folder = g_path_get_dirname(default_path.c_str());
        gchar* name = g_path_get_basename(default_path.c_str());
        gtk_file_chooser_set_current_folder(chooser, folder);
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(folder);
        g_free(name);
      } else {
        gtk_file_chooser_set_filename(chooser, default_path.c_str());
      }
    } else if (save) {
      gtk_file_chooser_set_current_name(chooser, default_path.c_str());
    }
  }
  // The responder moves to the heap because the response callback captures nothing. That callback
  // takes ownership and frees it after answering. The multiple flag travels as object data, where
  // 0 is a null pointer and reads as false.
  auto* pending = new Responder(std::move(respond));
  g_object_set_data(G_OBJECT(dialog), "tidyframe-multiple", GINT_TO_POINTER(multiple ? 1 : 0));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
                     GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
                     const bool multiple = g_object_get_data(G_OBJECT(native), "tidyframe-multiple") != nullptr;
                     // Cancelling or closing leaves the reply as null. Accepting with no filenames
                     // is reported as an error.
                     CommandReply reply = CommandReply::json("null");
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(chooser);
                       json::Value paths = json::Value::make_array();
                       for (GSList* item = files; item != nullptr; item = item->next)
                         paths.push(json::Value::from_string(static_cast<char*>(item->data)));
                       g_slist_free_full(files, g_free);
                       if (paths.array.empty()) {
                         reply = CommandReply::error("URL is not a valid path");
                       } else if (multiple) {
                         reply = CommandReply::json(json::to_compact(paths));
                       } else {
                         reply = CommandReply::json(json::to_compact(paths.array.front()));
                       }
                     }
                     (*respond)(std::move(reply));
                     // Drops the reference from gtk_file_chooser_native_new, so the dialog lives
                     // exactly until its response.
                     g_object_unref(native);
                   }),
                   pending);
  // Modal over shell.window, which may be null if the window has not been made.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Builds the main window from the context's window config but leaves it hidden; setup shows it
// unless the program was started in the background. The icons also become the default icon list
// for windows made later.
void create_main_window(Shell& shell) {
  const WindowConfig& config = shell.context.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  shell.window = GTK_WINDOW(window);
  gtk_window_set_application(shell.window, shell.app);
  gtk_window_set_title(shell.window, config.title.c_str());
  gtk_window_set_default_size(shell.window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(shell.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (config.center) gtk_window_set_position(shell.window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(shell.window, config.resizable);
  gtk_window_set_decorated(shell.window, config.decorations);
  GList* icons = icon_pixbufs(shell.context);
  if (icons != nullptr) {
    gtk_window_set_default_icon_list(icons);
    gtk_window_set_icon_list(shell.window, icons);
    g_list_free_full(icons, g_object_unref);
  }
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &shell);

  // One local page: no page cache and the smallest memory caches.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(), serve_page_request, &shell,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The page's scheme counts as a secure origin and may be the target of cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string signal = "script-message-with-reply-received::" + std::string(kBridgeName);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, std::string(kBridgeName).c_str(),
                                                                         nullptr);
#ifdef TIDYFRAME_TEST_SEAMS
  add_test_channels(content, shell);
  if (g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
  }
#endif

  // The view is marked as under automation only in the test shell, and only when
  // WEBKIT_INSPECTOR_SERVER is set.
  gboolean automated = FALSE;
#ifdef TIDYFRAME_TEST_SEAMS
  automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif
  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automated, nullptr));
  // The view holds its own references to the content manager and the context, so this function's
  // references are dropped here.
  g_object_unref(content);
  g_object_unref(context);
  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // A still page of forms and lists: composited drawing adds about 130 MB
  // to the web process and saves it nothing worth having.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(shell.view, "create", G_CALLBACK(on_create), &shell);
#ifdef TIDYFRAME_TEST_SEAMS
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(window, "map", G_CALLBACK(on_map_changed), nullptr);
  g_signal_connect(window, "unmap", G_CALLBACK(on_map_changed), nullptr);
  g_signal_connect(shell.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
#endif
  // Only the view is shown; the window itself stays hidden until show_main_window.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  gtk_widget_show(GTK_WIDGET(shell.view));
  // The load is served by serve_page_request through the registered scheme.
  webkit_web_view_load_uri(shell.view, std::string(kPageUrl).c_str());
}

void show_main_window(Shell& shell) {
  // Does nothing until create_main_window has run. After that, it shows the window, restores it if
  // minimized and presents it, which raises and focuses it.
  if (shell.window == nullptr || shell.view == nullptr) return;
  gtk_widget_show(GTK_WIDGET(shell.window));
  gtk_window_deiconify(shell.window);
  gtk_window_present(shell.window);
}

}  // namespace tf
