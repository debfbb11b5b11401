// The configuration requests and the snapshot on a real profile: which
// rules a save disables, the generation and shutdown checks, pausing that
// skips validation, what every stored configuration does to the
// generation, the open previews and the engine, retries, clearing the log,
// discarding previews, the snapshot's form, and poisoned locks.
#include "engine/requests.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/bundles.h"
#include "engine/preview.h"
#include "engine/request_fixture.h"
#include "support/interrupted_run.h"
#include "model/config_json.h"
#include "model/validate.h"
#include "store/records.h"

namespace tf {
namespace {

using testing::kLockText;
using testing::generation_of;
using testing::kStaleText;
using testing::poison;

class RequestsTest : public testing::RequestFixture {};

// A save equal to what is stored still counts as a store. The rule keeps its enabled flag, the
// generation goes from 0 to 1, the open preview is dropped and the engine is woken.
TEST_F(RequestsTest, SavingAnUnchangedConfigurationKeepsFlagsButAdvancesAndDiscards) {
  // Seeds the store without a request, so the generation is still 0 and no wake is pending.
  store_directly(base_config());
  ASSERT_TRUE(build_preview(state(), move_rule()).ok());
  ASSERT_EQ(open_previews(), 1u);

  // The last argument is the generation the caller saw; 0 matches the seeded state, so the stale
  // check passes.
  Status saved = save_configuration(state(), base_config(), 0);
  ASSERT_TRUE(saved.ok()) << saved.error().full_text();

  EXPECT_TRUE(config_eq(stored_config(), base_config()));
  EXPECT_TRUE(stored_config().rules[0].enabled);
  EXPECT_EQ(generation_of(state()), 1u);
  EXPECT_EQ(open_previews(), 0u);
  // take_wake reports and clears the wake flag, so each later check sees only what came after.
  EXPECT_TRUE(take_wake());
}

// Each kind of store (save, pause, resume, import) must discard previews, advance the generation
// by exactly one and wake the engine exactly once.
TEST_F(RequestsTest, EveryStoredConfigurationDiscardsPreviewsAdvancesAndWakes) {
  store_directly(base_config());
  struct Case {
    const char* what;
    std::function<Status()> store;
  };
  // A bundle carrying only its format and no rules; importing it still counts as a store.
  RuleBundle empty_bundle;
  empty_bundle.format = "tidyframe.rules";
  // Order matters: pause and resume toggle the same flag, so after both the configuration is
  // unpaused again. Each lambda reads the generation when it runs, so the generation it passes is
  // current.
  const std::vector<Case> cases = {
      {"save", [&] { return save_configuration(state(), base_config(), generation_of(state())); }},
      {"pause", [&] { return toggle_paused(state()); }},
      {"resume", [&] { return toggle_paused(state()); }},
      {"import", [&] { return import_rule_bundle(state(), empty_bundle, false, generation_of(state())); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // A fresh preview each round, so every kind of store is seen to discard one.
    ASSERT_TRUE(build_preview(state(), move_rule()).ok());
    const std::uint64_t before = generation_of(state());
    Status stored = test.store();
    ASSERT_TRUE(stored.ok()) << stored.error().full_text();
    EXPECT_EQ(generation_of(state()), before + 1);
    EXPECT_EQ(open_previews(), 0u);
    EXPECT_TRUE(take_wake());
    EXPECT_FALSE(take_wake());
  }
  EXPECT_FALSE(stored_config().paused);
}

// Snapshots taken while another thread saves must never pair one save's configuration with another
// save's generation.
TEST_F(RequestsTest, ASnapshotPairsEachConfigurationWithItsOwnGeneration) {
  store_directly(base_config());
  std::atomic<bool> done{false};
  std::thread saver([&] {
    for (int i = 1; i <= 10; ++i) {
      Config config = base_config();
      // Save i sets dark for odd i. Starting from generation 0, save i leaves generation i, so odd
      // generations mean dark and even ones light, generation 0 included.
      config.theme = i % 2 == 1 ? ThemePreference::dark : ThemePreference::light;
      // Only this thread saves, so the generation it reads is current and no save is refused as
      // stale.
      Status saved = save_configuration(state(), config, generation_of(state()));
      EXPECT_TRUE(saved.ok()) << saved.error().full_text();
    }
    done.store(true);
  });
  int snapshots = 0;
  // Keeps taking snapshots until the saver has finished, and takes at least one even if it
  // finished first.
  while (!done.load() || snapshots == 0) {
    Result<Snapshot> snapshot = build_snapshot(state());
    ASSERT_TRUE(snapshot.ok()) << snapshot.error().full_text();
    // For example, a snapshot at generation 3 follows the third save (i = 3), so its theme must be
    // dark. A light theme there would mean the configuration and the generation were read apart.
    const ThemePreference expected = snapshot->generation % 2 == 1 ? ThemePreference::dark : ThemePreference::light;
    EXPECT_EQ(snapshot->config.theme, expected) << "generation " << snapshot->generation;
    ++snapshots;
  }
  saver.join();
  EXPECT_EQ(generation_of(state()), 10u);
}

// A save disables a rule when what it does, or the folder it watches, changes. A change elsewhere,
// such as the theme, leaves the flag as it was.
TEST_F(RequestsTest, SavingDisablesRulesWhoseEffectOrFolderChanged) {
  struct Case {
    const char* what;
    std::function<void(Config&)> edit;
    bool stays_enabled;
  };
  // Each edit carries whether the rule's enabled flag should survive the save; only the theme edit
  // keeps it.
  const std::vector<Case> cases = {
      {"rule renamed", [](Config& c) { c.rules[0].name = "Renamed"; }, false},
      {"folder renamed", [](Config& c) { c.folders[0].name = "Renamed"; }, false},
      {"folder made recursive", [](Config& c) { c.folders[0].recursive = true; }, false},
      {"condition changed", [](Config& c) { c.rules[0].conditions[0] = Condition{ExtensionCondition{"md"}}; },
       false},
      {"collision changed", [](Config& c) { c.rules[0].collision = CollisionPolicy::keep_both; }, false},
      {"only the theme changed", [](Config& c) { c.theme = ThemePreference::dark; }, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Reseeds each case so edits do not pile up. The save then passes the current generation,
    // which earlier cases moved on.
    store_directly(base_config());
    Config edited = base_config();
    test.edit(edited);
    Status saved = save_configuration(state(), edited, generation_of(state()));
    ASSERT_TRUE(saved.ok()) << saved.error().full_text();
    Config stored = stored_config();
    EXPECT_EQ(stored.rules[0].enabled, test.stays_enabled);
    // Apart from the enabled flag, the stored configuration is exactly the edited one: the save
    // changes nothing else.
    Config expected = edited;
    expected.rules[0].enabled = test.stays_enabled;
    EXPECT_TRUE(config_eq(stored, expected));
  }
}

// An edit that only turns enabled on keeps the new value. A rule the stored configuration did not
// have is stored disabled, whatever the edit says.
TEST_F(RequestsTest, TogglingOnlyEnabledKeepsTheNewFlagAndNewRulesArriveDisabled) {
  Config stored = base_config();
  stored.rules[0].enabled = false;
  store_directly(stored);

  Config edited = stored;
  edited.rules[0].enabled = true;
  Rule added = move_rule(testing::kOtherRuleId, true);
  edited.rules.push_back(added);
  ASSERT_TRUE(save_configuration(state(), edited, 0).ok());

  Config result = stored_config();
  ASSERT_EQ(result.rules.size(), 2u);
  EXPECT_TRUE(result.rules[0].enabled);
  EXPECT_FALSE(result.rules[1].enabled);
}

// Both checks refuse before anything changes: the configuration, the generation, the open preview
// and the wake flag all stay as they were.
TEST_F(RequestsTest, StaleGenerationAndShutdownAreRefusedBeforeAnythingIsStored) {
  store_directly(base_config());
  // Moves the generation to 1, then clears the wake this save raised, so the refused saves below
  // can be checked to raise none.
  ASSERT_TRUE(save_configuration(state(), base_config(), 0).ok());
  ASSERT_TRUE(take_wake());
  ASSERT_TRUE(build_preview(state(), move_rule()).ok());

  Config edited = base_config();
  edited.rules[0].name = "Changed";
  Status stale = save_configuration(state(), edited, 0);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().full_text(), kStaleText);

  state().shutting_down.store(true);
  // The generation check comes first.
  Status both = save_configuration(state(), edited, 0);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().full_text(), kStaleText);
  // With the current generation 1 passed, only the shutdown check is left to refuse.
  Status shutting = save_configuration(state(), edited, 1);
  ASSERT_FALSE(shutting.ok());
  EXPECT_EQ(shutting.error().full_text(), "Tidyframe is shutting down.");

  EXPECT_TRUE(config_eq(stored_config(), base_config()));
  EXPECT_EQ(generation_of(state()), 1u);
  EXPECT_EQ(open_previews(), 1u);
  EXPECT_FALSE(take_wake());
}

// A refused save reports the validator's message and leaves the generation at 0 with no wake.
TEST_F(RequestsTest, AnInvalidConfigurationIsRefusedWithTheValidationMessage) {
  store_directly(base_config());
  Config edited = base_config();
  // Three bytes, yet refused with the 1-to-120-byte message, so the spaces do not count toward the
  // length.
  edited.rules[0].name = "   ";
  Status saved = save_configuration(state(), edited, 0);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().full_text(), "Rule names must contain between 1 and 120 bytes.");
  EXPECT_EQ(generation_of(state()), 0u);
  EXPECT_FALSE(take_wake());
}

// Tidyframe's own profile folder holds no file of the user's: a save, an
// import and a preview that name it, or a folder inside it, as a
// destination or as a watched folder are refused with what is wrong, and
// nothing is stored. A folder above the profile may still be watched.
TEST_F(RequestsTest, TheProfileFolderIsNeitherADestinationNorAWatchedFolder) {
  store_directly(base_config());
  const std::string profile_path = profile().string();
  // A link to the temporary folder, so one case can name the profile by a path whose text is not
  // inside it, and still be refused.
  ASSERT_EQ(::symlink(dir_.path().c_str(), (dir_ / "shortcut").c_str()), 0);
  const std::string no_destination =
      "Move/copy destinations cannot be inside Tidyframe's profile folder " + profile_path + ".";
  const std::string not_watched = "Watched folders cannot be inside Tidyframe's profile folder " + profile_path + ".";
  struct Case {
    const char* what;
    std::function<void(Config&)> edit;
    // Held by reference to one of the two messages above, so a case's kind can be told by the
    // message's address.
    const std::string& message;
  };
  const Case cases[] = {
      {"a move into the profile", [&](Config& c) { c.rules[0].actions = {Action{MoveAction{profile_path}}}; },
       no_destination},
      {"a copy into a new folder inside it",
       [&](Config& c) { c.rules[0].actions = {Action{CopyAction{profile_path + "/backups"}}}; }, no_destination},
      {"a move to it through a link",
       [&](Config& c) { c.rules[0].actions = {Action{MoveAction{dir_ / "shortcut/profile"}}}; }, no_destination},
      {"watching the profile", [&](Config& c) { c.folders[0].path = profile_path; }, not_watched},
      {"watching a new folder inside it", [&](Config& c) { c.folders[0].path = profile_path + "/inbox"; },
       not_watched},
  };
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.what);
    Config edited = base_config();
    refused.edit(edited);

