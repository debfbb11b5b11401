// The command frame: the dispatcher's name matching, argument decoding by
// key in the command's order, the shell's error texts and the mapping of a
// job's outcome to the reply.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/app_context.h"
#include "desktop/answer_waits.h"
#include "desktop/background_arg.h"
#include "desktop/command_frame.h"
#include "desktop/commands.h"
#include "desktop/core_link.h"
#include "model/config_json.h"
#include "support/eventually.h"
#include "support/temp_folder.h"

namespace tf {

// gtest finds this printer by argument lookup in namespace tf, so a failed comparison shows
// "reply" or "error" followed by the text.
void PrintTo(const CommandReply& reply, std::ostream* out) {
  *out << (reply.ok ? "reply " : "error ") << reply.text;
}

namespace {

// A login service kept in memory; a broken one throws when read.
class MemoryLoginService final : public LoginStartupService {
 public:
  // Throwing instead of returning an error Result lets a test drive a job that ends by exception
  // rather than by a failed Result.
  Result<bool> is_enabled() override {
    if (broken) throw std::runtime_error("the login service broke");
    return enabled;
  }
  Status enable() override {
    enabled = true;
    return ok_status();
  }
  Status disable() override {
    enabled = false;
    return ok_status();
  }
  bool enabled = false;
  // Atomic because the test thread sets it while a pool thread may be reading it in is_enabled.
  std::atomic<bool> broken{false};
};

// A host whose tasks run on the program's job pool, joined at the end; with
// a profile folder it starts a real engine there and registers its state.
// Its save dialogs answer `save_answer` at once, or, with `hold_dialogs`,
// stay open (as the shell's do, answered through the same waits) until the
// test answers them or closes the host as the shell does at exit.
class TestHost final : public CommandHost {
 public:
  TestHost() = default;
  // If the engine fails to start the failure is recorded and state_ stays null, so commands that
  // need state answer as not managed.
  TestHost(const std::string& profile, bool isolated) {
    Result<std::shared_ptr<AppState>> started = core_start_engine(profile, isolated);
    EXPECT_TRUE(started.ok()) << started.error().full_text();
    if (started.ok()) state_ = *started;
  }
  // close() runs first so every pool job that may hold the state has finished before the engine is
  // stopped; a host built without a profile has nothing to stop.
  ~TestHost() override {
    close();
    if (state_) {
      EXPECT_TRUE(core_stop_engine(*state_).ok());
    }
  }
  std::shared_ptr<AppState> managed_state() override { return state_; }
  LoginStartupService& login_startup() override { return login_; }
  // Without hold_dialogs the reply is save_answer at once. Otherwise dialogs_.ask passes an answer
  // callback to the lambda, which queues it in open_dialogs_ for the test to call, and the thread
  // waits there. When ask yields nothing, as after close(), the dialog counts as cancelled and the
  // reply is an empty optional.
  Result<std::optional<std::string>> show_save_dialog(const SaveDialogRequest& request) override {
    {
      // Several pool threads may open dialogs at once.
      std::lock_guard<std::mutex> hold(open_dialogs_mutex_);
      last_request = request;
    }
    if (!hold_dialogs) return save_answer;
    std::optional<Chosen> chosen = dialogs_.ask([this](AnswerWaits<Chosen>::Answer answer) {
      std::lock_guard<std::mutex> hold(open_dialogs_mutex_);
      open_dialogs_.push_back(std::move(answer));
    });
    if (!chosen.has_value()) return std::optional<std::string>{};
    return std::move(*chosen);
  }
  // These three are set by the test before it dispatches calls and are read on pool threads;
  // last_request keeps only the latest request.
  std::optional<std::string> save_answer;
  SaveDialogRequest last_request;
  bool hold_dialogs = false;

  std::size_t open_dialogs() {
    std::lock_guard<std::mutex> hold(open_dialogs_mutex_);
    return open_dialogs_.size();
  }
  // Answers the dialog that opened first.
  void answer_dialog(Result<std::optional<std::string>> chosen) {
    // The oldest queued answer is taken under the lock and called after the lock is released, so
    // the lock is never held while it runs. The ASSERT returns early when no dialog is open.
    AnswerWaits<Chosen>::Answer answer;
    {
      std::lock_guard<std::mutex> hold(open_dialogs_mutex_);
      ASSERT_FALSE(open_dialogs_.empty());
      answer = std::move(open_dialogs_.front());
      open_dialogs_.erase(open_dialogs_.begin());
    }
    answer(std::move(chosen));
  }
  std::size_t pool_threads() { return jobs_.thread_count(); }
  // What the shell does at exit: no open dialog will be answered, and the
  // pool runs what it holds and is joined.
  void close() {
    // The waits close first so threads blocked in show_save_dialog return; joining first would
    // wait on jobs whose dialogs nobody will answer.
    dialogs_.close();
    jobs_.close_and_join();
  }
  // Commands run through here on the pool, so a blocked job keeps one of its threads busy until it
  // returns.
  Status spawn(std::function<void()> task) override { return jobs_.submit(std::move(task)); }

