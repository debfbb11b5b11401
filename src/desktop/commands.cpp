// The twelve command tasks. Each follows the frame: shared state, arguments
// in the table's order (the first failure ends the call), the job, the reply.
#include "desktop/commands.h"

#include <array>
#include <utility>

#include "desktop/core_link.h"
#include "model/config_json.h"

namespace tf {
namespace {

using Task = CommandReply (*)(CommandHost&, const CommandCall&);

// Empty result for jobs that only report success; write_null turns it into the JSON reply "null".
struct NoValue {};

std::string write_null(NoValue&) { return "null"; }
std::string write_value(json::Value& value) { return json::to_compact(value); }

// Adapts a Status job to run_blocking by wrapping it in a Result<NoValue>. A failed Status leaves
// through TF_TRY_STATUS carrying its error. A success becomes NoValue, which is written as "null".
CommandReply reply_status(const std::function<Status()>& job) {
  return run_blocking<NoValue>(
      [&]() -> Result<NoValue> {
        TF_TRY_STATUS(job());
        return NoValue{};
      },
      &write_null);
}

// A successful value is written as compact JSON; a failed Result goes to run_blocking unchanged.
CommandReply reply_value(const std::function<Result<json::Value>()>& job) {
  return run_blocking<json::Value>(job, &write_value);
}

// Obtains the registered state or ends the call with the not-managed text.
#define TF_STATE_OR_REPLY(state, host, call)                                      \
  std::shared_ptr<AppState> state = (host).managed_state();                       \
  if (!state) return CommandReply::error(state_not_managed_text((call).name))

// Evaluates `expr` once into `var`. On failure it returns only the error's message, so the
// arguments after it are never read: the first bad argument decides the reply.
#define TF_ARG_OR_REPLY(var, expr)                                \
  auto var = (expr);                                              \
  if (!var.ok()) return CommandReply::error(var.error().message)

// If the engine snapshot fails, that failure is returned as it is, with no "startup" key.
// login_startup_status never fails, so adding the key cannot turn a good snapshot into an error.
CommandReply get_snapshot(CommandHost& host, const CommandCall& call) {
  TF_STATE_OR_REPLY(state, host, call);
  return reply_value([&]() -> Result<json::Value> {
    Result<json::Value> snapshot = core_build_snapshot(*state);
    if (!snapshot.ok()) return snapshot;
    // After the job, outside every lock of the shared state.
    snapshot->add("startup",
                  startup_state_to_json(login_startup_status(host.login_startup(), core_isolated(*state))));
    return snapshot;
  });
}

// "config" is decoded before "generation". When both are bad, the reply carries the config error.
// The decoded config is moved into the engine call, not copied.
CommandReply save_config(CommandHost& host, const CommandCall& call) {
  TF_STATE_OR_REPLY(state, host, call);
  ArgumentReader args(call.name, call.args);
  TF_ARG_OR_REPLY(config, args.record<Config>("config", &read_config_json));
  TF_ARG_OR_REPLY(generation, args.unsigned64("generation"));
  return reply_status([&] { return core_save_configuration(*state, std::move(*config), *generation); });
}

// The decoded rule is moved into the preview build; the reply is the preview's JSON.
CommandReply preview_rule(CommandHost& host, const CommandCall& call) {
  TF_STATE_OR_REPLY(state, host, call);
  ArgumentReader args(call.name, call.args);
  TF_ARG_OR_REPLY(rule, args.record<Rule>("rule", &read_rule_json));
  return reply_value([&] { return core_build_preview(*state, std::move(*rule)); });
}

// The token is passed as text, and the run summary's JSON is the reply.
CommandReply run_preview(CommandHost& host, const CommandCall& call) {
  TF_STATE_OR_REPLY(state, host, call);
  ArgumentReader args(call.name, call.args);
  TF_ARG_OR_REPLY(token, args.text("token"));
  return reply_value([&] { return core_run_approved_preview(*state, *token); });
}

CommandReply discard_preview(CommandHost& host, const CommandCall& call) {
  TF_STATE_OR_REPLY(state, host, call);
  ArgumentReader args(call.name, call.args);
  TF_ARG_OR_REPLY(token, args.text("token"));
  return reply_status([&] { return core_discard_preview(*state, *token); });
}

// Takes no arguments, so only a missing state can end the call before the job runs.
CommandReply clear_activity(CommandHost& host, const CommandCall& call) {
  TF_STATE_OR_REPLY(state, host, call);
  return reply_status([&] { return core_clear_activity(*state); });
}

CommandReply retry_failures(CommandHost& host, const CommandCall& call) {
  TF_STATE_OR_REPLY(state, host, call);
  return reply_status([&] { return core_retry_failures(*state); });
}

CommandReply export_rules(CommandHost& host, const CommandCall& call) {
  TF_STATE_OR_REPLY(state, host, call);
  ArgumentReader args(call.name, call.args);
  TF_ARG_OR_REPLY(path, args.text("path"));
  return reply_status([&] { return core_export_rules(*state, *path); });
}

// Unlike export_rules, the path comes from the host's save dialog, which blocks this pool thread
// until it closes. A cancelled dialog replies false and writes nothing. A dialog or export failure
// ends the call with that error. true is returned only after the export succeeds.
CommandReply recover_rules(CommandHost& host, const CommandCall& call) {
  TF_STATE_OR_REPLY(state, host, call);
  return run_blocking<bool>(
      [&]() -> Result<bool> {
        SaveDialogRequest request;
        request.default_name = recover_rules_default_name(std::time(nullptr));
        request.filter_name = "Tidyframe rules";
        request.extensions = {"json"};
        TF_TRY(chosen, host.show_save_dialog(request));
        if (!chosen.has_value()) return false;
        TF_TRY_STATUS(core_export_rules(*state, *chosen));
        return true;
      },
      [](bool& written) { return std::string(written ? "true" : "false"); });
}

// Needs no shared state, so it answers even before setup registers one; the host goes unused.
CommandReply read_import(CommandHost&, const CommandCall& call) {
  ArgumentReader args(call.name, call.args);
  TF_ARG_OR_REPLY(path, args.text("path"));
  return reply_value([&] { return core_read_import(*path); });
}

CommandReply import_rules(CommandHost& host, const CommandCall& call) {
  TF_STATE_OR_REPLY(state, host, call);
  ArgumentReader args(call.name, call.args);
  // The bundle is decoded into the opaque BundleArgument behind a shared pointer. `**bundle` first
  // unwraps the Result and then dereferences the pointer.
  TF_ARG_OR_REPLY(bundle, args.record<std::shared_ptr<BundleArgument>>("bundle", &core_read_bundle_argument));
  TF_ARG_OR_REPLY(replace, args.boolean("replace"));
  TF_ARG_OR_REPLY(generation, args.unsigned64("generation"));
  return reply_status([&] { return core_import_rules(*state, **bundle, *replace, *generation); });
}

CommandReply set_startup(CommandHost& host, const CommandCall& call) {
  TF_STATE_OR_REPLY(state, host, call);
  ArgumentReader args(call.name, call.args);
  TF_ARG_OR_REPLY(enabled, args.boolean("enabled"));
  // The isolated flag is read once, before the job, and passed to it by value.
  const bool isolated = core_isolated(*state);
  return reply_status([&] { return set_startup_job(host.login_startup(), isolated, *enabled); });
}

struct CommandEntry {
  std::string_view name;
  Task task;
};

// The single name-to-task table, used both by is_program_command and by invoke_handler.
constexpr std::array<CommandEntry, 12> kCommands = {{
    {"get_snapshot", &get_snapshot},
    {"save_config", &save_config},
    {"preview_rule", &preview_rule},
    {"run_preview", &run_preview},
    {"discard_preview", &discard_preview},
    {"clear_activity", &clear_activity},
    {"retry_failures", &retry_failures},
    {"export_rules", &export_rules},
    {"recover_rules", &recover_rules},
    {"read_import", &read_import},
    {"import_rules", &import_rules},
    {"set_startup", &set_startup},
}};

// Linear scan with exact, case-sensitive comparison; an unknown name yields nullptr.
Task find_task(std::string_view name) {
  for (const CommandEntry& entry : kCommands)
    if (entry.name == name) return entry.task;
  return nullptr;
}

}  // namespace

// Pool settings come from the header's constants: the thread name, four threads and 8 MiB stacks.
JobPoolOptions command_job_pool_options() {
  JobPoolOptions options;
  options.name = "tidyframe-job";
  options.threads = kCommandJobThreads;
  options.stack_bytes = kCommandJobStackBytes;
  return options;
}

bool is_program_command(std::string_view name) { return find_task(name) != nullptr; }

// The call is moved into the task, so its responder is copied first. That copy is the only way
// left to answer when spawn refuses the task. Every exception thrown by a task becomes
// abnormal_end_reply, so each started call is answered once. `host` is captured by reference and
// must outlive every task. The function answers true for a known name even when spawn fails,
// because the call has already been answered.
bool invoke_handler(CommandHost& host, CommandCall call) {
  Task task = find_task(call.name);
  if (task == nullptr) return false;
  Responder respond_if_refused = call.respond;
  Status started = host.spawn([&host, task, call = std::move(call)]() mutable {
    CommandReply reply;
    try {
      reply = task(host, call);
    } catch (...) {
      reply = abnormal_end_reply();
    }
    Responder respond = std::move(call.respond);
    respond(std::move(reply));
  });
  if (!started.ok()) respond_if_refused(CommandReply::error(background_failure_text(started.error().full_text())));
  return true;
}

// gmtime_r gives UTC whatever the local zone. The formatted name is a fixed 36 characters, which
// fits the 64-byte buffer along with its terminator.
std::string recover_rules_default_name(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  char name[64];
  std::strftime(name, sizeof name, "Tidyframe-rules-%Y%m%d-%H%M%S.json", &utc);
  return name;
}

}  // namespace tf