    Status saved = save_configuration(state(), edited, 0);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().full_text(), refused.message);

    // Importing a bundle built from the edited configuration meets the same check and the same
    // message.
    Status imported = import_rule_bundle(state(), build_rule_bundle(edited), false, 0);
    ASSERT_FALSE(imported.ok());
    EXPECT_EQ(imported.error().full_text(), refused.message);

    // Only destination cases are previewed. The preview is built from the rule alone, and a
    // watched-folder edit lives in the configuration's folders, not in the rule.
    if (&refused.message == &no_destination) {
      Result<RulePreview> preview = build_preview(state(), edited.rules[0]);
      ASSERT_FALSE(preview.ok());
      EXPECT_EQ(preview.error().full_text(), refused.message);
    }
    EXPECT_TRUE(config_eq(stored_config(), base_config()));
    EXPECT_EQ(generation_of(state()), 0u);
    EXPECT_FALSE(take_wake());
    EXPECT_FALSE(testing::entry_exists(profile_path + "/backups"));
    EXPECT_FALSE(testing::entry_exists(profile_path + "/inbox"));
  }

  // The temporary folder holding the profile lies above it, and watching it is allowed.
  Config above = base_config();
  above.folders[0].path = dir_.path();
  Status saved = save_configuration(state(), above, 0);
  EXPECT_TRUE(saved.ok()) << saved.error().full_text();
}