  // Dispatches one call without waiting for its reply.
  std::future<CommandReply> send(const std::string& name, const std::string& args_json) {
    // The promise is shared so the reply callback copied into the call keeps it alive after send
    // returns; the future yields the reply whenever the pool delivers it.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    std::future<CommandReply> reply = promise->get_future();
    Result<json::Value> args = json::parse(args_json);
    EXPECT_TRUE(args.ok());
    EXPECT_TRUE(invoke_handler(*this, CommandCall{name, *args, [promise](CommandReply r) { promise->set_value(r); }}));
    return reply;
  }

  // Dispatches one call and waits for its reply; nullopt when not handled.
  std::optional<CommandReply> call(const std::string& name, const std::string& args_json) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    std::future<CommandReply> reply = promise->get_future();
    Result<json::Value> args = json::parse(args_json);
    EXPECT_TRUE(args.ok());
    // False from invoke_handler means the name was not dispatched and no reply will come, so this
    // returns nullopt instead of waiting on the future forever.
    if (!invoke_handler(*this, CommandCall{name, *args, [promise](CommandReply r) { promise->set_value(r); }}))
      return std::nullopt;
    return reply.get();
  }

 private:
  MemoryLoginService login_;
  using Chosen = Result<std::optional<std::string>>;
  std::shared_ptr<AppState> state_;
  std::mutex open_dialogs_mutex_;
  std::vector<AnswerWaits<Chosen>::Answer> open_dialogs_;
  AnswerWaits<Chosen> dialogs_;
  // Declared last, so on destruction the pool goes before the waits, the queue and the state its
  // jobs use, although the destructor's close() has already joined it.
  JobPool jobs_{command_job_pool_options()};
};

// Case changes, surrounding whitespace, the empty name and plugin names all fail both the name
// check and dispatch.
TEST(CommandDispatch, MatchesTheTwelveNamesExactly) {
  for (std::string_view name : program_commands()) EXPECT_TRUE(is_program_command(name)) << name;
  for (const char* name : {"Get_snapshot", "get_snapshot ", " get_snapshot", "GET_SNAPSHOT", "", "get_snapshot\t",
                           "plugin:dialog|open", "plugin:autostart|enable"}) {
    EXPECT_FALSE(is_program_command(name)) << name;
    TestHost host;
    EXPECT_FALSE(host.call(name, "{}").has_value()) << name;
  }
}

// The permission check is exact: a dialog name differing only in case is refused, as are other
// dialog, autostart, opener and window names.
TEST(CommandDispatch, PermissionSetAdmitsTheCommandsAndTheTwoDialogsOnly) {
  EXPECT_TRUE(command_permitted("plugin:dialog|open"));
  EXPECT_TRUE(command_permitted("plugin:dialog|save"));
  EXPECT_TRUE(command_permitted("set_startup"));
  for (const char* name : {"plugin:dialog|message", "plugin:autostart|enable", "plugin:opener|open_url",
                           "core:window|show", "plugin:dialog|Open", "unknown"})
    EXPECT_FALSE(command_permitted(name)) << name;
}

using testing::eventually;

// The cast holds because login_startup always returns the host's MemoryLoginService member.
MemoryLoginService& TestHost_login(TestHost& host) { return static_cast<MemoryLoginService&>(host.login_startup()); }

// Empty arguments show that the state check comes first: with no engine each command except
// read_import answers state_not_managed_text, not a missing-key error.
TEST(CommandDispatch, CommandsThatNeedTheStateAnswerNotManagedBeforeReadingArguments) {
  TestHost host;
  for (std::string_view name : program_commands()) {
    if (name == "read_import") continue;
    std::optional<CommandReply> reply = host.call(std::string(name), "{}");
    ASSERT_TRUE(reply.has_value()) << name;
    EXPECT_EQ(*reply, CommandReply::error(state_not_managed_text(name))) << name;
  }
}

// Argument errors name the key and the command, then give the decoder's detail; the extra key in
// the third call is ignored, so that call reaches the file read and reports the system error.
TEST(CommandDispatch, ReadImportNeedsNoStateAndDecodesItsPath) {
  TestHost host;
  EXPECT_EQ(host.call("read_import", "{}"),
            CommandReply::error("invalid args `path` for command `read_import`: command read_import missing "
                                "required key path"));
  EXPECT_EQ(host.call("read_import", R"({"path":7})"),
            CommandReply::error("invalid args `path` for command `read_import`: invalid type: integer `7`, "
                                "expected a string"));
  EXPECT_EQ(host.call("read_import", R"({"path":"/nonexistent/tidyframe/x.json","other":1})"),
            CommandReply::error("No such file or directory (os error 2)"));
}

// Commands against a real engine in a temporary profile.
class CommandsWithState : public ::testing::Test {
 protected:
  // Paths built with `/` are spliced into JSON text without escaping.
  tf::testing::TempFolder dir_;
};

TEST_F(CommandsWithState, ReadImportRepliesWithTheBundleAsWritten) {
  TestHost host(dir_ / "profile", true);
  const std::string bundle =
      R"({"format":"tidyframe.rules","schemaVersion":1,"exportedAt":"not a time","folders":[],"rules":[]})";
  // read_import passes the file's text back unchanged, even with an exportedAt that is not a time.
  std::ofstream(dir_ / "rules.json") << bundle;
  EXPECT_EQ(host.call("read_import", R"({"path":")" + (dir_ / "rules.json") + R"("})"), CommandReply::json(bundle));
  // A directory named like a JSON file is refused with the same message as a link.
  std::filesystem::create_directory(dir_ / "folder.json");
  EXPECT_EQ(host.call("read_import", R"({"path":")" + (dir_ / "folder.json") + R"("})"),
            CommandReply::error("Choose a regular JSON export, not a symbolic link."));
}

TEST_F(CommandsWithState, SetStartupIsRefusedForAnIsolatedProfileAndWorksOtherwise) {
  {
    // For an isolated profile both enabling and disabling are refused, and the login service is
    // never touched.
    TestHost isolated(dir_ / "isolated", true);
    for (const char* args : {R"({"enabled":true})", R"({"enabled":false})"})
      EXPECT_EQ(isolated.call("set_startup", args),
                CommandReply::error(std::string(kIsolatedStartupMessage)));
    EXPECT_FALSE(TestHost_login(isolated).enabled);
  }
  TestHost normal(dir_ / "normal", false);
  EXPECT_EQ(normal.call("set_startup", R"({"enabled":true})"), CommandReply::json("null"));
  EXPECT_TRUE(TestHost_login(normal).enabled);
  // The extra key is ignored, and a number is not taken as a boolean.
  EXPECT_EQ(normal.call("set_startup", R"({"enabled":false,"other":[]})"), CommandReply::json("null"));
  EXPECT_FALSE(TestHost_login(normal).enabled);
  EXPECT_EQ(normal.call("set_startup", R"({"enabled":1})"),
            CommandReply::error("invalid args `enabled` for command `set_startup`: invalid type: integer `1`, "
                                "expected a boolean"));
}

TEST_F(CommandsWithState, ArgumentsAreDecodedInOrderAndTheFirstFailureEndsTheCall) {
  TestHost host(dir_ / "profile", true);
  // An invalid config and a missing generation: only the config is reported.
  std::optional<CommandReply> reply = host.call("save_config", R"({"config":{"schemaVersion":1}})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_FALSE(reply->ok);
  EXPECT_TRUE(reply->text.starts_with("invalid args `config` for command `save_config`: ")) << reply->text;

  const std::string config = R"({"schemaVersion":1,"folders":[],"rules":[],"paused":false,"theme":"system"})";
  // A generation must be a non-negative integer literal: negative, fractional, exponent and string
  // forms are all refused by the decoder.
  for (const char* generation : {"-1", "1.5", "1e3", "\"7\""}) {
    reply = host.call("save_config", R"({"config":)" + config + R"(,"generation":)" + generation + "}");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->text.starts_with("invalid args `generation` for command `save_config`: ")) << reply->text;
  }
  // Accepted arguments reach the job (extra keys ignored).
  EXPECT_EQ(host.call("save_config", R"({"x":1,"config":)" + config + R"(,"generation":0})"),
            CommandReply::json("null"));
  // The largest 64-bit value passes decoding, but the previous save moved the stored generation
  // on, so the job refuses it as stale.
  EXPECT_EQ(host.call("save_config", R"({"config":)" + config + R"(,"generation":18446744073709551615})"),
            CommandReply::error("Configuration changed elsewhere. Refresh and review before saving or running."));

  // The bundle of import_rules is read strictly, object or five values.
  const std::string bundle = R"({"format":"tidyframe.rules","schemaVersion":1,"folders":[],"rules":[]})";
  // The object form needs every field, so leaving out exportedAt fails.
  reply = host.call("import_rules", R"({"bundle":)" + bundle + R"(,"replace":true,"generation":0})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->text, "invalid args `bundle` for command `import_rules`: missing field `exportedAt`");
  // The five-value array form decodes, so the error moves on to replace; with six values, in the
  // next call, the bundle itself is refused.
  reply = host.call("import_rules", R"({"bundle":["tidyframe.rules",1,"t",[],[]],"replace":"no","generation":0})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->text.starts_with("invalid args `replace` for command `import_rules`: ")) << reply->text;
  reply = host.call("import_rules", R"({"bundle":["tidyframe.rules",1,"t",[],[],1],"replace":true})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->text.starts_with("invalid args `bundle` for command `import_rules`: ")) << reply->text;

  EXPECT_EQ(host.call("run_preview", R"({"token":5})"),
            CommandReply::error("invalid args `token` for command `run_preview`: invalid type: integer `5`, "
                                "expected a string"));
  EXPECT_EQ(host.call("preview_rule", R"({"rule":{}})"),
            CommandReply::error("invalid args `rule` for command `preview_rule`: missing field `id`"));
}

// Keys come back in document order, and the list is empty for text that fails to parse or is not
// an object; comparisons against it therefore also check key order.
std::vector<std::string> keys_of(const std::string& json_text) {
  Result<json::Value> value = json::parse(json_text);
  std::vector<std::string> keys;
  if (value.ok() && value->is_object())
    for (const json::Member& member : value->object) keys.push_back(member.key);
  return keys;
}

// Every command's reply shape against the real core in a temporary profile.
TEST_F(CommandsWithState, RepliesHaveTheirShapesAgainstTheCore) {
  TestHost host(dir_ / "profile", true);
  std::filesystem::create_directories(dir_ / "watched");
  std::filesystem::create_directories(dir_ / "sorted");
  std::ofstream(dir_ / "watched/a.txt") << "a";
  using Keys = std::vector<std::string>;

  // A fresh isolated profile starts at generation 0 and reports startup as unavailable with the
  // isolated message.
  std::optional<CommandReply> snapshot = host.call("get_snapshot", R"({"unrelated":1})");
  ASSERT_TRUE(snapshot.has_value() && snapshot->ok) << (snapshot ? snapshot->text : "");
  EXPECT_EQ(keys_of(snapshot->text), (Keys{"config", "generation", "status", "activity", "processedCount", "profile",
                                           "isolated", "startup"}));
  EXPECT_NE(snapshot->text.find(R"("generation":0,)"), std::string::npos) << snapshot->text;
  EXPECT_NE(snapshot->text.find(R"("isolated":true,"startup":{"enabled":false,"available":false,"message":")" +
                                std::string(kIsolatedStartupMessage) + "\"}}"),
            std::string::npos)
      << snapshot->text;

  const std::string folder = R"({"id":"6f1c3f0e-8d5c-4a53-9a43-3d3f3c1d2a10","name":"Watched","path":")" +
                             (dir_ / "watched") + R"(","recursive":false})";
  const std::string rule = R"({"id":"0b7f6a1e-2f0e-4a7b-9c51-7a0a3c7f9e21","folderId":)"
                           R"("6f1c3f0e-8d5c-4a53-9a43-3d3f3c1d2a10","name":"Text","enabled":false,)"
                           R"("matchMode":"all","conditions":[{"field":"extension","value":"txt"}],)"
                           R"("actions":[{"kind":"move","destination":")" +
                           (dir_ / "sorted") + R"("}],"collision":"skip"})";
  const std::string config = R"({"schemaVersion":1,"folders":[)" + folder + R"(],"rules":[)" + rule +
                             R"(],"paused":true,"theme":"system"})";
  // The first save at generation 0 moves the stored generation to 1, so the same save again is
  // refused.
  EXPECT_EQ(host.call("save_config", R"({"config":)" + config + R"(,"generation":0})"), CommandReply::json("null"));
  EXPECT_EQ(host.call("save_config", R"({"config":)" + config + R"(,"generation":0})"),
            CommandReply::error("Configuration changed elsewhere. Refresh and review before saving or running."));

  std::optional<CommandReply> preview = host.call("preview_rule", R"({"rule":)" + rule + "}");
  ASSERT_TRUE(preview.has_value() && preview->ok) << (preview ? preview->text : "");
  EXPECT_EQ(keys_of(preview->text), (Keys{"token", "ruleName", "entries", "truncated", "omittedEntries"}));
  EXPECT_NE(preview->text.find(R"("steps":[{"kind":"move","source":")"), std::string::npos) << preview->text;
  const std::string token = json::parse(preview->text)->find("token")->string;
  // Discarding answers null even for a token never issued, and a discarded token can no longer
  // run.
  EXPECT_EQ(host.call("discard_preview", R"({"token":")" + token + R"("})"), CommandReply::json("null"));
  EXPECT_EQ(host.call("discard_preview", R"({"token":"never issued"})"), CommandReply::json("null"));
  EXPECT_EQ(host.call("run_preview", R"({"token":")" + token + R"("})"),
            CommandReply::error("Preview expired or was already used. Preview again."));
  // Saved unpaused with the rule still disabled: the engine leaves the file
  // alone, and the approved preview moves it.
  std::optional<CommandReply> fresh = host.call("preview_rule", R"({"rule":)" + rule + "}");
  ASSERT_TRUE(fresh.has_value() && fresh->ok) << (fresh ? fresh->text : "");
  const std::string fresh_token = json::parse(fresh->text)->find("token")->string;
  // Running the approved preview reports the counts of its one file and moves it to the
  // destination.
  EXPECT_EQ(host.call("run_preview", R"({"token":")" + fresh_token + R"("})"),
            CommandReply::json(R"({"succeeded":1,"skipped":0,"failed":0})"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "sorted/a.txt"));

  EXPECT_EQ(host.call("clear_activity", "[]"), CommandReply::json("null"));
  EXPECT_EQ(host.call("retry_failures", R"({"x":1})"), CommandReply::json("null"));

  // A relative path is refused before anything is written; a second export to the same path fails,
  // and the reply joins the message and its cause with ": ".
  EXPECT_EQ(host.call("export_rules", R"({"path":"relative.json"})"),
            CommandReply::error("Export path must be absolute."));
  const std::string exported = dir_ / "rules.json";
  EXPECT_EQ(host.call("export_rules", R"({"path":")" + exported + R"("})"), CommandReply::json("null"));
  std::optional<CommandReply> again = host.call("export_rules", R"({"path":")" + exported + R"("})");
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->text.starts_with(
      "Export was not saved. Choose a new filename; existing files are never overwritten.: "))
      << again->text;

  // A cancelled dialog gives false, a chosen path gives true and a file written there; the request
  // carries the default name, filter label and extension.
  host.save_answer = std::nullopt;
  EXPECT_EQ(host.call("recover_rules", "{}"), CommandReply::json("false"));
  host.save_answer = dir_ / "recovered.json";
  EXPECT_EQ(host.call("recover_rules", "{}"), CommandReply::json("true"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "recovered.json"));
  EXPECT_TRUE(host.last_request.default_name.starts_with("Tidyframe-rules-"));
  EXPECT_EQ(host.last_request.filter_name, "Tidyframe rules");
  EXPECT_EQ(host.last_request.extensions, std::vector<std::string>{"json"});

  std::optional<CommandReply> bundle = host.call("read_import", R"({"path":")" + exported + R"("})");
  ASSERT_TRUE(bundle.has_value() && bundle->ok) << (bundle ? bundle->text : "");
  EXPECT_EQ(keys_of(bundle->text), (Keys{"format", "schemaVersion", "exportedAt", "folders", "rules"}));
  // The save left the generation at 1, so generation 0 is refused; the import at 1 succeeds and
  // moves it to 2, as the snapshot then shows.
  EXPECT_EQ(host.call("import_rules", R"({"bundle":)" + bundle->text + R"(,"replace":true,"generation":0})"),
            CommandReply::error("Configuration changed elsewhere. Refresh and review before saving or running."));
  EXPECT_EQ(host.call("import_rules", R"({"bundle":)" + bundle->text + R"(,"replace":true,"generation":1})"),
            CommandReply::json("null"));

  std::optional<CommandReply> after = host.call("get_snapshot", "{}");
  ASSERT_TRUE(after.has_value() && after->ok);
  EXPECT_NE(after->text.find(R"("generation":2,)"), std::string::npos) << after->text;
}

// Both calls are dispatched before either reply is read, and each promise gets its own reply; a
// non-isolated profile reports startup available with a null message.
TEST_F(CommandsWithState, OverlappingSnapshotsAreEachAnswered) {
  TestHost host(dir_ / "profile", false);
  std::vector<std::future<CommandReply>> replies;
  for (int i = 0; i < 2; ++i) {
    auto promise = std::make_shared<std::promise<CommandReply>>();
    replies.push_back(promise->get_future());
    ASSERT_TRUE(invoke_handler(host, CommandCall{"get_snapshot", json::Value::make_object(),
                                                 [promise](CommandReply r) { promise->set_value(r); }}));
  }
  for (std::future<CommandReply>& reply : replies) {
    CommandReply answer = reply.get();
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_NE(answer.text.find(R"("isolated":false,"startup":{"enabled":false,"available":true,"message":null}})"),
              std::string::npos)
        << answer.text;
  }
}

// Eight calls at once: the pool's four threads take four of them, which
// keep their save dialogs open; the others wait their turn and every call is
// answered once the dialogs close.
TEST_F(CommandsWithState, CallsBeyondThePoolWaitTheirTurnAndAreAllAnswered) {
  TestHost host(dir_ / "profile", false);
  host.hold_dialogs = true;
  std::vector<std::future<CommandReply>> recoveries;
  // Each recovery holds a pool thread in its dialog, so only kCommandJobThreads dialogs open at
  // once and the remaining recoveries, the snapshot and the clear wait in the pool's queue.
  for (std::size_t i = 0; i < kCommandJobThreads + 2; ++i) recoveries.push_back(host.send("recover_rules", "{}"));
  std::future<CommandReply> snapshot = host.send("get_snapshot", "{}");
  std::future<CommandReply> cleared = host.send("clear_activity", "{}");
  // eventually polls until the condition holds or gives up; the ASSERT stops the test if the
  // dialogs never reach that count.
  ASSERT_TRUE(eventually([&] { return host.open_dialogs() == kCommandJobThreads; }));
  EXPECT_EQ(host.pool_threads(), kCommandJobThreads);

  // Each closed dialog frees a thread for the next call in line.
  for (std::size_t answered = 0; answered < kCommandJobThreads + 2; ++answered) {
    ASSERT_TRUE(eventually([&] { return host.open_dialogs() > 0; }));
    host.answer_dialog(std::optional<std::string>{});
  }
  for (std::future<CommandReply>& reply : recoveries) EXPECT_EQ(reply.get(), CommandReply::json("false"));
  CommandReply snapshot_reply = snapshot.get();
  EXPECT_TRUE(snapshot_reply.ok) << snapshot_reply.text;
  EXPECT_EQ(cleared.get(), CommandReply::json("null"));
  // The pool keeps the same thread count however long its jobs block.
  EXPECT_EQ(host.pool_threads(), kCommandJobThreads);
}