// Pausing stores without validating, so it works even when the stored configuration no longer
// validates. Resuming validates and is refused with the validator's own message.
TEST_F(RequestsTest, PausingSkipsValidationAndResumingValidatesAgain) {
  store_directly(base_config());
  // The watched folder becomes a link: the stored configuration no longer
  // validates with its paths.
  const std::string real = dir_ / "real";
  std::filesystem::rename(watched_, real);
  ASSERT_EQ(::symlink(real.c_str(), watched_.c_str()), 0);
  // Confirms the premise: with its second argument true, validation now fails for the unchanged
  // base configuration.
  const Status invalid = validate_config(base_config(), true);
  ASSERT_FALSE(invalid.ok());

  ASSERT_TRUE(toggle_paused(state()).ok());
  EXPECT_TRUE(stored_config().paused);
  EXPECT_EQ(generation_of(state()), 1u);
  EXPECT_TRUE(take_wake());

  Status resumed = toggle_paused(state());
  ASSERT_FALSE(resumed.ok());
  EXPECT_EQ(resumed.error().full_text(), invalid.error().full_text());
  EXPECT_TRUE(stored_config().paused);
  EXPECT_EQ(generation_of(state()), 1u);
  EXPECT_FALSE(take_wake());

  // A save whose only change is pausing is stored as it is, even now.
  Config paused = base_config();
  paused.paused = true;
  // Generation 1 is current, and a save that only pauses goes through, moving it to 2 with the
  // rule still enabled.
  Status saved = save_configuration(state(), paused, 1);
  ASSERT_TRUE(saved.ok()) << saved.error().full_text();
  EXPECT_EQ(generation_of(state()), 2u);
  EXPECT_TRUE(stored_config().rules[0].enabled);
}