// At exit the shell joins its pool although save dialogs are still open:
// they count as cancelled. Calls after that are refused as jobs that could
// not run.
TEST_F(CommandsWithState, ClosingEndsWaitsForOpenDialogsAndJoinsThePool) {
  TestHost host(dir_ / "profile", false);
  host.hold_dialogs = true;
  std::future<CommandReply> first = host.send("recover_rules", "{}");
  std::future<CommandReply> second = host.send("recover_rules", "{}");
  ASSERT_TRUE(eventually([&] { return host.open_dialogs() == 2; }));
  // close() ends both waits, so each recovery answers false as cancelled; the joined pool then
  // refuses the next submit, which the dispatcher reports with the pool's message.
  host.close();
  EXPECT_EQ(first.get(), CommandReply::json("false"));
  EXPECT_EQ(second.get(), CommandReply::json("false"));
  EXPECT_EQ(host.call("get_snapshot", "{}"),
            CommandReply::error("Background command failed: The background job pool is closed."));
}

TEST_F(CommandsWithState, AJobThatEndsAbnormallyRejectsOnlyItsOwnCall) {
  TestHost host(dir_ / "profile", false);
  // The throw escapes the job and is reported with the exception's text; the next call on the same
  // host succeeds, so the pool keeps serving after it.
  TestHost_login(host).broken = true;
  EXPECT_EQ(host.call("get_snapshot", "{}"),
            CommandReply::error("Background command failed: the job ended abnormally: the login service broke"));
  TestHost_login(host).broken = false;
  std::optional<CommandReply> next = host.call("get_snapshot", "{}");
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(next->ok) << next->text;
}