// A retry forgets the files that failed, flags interrupted runs for a retry and wakes the engine,
// but leaves the generation alone.
TEST_F(RequestsTest, RetryForgetsFailuresFlagsRunsAndWakes) {
  store_directly(base_config());
  const std::string revision = "rev";
  // A failed outcome for a.txt recorded under key-a; after the retry that key is no longer known.
  ActivityEntry failed{0, "2026-01-01T00:00:00+00:00", "Text files", watched_ + "/a.txt", "error", "No.", {}};
  RunProgress progress;
  // An interrupted run of b.txt, saved as run-1 under the same rule and revision.
  progress.original_source = progress.source = watched_ + "/b.txt";
  progress.fingerprints = {"key-b"};
  {
    auto store = state().store.lock();
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(record_outcome(**store, testing::kRuleId, revision, {"key-a"}, failed, std::nullopt).ok());
    ASSERT_TRUE(save_run_progress(**store, "run-1", testing::kRuleId, revision, progress).ok());
  }

  ASSERT_TRUE(retry_failed_files(state()).ok());
  EXPECT_TRUE(take_wake());
  // A retry is not a configuration store, so the generation stays 0.
  EXPECT_EQ(generation_of(state()), 0u);

  auto store = state().store.lock();
  ASSERT_TRUE(store.ok());
  Result<bool> known = is_known_file(**store, testing::kRuleId, revision, "key-a");
  ASSERT_TRUE(known.ok());
  EXPECT_FALSE(*known);
  Result<std::vector<PendingRun>> runs = pending_runs_for(**store, testing::kRuleId, revision);
  ASSERT_TRUE(runs.ok());
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_TRUE((*runs)[0].retry_requested);
}

// A run interrupted by a crash in the middle of a copy leaves its
// temporary file; removing the run's rule from the configuration deletes
// the run, and with it goes what the run made on disk, and nothing else.
TEST_F(RequestsTest, RemovingARuleClearsWhatItsInterruptedRunLeft) {
  store_directly(base_config());
  const std::string source = watched_ + "/a.txt";
  testing::write_file(source, "approved");
  const Rule rule = move_rule();
  FilePlan plan = testing::plan_for(source, {testing::step("copy", source, out_ + "/a.txt")});
  // Crashes the run at the first renameat2 on an entry whose name starts with .tmp, leaving the
  // temporary copy behind.
  closed_while([&] {
    ASSERT_TRUE(testing::run_until_crash(profile().string(), rule, "rev", plan, [](const testing::CallInfo& call) {
      return call.call == testing::Call::renameat2 && testing::entry_name(call.path).rfind(".tmp", 0) == 0;
    }));
  });
  const std::vector<std::string> left = testing::temporary_files_below(out_);
  ASSERT_EQ(left.size(), 1u) << "the crash left no temporary copy";
  // A temporary file with the same prefix that the run did not make; it must survive.
  testing::write_file(out_ + "/.tmpAb12Cd", "another program's temporary file");

  Config without_rule = base_config();
  without_rule.rules.clear();
  // Saving without the rule deletes its pending run and the temporary file that run made, and
  // nothing else.
  Status saved = save_configuration(state(), without_rule, generation_of(state()));
  ASSERT_TRUE(saved.ok()) << saved.error().full_text();

  EXPECT_EQ(testing::temporary_files_below(out_), std::vector<std::string>{out_ + "/.tmpAb12Cd"});
  EXPECT_EQ(testing::read_file(source), "approved");
  auto store = state().store.lock();
  ASSERT_TRUE(store.ok());
  Result<std::vector<PendingRun>> runs = pending_runs_for(**store, testing::kRuleId, "rev");
  ASSERT_TRUE(runs.ok());
  EXPECT_TRUE(runs->empty());
}

// The snapshot carries the generation, the configuration, the activity (newest first), the
// processed count, the profile path and the isolation flag. Its JSON keeps a fixed field order.
TEST_F(RequestsTest, SnapshotCarriesStateActivityAndItsJsonForm) {
  store_directly(base_config());
  ASSERT_TRUE(save_configuration(state(), base_config(), 0).ok());
  {
    auto store = state().store.lock();
    ASSERT_TRUE(store.ok());
    // Two outcomes under different keys: a success for a.txt, then a skip for b.txt.
    ActivityEntry entry{0, "2026-01-01T00:00:00+00:00", "Text files", "/w/a.txt", "success", "Moved.", {"/o/a.txt"}};
    ASSERT_TRUE(record_outcome(**store, testing::kRuleId, "rev", {"k1"}, entry, std::nullopt).ok());
    entry.outcome = "skipped";
    entry.source = "/w/b.txt";
    ASSERT_TRUE(record_outcome(**store, testing::kRuleId, "rev", {"k2"}, entry, std::nullopt).ok());
  }

  Result<Snapshot> snapshot = build_snapshot(state());
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().full_text();
  EXPECT_EQ(snapshot->generation, 1u);
  EXPECT_TRUE(config_eq(snapshot->config, base_config()));
  ASSERT_EQ(snapshot->activity.size(), 2u);
  EXPECT_EQ(snapshot->activity[0].source, "/w/b.txt");  // newest first
  // One success and one skip give a count of 1, so the skip is not counted.
  EXPECT_EQ(snapshot->processed_count, 1u);
  EXPECT_EQ(snapshot->profile, profile().string());
  EXPECT_FALSE(snapshot->isolated);

  const std::string json = json::to_compact(snapshot_to_json(*snapshot));
  // Compared only up to the first activity id, and again from processedCount on, so the activity's
  // own fields are left out.
  const std::string expected_start = "{\"config\":" + write_config_json(base_config()) +
                                     ",\"generation\":1,\"status\":{\"state\":\"starting\",\"lastScan\":null,"
                                     "\"issues\":[],\"nativeWatches\":0},\"activity\":[{\"id\":";
  EXPECT_EQ(json.substr(0, expected_start.size()), expected_start);
  // The profile path goes through the JSON writer so that its escaping matches.
  const std::string expected_end =
      ",\"processedCount\":1,\"profile\":" + json::to_compact(json::Value::from_string(profile().string())) +
      ",\"isolated\":false}";
  ASSERT_GE(json.size(), expected_end.size());
  EXPECT_EQ(json.substr(json.size() - expected_end.size()), expected_end);
}