// A JSON literal for generation, whether the reader must accept it, and the value expected when it
// does.
struct U64Case {
  const char* json;
  bool accepted;
  std::uint64_t value;
};

TEST(CommandMessage, ReadsTheNameAndArgumentsAndSaysWhatIsWrongWithABadMessage) {
  const std::string not_a_command = "A command message must be JSON text with a command name.";
  struct Case {
    std::string text;
    // The name and the arguments as compact JSON, or the error's full text.
    bool ok;
    std::string name_or_error;
    std::string args;
  };
  // A message without args decodes as an empty object, escapes decode to UTF-8, and a missing or
  // non-string cmd, an array or truncated text all give the same message; Unicode errors give the
  // parser's position.
  const Case cases[] = {
      {R"({"cmd":"get_snapshot","args":{}})", true, "get_snapshot", "{}"},
      {R"({"cmd":"read_import"})", true, "read_import", "{}"},
      {R"({"cmd":"save_config","args":{"name":"\ud83d\udcc4 Caf\u00e9"}})", true, "save_config",
       "{\"name\":\"\xF0\x9F\x93\x84 Caf\xC3\xA9\"}"},
      {R"({"args":{}})", false, not_a_command, ""},
      {R"({"cmd":7})", false, not_a_command, ""},
      {R"(["get_snapshot"])", false, not_a_command, ""},
      {R"({"cmd":"get_snapshot",)", false, not_a_command, ""},
      // A lone UTF-16 surrogate, as a page's JSON.stringify writes it.
      {R"({"cmd":"save_config","args":{"name":"Report \ud800"}})", false,
       "A command message is not valid Unicode text: lone leading surrogate in hex escape at line 1 column 50",
       ""},
      {R"({"cmd":"save_config","args":{"name":"\udc00"}})", false,
       "A command message is not valid Unicode text: lone trailing surrogate in hex escape at line 1 column 43", ""},
      {"{\"cmd\":\"get_snapshot\",\"args\":{\"x\":\"\xff\"}}", false,
       "A command message is not valid Unicode text: invalid unicode code point at line 1 column 36", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<CommandMessage> message = read_command_message(c.text);
    ASSERT_EQ(message.ok(), c.ok) << (message.ok() ? message->name : message.error().full_text());
    if (c.ok) {
      EXPECT_EQ(message->name, c.name_or_error);
      EXPECT_EQ(json::to_compact(message->args), c.args);
    } else {
      EXPECT_EQ(message.error().full_text(), c.name_or_error);
    }
  }
}

// Both ends of the range are accepted and one past the top is refused; 1.0 is refused although its
// value is whole.
TEST(ArgumentReader, Unsigned64AcceptsTheWholeRangeAndRefusesEverythingElse) {
  const U64Case cases[] = {
      {"0", true, 0},
      {"18446744073709551615", true, UINT64_MAX},
      {"42", true, 42},
      {"-1", false, 0},
      {"1.5", false, 0},
      {"1.0", false, 0},
      {"1e3", false, 0},
      {"18446744073709551616", false, 0},
      {"\"42\"", false, 0},
      {"null", false, 0},
      {"true", false, 0},
  };
  for (const U64Case& c : cases) {
    // Dereferencing the Result relies on every case's text parsing.
    std::optional<json::Value> args = *json::parse(std::string(R"({"generation":)") + c.json + "}");
    Result<std::uint64_t> read = ArgumentReader("save_config", args).unsigned64("generation");
    EXPECT_EQ(read.ok(), c.accepted) << c.json;
    if (read.ok()) {
      EXPECT_EQ(*read, c.value);
    } else {
      EXPECT_TRUE(read.error().message.starts_with("invalid args `generation` for command `save_config`: "))
          << read.error().message;
    }
  }
}

TEST(ArgumentReader, MissingKeyNotAnObjectAndRawBodyNameTheKeyAndCommand) {
  const std::string missing =
      "invalid args `token` for command `run_preview`: command run_preview missing required key token";
  // A non-object body, a missing key and a key differing only in case all give the same message;
  // an empty optional is reported as a raw byte body with its own wording.
  for (const char* text : {"{}", "[]", "\"token\"", "null", R"({"Token":"a"})"}) {
    std::optional<json::Value> args = *json::parse(text);
    EXPECT_EQ(ArgumentReader("run_preview", args).text("token").error().message, missing) << text;
  }
  std::optional<json::Value> raw;
  EXPECT_EQ(ArgumentReader("run_preview", raw).text("token").error().message,
            "invalid args `token` for command `run_preview`: command run_preview expected a value for key token "
            "but the call carried a raw byte body");
}

TEST(ArgumentReader, ModelValuesUseTheStrictReaderAndTheLastRepeatedKey) {
  // The last repeated key wins, so "yes" is never decoded, and the extra key is ignored.
  std::optional<json::Value> args = *json::parse(R"({"enabled":"yes","enabled":true,"extra":1})");
  Result<bool> enabled = ArgumentReader("set_startup", args).boolean("enabled");
  ASSERT_TRUE(enabled.ok());
  EXPECT_TRUE(*enabled);

  std::optional<json::Value> config = *json::parse(
      R"({"config":{"schemaVersion":1,"folders":[],"rules":[],"paused":false},"generation":0})");
  // record hands the value to read_config_json and prefixes that reader's missing-field error with
  // the key and the command.
  Result<Config> read = ArgumentReader("save_config", config).record<Config>("config", &read_config_json);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message, "invalid args `config` for command `save_config`: missing field `theme`");

  std::optional<json::Value> good = *json::parse(
      R"({"config":{"theme":"dark","schemaVersion":1,"folders":[],"rules":[],"paused":true}})");
  Result<Config> ok = ArgumentReader("save_config", good).record<Config>("config", &read_config_json);
  ASSERT_TRUE(ok.ok()) << ok.error().full_text();
  EXPECT_TRUE(ok->paused);
}

TEST(RunBlocking, MapsValuesErrorsWithCausesAndEscapingFailures) {
  // Formats the job's value as the reply's JSON text.
  auto write = [](int& n) { return std::to_string(n); };
  EXPECT_EQ((run_blocking<int>([] { return Result<int>(7); }, write)), CommandReply::json("7"));

  // The reply text is the message followed by each cause in order, all joined with ": ".
  Error two_causes = make_error("Export was not saved.", "first cause");
  two_causes.causes.push_back("second cause");
  EXPECT_EQ((run_blocking<int>([&] { return Result<int>(two_causes); }, write)),
            CommandReply::error("Export was not saved.: first cause: second cause"));

  // An exception escaping the job becomes an error reply that keeps its text, rather than
  // propagating to the caller.
  CommandReply thrown = run_blocking<int>([]() -> Result<int> { throw std::runtime_error("boom"); }, write);
  EXPECT_FALSE(thrown.ok);
  EXPECT_TRUE(thrown.text.starts_with("Background command failed: ")) << thrown.text;
  EXPECT_NE(thrown.text.find("boom"), std::string::npos);
}

TEST(RecoverRules, DefaultNameUsesTheUtcClock) {
  // 2026-01-31 23:59:58 UTC, whatever the local zone says.
  setenv("TZ", "Pacific/Kiritimati", 1);
  tzset();
  EXPECT_EQ(recover_rules_default_name(1769903998), "Tidyframe-rules-20260131-235958.json");
  unsetenv("TZ");
  tzset();
}

TEST(BackgroundArg, OnlyTheExactWordAnywhereCounts) {
  using Args = std::vector<std::string>;
  // The flag counts anywhere in the list, even first; a case change, an attached value, a single
  // dash or a leading space does not count.
  EXPECT_TRUE(has_background_arg(Args{"/usr/bin/tidyframe", "a", "--background"}));
  EXPECT_TRUE(has_background_arg(Args{"--background"}));
  for (const Args& args : {Args{"/usr/bin/tidyframe"}, Args{"tidyframe", "--BACKGROUND"},
                           Args{"tidyframe", "--background=1"}, Args{"tidyframe", "-background"},
                           Args{"tidyframe", " --background"}})
    EXPECT_FALSE(has_background_arg(args)) << args.back();
  EXPECT_EQ(launch_arguments(), Args{"--background"});
}

}  // namespace
}  // namespace tf