// Clearing the activity log and discarding previews succeed while the request lock is held
// elsewhere, so neither one takes it.
TEST_F(RequestsTest, ClearingTheLogAndDiscardingPreviewsNeedNoRequestLock) {
  store_directly(base_config());
  {
    auto store = state().store.lock();
    ASSERT_TRUE(store.ok());
    ActivityEntry entry{0, "2026-01-01T00:00:00+00:00", "Text files", "/w/a.txt", "success", "Moved.", {}};
    ASSERT_TRUE(record_outcome(**store, testing::kRuleId, "rev", {"k1"}, entry, std::nullopt).ok());
  }
  Result<RulePreview> preview = build_preview(state(), move_rule());
  ASSERT_TRUE(preview.ok());

  auto request = state().request_lock.lock();  // held by someone else
  ASSERT_TRUE(request.ok());
  ASSERT_TRUE(clear_activity_log(state()).ok());
  // An unknown token is not an error and closes nothing; neither is discarding the same token
  // twice.
  EXPECT_TRUE(discard_preview_token(state(), "not-a-token").ok());
  EXPECT_EQ(open_previews(), 1u);
  EXPECT_TRUE(discard_preview_token(state(), preview->token).ok());
  EXPECT_EQ(open_previews(), 0u);
  EXPECT_TRUE(discard_preview_token(state(), preview->token).ok());
  Result<Snapshot> snapshot = build_snapshot(state());
  ASSERT_TRUE(snapshot.ok());
  EXPECT_TRUE(snapshot->activity.empty());
  EXPECT_EQ(snapshot->processed_count, 0u);
}

// A poisoned lock turns each request that takes it into the lock error.
TEST_F(RequestsTest, PoisonedLocksGiveTheLockError) {
  store_directly(base_config());
  // The snapshot reads the status lock, so poisoning it makes the snapshot fail.
  poison(state().status);
  Result<Snapshot> snapshot = build_snapshot(state());
  ASSERT_FALSE(snapshot.ok());
  EXPECT_EQ(snapshot.error().full_text(), kLockText);

  // The preview table found poisoned after a successful store: the lock
  // error, although the configuration is stored and the generation moved.
  poison(state().previews);
  Config edited = base_config();
  edited.theme = ThemePreference::dark;
  Status saved = save_configuration(state(), edited, 0);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().full_text(), kLockText);
  EXPECT_EQ(stored_config().theme, ThemePreference::dark);
  EXPECT_EQ(generation_of(state()), 1u);
  // Discarding a token takes the preview lock too, so it fails the same way.
  EXPECT_EQ(discard_preview_token(state(), "x").error().full_text(), kLockText);

  poison(state().request_lock);
  // Generation 1 is current here, so the lock error comes from the poisoned request lock, not from
  // the stale check.
  EXPECT_EQ(save_configuration(state(), edited, 1).error().full_text(), kLockText);
  EXPECT_EQ(toggle_paused(state()).error().full_text(), kLockText);
  EXPECT_EQ(retry_failed_files(state()).error().full_text(), kLockText);
}

}  // namespace
}  // namespace tf
