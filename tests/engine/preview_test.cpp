// Previews on real folders and a real profile: entries and their JSON
// form, the 250 / 20 / 20 limits, interrupted runs listed first, validation
// of the edited rule, and the open-preview table with its limit of eight
// and its expiry on the test's clock.
#include "engine/preview.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/request_fixture.h"
#include "files/scan.h"
#include "model/match.h"
#include "store/journal.h"
#include "store/records.h"
#include "support/bind_mount.h"

namespace tf {
namespace {

using testing::write_file;

// Each test starts with the base configuration already in the store: one watched folder and the
// ".txt" move rule.
class PreviewTest : public testing::RequestFixture {
 protected:
  // The parent's SetUp opens the shared state before the configuration can be stored.
  void SetUp() override {
    RequestFixture::SetUp();
    store_directly(base_config());
  }

  // Zero-padded three-digit names make name order match creation order, so f000 to f249 are the
  // first 250 in order when more exist.
  void add_files(int count, const std::string& extension = ".txt") {
    for (int i = 0; i < count; ++i) {
      char name[32];
      // The 32-byte buffer holds "f" plus any int's digits, so truncation cannot occur.
      std::snprintf(name, sizeof name, "f%03d", i);
      write_file(watched_ + "/" + name + extension, "data");
    }
  }

  // On failure the test is marked failed and an empty revision is returned, so callers carry on
  // without a revision.
  std::string revision_of(const Rule& rule) {
    Result<std::string> revision = rule_revision(rule, watched_folder());
    EXPECT_TRUE(revision.ok());
    // The empty string here only keeps the test running after EXPECT_TRUE has already recorded the
    // failure.
    return revision.ok() ? *revision : std::string();
  }
};

// Only a.txt matches the extension condition, so one entry is planned. The preview touches no file
// and leaves the configuration unchanged. It keeps an open preview under its token, holding
// generation 0, the fixture's clock time, the edited rule and the entry's fingerprint.
TEST_F(PreviewTest, PlansEachMatchingFileAndKeepsThePreviewOpen) {
  write_file(watched_ + "/a.txt", "aaaa");
  write_file(watched_ + "/b.md", "b");
  // The rule is disabled and renamed, yet it is still previewed, and the JSON carries the edited
  // name.
  Rule edited = move_rule(testing::kRuleId, false);  // disabled and edited: previewed all the same
  edited.name = "Edited name";

  Result<RulePreview> preview = build_preview(state(), edited);
  ASSERT_TRUE(preview.ok()) << preview.error().full_text();
  // 36 characters with '4' at index 14: the text layout of a version-4 UUID.
  EXPECT_EQ(preview->token.size(), 36u);
  EXPECT_EQ(preview->token[14], '4');
  ASSERT_EQ(preview->entries.size(), 1u);
  const PreviewEntry& entry = preview->entries[0];
  EXPECT_EQ(entry.source, watched_ + "/a.txt");
  EXPECT_EQ(entry.bytes, 4u);
  ASSERT_EQ(entry.steps.size(), 1u);
  EXPECT_EQ(entry.steps[0].destination, out_ + "/a.txt");

  const std::string expected = "{\"token\":\"" + preview->token +
                               "\",\"ruleName\":\"Edited name\",\"entries\":[{\"source\":\"" + watched_ +
                               "/a.txt\",\"bytes\":4,\"steps\":[{\"kind\":\"move\",\"source\":\"" + watched_ +
                               "/a.txt\",\"destination\":\"" + out_ +
                               "/a.txt\",\"noOp\":false}],\"blocked\":null,\"previouslyProcessed\":false,"
                               "\"resuming\":false}],\"truncated\":false,\"omittedEntries\":0}";
  // The compact JSON fixes the key order and shows that an unset block and an unset count
  // serialize as null and 0.
  EXPECT_EQ(json::to_compact(rule_preview_to_json(*preview)), expected);

  // Nothing moved, nothing stored but the open preview.
  EXPECT_TRUE(testing::entry_exists(watched_ + "/a.txt"));
  EXPECT_FALSE(testing::entry_exists(out_ + "/a.txt"));
  // Building the preview stores no configuration; only the preview table changed.
  EXPECT_TRUE(config_eq(stored_config(), base_config()));
  auto previews = state().previews.lock();
  ASSERT_TRUE(previews.ok());
  ASSERT_EQ((*previews)->count(preview->token), 1u);
  const OpenPreview& open = (*previews)->at(preview->token);
  // The generation recorded is the one in the store when the preview was built, and it stays 0
  // after direct stores.
  EXPECT_EQ(open.generation, 0u);
  EXPECT_EQ(open.created, now_);
  EXPECT_TRUE(rule_eq(open.rule, edited));
  EXPECT_EQ(open.preview.entries[0].fingerprint, entry.fingerprint);
}

// With the folder recursive, both a.txt files would move to out_/a.txt. The first one scanned gets
// the destination. The second is blocked, even though nothing exists there yet, because the plan
// already claims the destination.
TEST_F(PreviewTest, TwoFilesForOneDestinationNameAreNotBothPlannedThere) {
  ASSERT_EQ(::mkdir((watched_ + "/sub").c_str(), 0700), 0);
  Config config = base_config();
  config.folders[0].recursive = true;
  store_directly(config);
  write_file(watched_ + "/a.txt", "1");
  write_file(watched_ + "/sub/a.txt", "2");

  // The default move rule is previewed against the recursive configuration stored above.
  Result<RulePreview> preview = build_preview(state(), move_rule());
  ASSERT_TRUE(preview.ok()) << preview.error().full_text();
  ASSERT_EQ(preview->entries.size(), 2u);
  EXPECT_FALSE(preview->entries[0].blocked.has_value());
  // The block message quotes the destination that the earlier entry claimed.
  EXPECT_EQ(preview->entries[1].blocked, "Destination already exists; nothing will be overwritten: " + out_ + "/a.txt");
}

// Of 300 actionable entries, the first 250 in scan order are kept. Actionable entries beyond the
// limit set truncated but are not added to the omitted count.
TEST_F(PreviewTest, ActionableEntriesStopAt250) {
  add_files(300);
  Result<RulePreview> preview = build_preview(state(), move_rule());
  ASSERT_TRUE(preview.ok()) << preview.error().full_text();
  // 250 entries even though 300 files match.
  EXPECT_EQ(preview->entries.size(), 250u);
  EXPECT_TRUE(preview->truncated);
  // Omitted counts only blocked or no-op entries, so it stays zero here.
  EXPECT_EQ(preview->omitted_entries, 0u);
  // The last kept entry is the 250th file, f249.
  EXPECT_EQ(preview->entries.back().source, watched_ + "/f249.txt");
}

// Renaming to "{name}{ext}" leaves each file where it is, so all 25 entries are no-ops. Twenty are
// kept and the other 5 are counted as omitted; truncated applies only to actionable entries.
TEST_F(PreviewTest, NoOpEntriesKeepTwentyAndCountTheRest) {
  add_files(25);
  Rule same_name = move_rule();
  // Replacing the actions with a rename whose template rebuilds each file's own name makes every
  // step a no-op.
  same_name.actions = {Action{RenameAction{"{name}{ext}"}}};
  Result<RulePreview> preview = build_preview(state(), same_name);
  ASSERT_TRUE(preview.ok()) << preview.error().full_text();
  EXPECT_EQ(preview->entries.size(), 20u);
  // The five no-ops past the limit of twenty show up only in this count.
  EXPECT_EQ(preview->omitted_entries, 5u);
  EXPECT_FALSE(preview->truncated);
  EXPECT_TRUE(preview->entries[0].steps[0].no_op);
}

// Outcomes are recorded for the 25 older files under the rule's current revision, leaving only
// new.txt unprocessed. The preview lists new.txt first and then 20 processed entries without
// steps. The remaining 5 are dropped without being added to the omitted count.
TEST_F(PreviewTest, PreviouslyProcessedEntriesKeepTwentyUncountedAndComeLast) {
  add_files(25);
  write_file(watched_ + "/new.txt", "new");
  const std::string revision = revision_of(move_rule());
  Result<std::vector<ScannedFile>> scanned = scan_folder(watched_folder());
  ASSERT_TRUE(scanned.ok());
  {
    auto store = state().store.lock();
    ASSERT_TRUE(store.ok());
    // One success outcome per scanned file, keyed by its fingerprint key and the rule's revision,
    // which is what marks a file as already handled.
    for (const ScannedFile& file : *scanned) {
      // new.txt is skipped so that it stays unprocessed and actionable.
      if (file.path == watched_ + "/new.txt") continue;
      Result<std::string> key = fingerprint_key(file.fingerprint);
      ASSERT_TRUE(key.ok());
      ActivityEntry entry{0, "2026-01-01T00:00:00+00:00", "Text files", file.path, "success", "Moved.", {}};
      // The lock on the store is held for the whole loop; the block scope releases it before
      // build_preview needs the store again.
      ASSERT_TRUE(record_outcome(**store, testing::kRuleId, revision, {*key}, entry, std::nullopt).ok());
    }
  }

  Result<RulePreview> preview = build_preview(state(), move_rule());
  ASSERT_TRUE(preview.ok()) << preview.error().full_text();
  // One new entry plus 20 previously processed; the other 5 fall past the limit of twenty.
  ASSERT_EQ(preview->entries.size(), 21u);
  EXPECT_EQ(preview->omitted_entries, 0u);
  EXPECT_EQ(preview->entries[0].source, watched_ + "/new.txt");
  EXPECT_FALSE(preview->entries[0].previously_processed);
  // Every entry after the first is previously processed and plans no steps.
  for (std::size_t i = 1; i < preview->entries.size(); ++i) {
    EXPECT_TRUE(preview->entries[i].previously_processed);
    EXPECT_TRUE(preview->entries[i].steps.empty());
  }
}

// A saved run for b, the second file scanned, under the rule's current revision makes b's entry
// resuming. It comes first, is not blocked and names run-1. a follows, and b is not planned a
// second time, so there are two entries.
TEST_F(PreviewTest, AnInterruptedRunIsListedFirstAndItsFileOnlyOnce) {
  write_file(watched_ + "/a.txt", "a");
  write_file(watched_ + "/b.txt", "b");
  Result<std::vector<ScannedFile>> scanned = scan_folder(watched_folder());
  ASSERT_TRUE(scanned.ok());
  ASSERT_EQ(scanned->size(), 2u);
  // Index 1 relies on the scan returning a.txt before b.txt.
  const ScannedFile& b = (*scanned)[1];
  Result<std::string> key = fingerprint_key(b.fingerprint);
  ASSERT_TRUE(key.ok());
  RunProgress progress;
  progress.original_source = progress.source = b.path;
  progress.fingerprint = b.fingerprint;
  // The saved run moves b to out_/b.txt and records b's fingerprint key.
  progress.steps = {PlannedStep{"move", b.path, out_ + "/b.txt", false}};
  progress.fingerprints = {*key};
  {
    auto store = state().store.lock();
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(save_run_progress(**store, "run-1", testing::kRuleId, revision_of(move_rule()), progress).ok());
  }

  // The run progress saved above is picked up when the preview is built.
  Result<RulePreview> preview = build_preview(state(), move_rule());
  ASSERT_TRUE(preview.ok()) << preview.error().full_text();
  ASSERT_EQ(preview->entries.size(), 2u);
  // The interrupted run comes first although b was scanned second.
  const PreviewEntry& resuming = preview->entries[0];
  EXPECT_TRUE(resuming.resuming);
  EXPECT_EQ(resuming.source, b.path);
  EXPECT_FALSE(resuming.blocked.has_value()) << *resuming.blocked;
  ASSERT_TRUE(resuming.pending_run.has_value());
  EXPECT_EQ(resuming.pending_run->id, "run-1");
  // The remaining entry is a, so b does not appear a second time.
  EXPECT_EQ(preview->entries[1].source, (*scanned)[0].path);
  EXPECT_FALSE(preview->entries[1].resuming);
}

// An unknown rename token fails validation, the error text comes back as it is, and no preview is
// added to the table.
TEST_F(PreviewTest, AnInvalidEditedRuleIsRefusedAndNothingIsKept) {
  Rule edited = move_rule();
  edited.actions = {Action{RenameAction{"{nope}"}}};
  Result<RulePreview> preview = build_preview(state(), edited);
  ASSERT_FALSE(preview.ok());
  EXPECT_EQ(preview.error().full_text(), "Unknown rename token: {nope}");
  // A refused rule leaves the preview table empty.
  EXPECT_EQ(open_previews(), 0u);
}

// Another path to the profile folder, such as a bind mount of it, passes
// the check by path; the plan compares folders by identity and blocks the
// file.
TEST_F(PreviewTest, ABindMountOfTheProfileIsNoDestination) {
  // The destination is an alias of the profile folder that a path comparison would accept. Only a
  // comparison of folder identity can block it.
  write_file(watched_ + "/a.txt", "a");
  const std::string alias = dir_ / "alias";
  ASSERT_TRUE(std::filesystem::create_directory(alias));
  testing::ScopedBindMount mount(profile().string(), alias);
  // Where a bind mount cannot be made, the test is skipped with the reason given.
  if (mount.refusal()) GTEST_SKIP() << *mount.refusal();
  Rule edited = move_rule();
  edited.actions = {Action{MoveAction{alias}}};

  Result<RulePreview> preview = build_preview(state(), edited);
  ASSERT_TRUE(preview.ok()) << preview.error().full_text();
  ASSERT_EQ(preview->entries.size(), 1u);
  // A blocked entry plans no steps; the message names the profile folder by its own path, not by
  // the alias.
  EXPECT_TRUE(preview->entries[0].steps.empty());
  EXPECT_EQ(preview->entries[0].blocked,
            "Move/copy destinations cannot be inside Tidyframe's profile folder " + profile().string() + ".");
}

// Eight previews are built one second apart, so after the loop the oldest is 8 s old. A further
// 291.999 s makes it 299.999 s old, still open, and the ninth is refused. One more millisecond
// brings it to 300 s, so it expires and a new preview takes its place, keeping the count at eight.
TEST_F(PreviewTest, TheNinthPreviewWaitsForOneToExpire) {
  // Each build is followed by one second on the fixture clock, so creation times differ.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(build_preview(state(), move_rule()).ok());
    now_ += std::chrono::seconds(1);
  }
  // The oldest is now 8 s old; at 299 s of age it is still open.
  now_ += std::chrono::seconds(291) + std::chrono::milliseconds(999);
  // The table is full and none has reached 300 s, so this build is refused.
  Result<RulePreview> ninth = build_preview(state(), move_rule());
  ASSERT_FALSE(ninth.ok());
  EXPECT_EQ(ninth.error().full_text(), "Close older previews before opening another.");
  EXPECT_EQ(open_previews(), 8u);

  // The oldest preview reaches exactly 300 s of age, which counts as expired.
  now_ += std::chrono::milliseconds(1);  // the oldest is 300 s old
  Result<RulePreview> after = build_preview(state(), move_rule());
  ASSERT_TRUE(after.ok()) << after.error().full_text();
  // Still eight: the expired preview was dropped as the new one was added.
  EXPECT_EQ(open_previews(), 8u);
}

// The creation time is one hour in so that one hour back from it is still a valid instant.
TEST(PreviewExpiry, AgeCountsWholeSecondsAndAFutureCreationNeverExpires) {
  OpenPreview open;
  open.created = MonotonicInstant{} + std::chrono::hours(1);
  // 299999 ms counts as 299 whole seconds, still under the 300 s limit.
  EXPECT_FALSE(preview_expired(open, open.created + std::chrono::milliseconds(299999)));
  EXPECT_TRUE(preview_expired(open, open.created + std::chrono::seconds(300)));
  // A current time before the creation time counts as no age, so the preview does not expire.
  EXPECT_FALSE(preview_expired(open, open.created - std::chrono::hours(1)));
}

// An entry is actionable only when it is not blocked and has steps or is resuming, and a block
// outweighs resuming. Blocked entries are always accepted: 20 are kept and the 21st is counted as
// omitted. Actionable entries are accepted up to 250; the 251st is refused and sets truncated.
TEST(PreviewCollect, GroupsAndLimits) {
  PreviewCollector collector;
  PreviewEntry blocked;
  blocked.blocked = "No.";
  PreviewEntry resuming_without_steps;
  resuming_without_steps.resuming = true;
  PreviewEntry blocked_resuming = resuming_without_steps;
  blocked_resuming.blocked = "No.";
  // Blocked with no steps: not actionable.
  EXPECT_FALSE(is_actionable_entry(blocked));
  EXPECT_FALSE(is_actionable_entry(PreviewEntry{}));
  EXPECT_TRUE(is_actionable_entry(resuming_without_steps));
  EXPECT_FALSE(is_actionable_entry(blocked_resuming));

  // Each of the 21 blocked entries is accepted, so the limit of twenty on blocked or no-op entries
  // never makes collection stop.
  for (int i = 0; i < 21; ++i) EXPECT_TRUE(collect_preview_entry(collector, blocked));
  EXPECT_EQ(collector.blocked_or_no_op.size(), 20u);
  EXPECT_EQ(collector.omitted, 1u);
  // Resuming entries without steps count as actionable and fill the 250 places.
  for (int i = 0; i < 250; ++i) EXPECT_TRUE(collect_preview_entry(collector, resuming_without_steps));
  EXPECT_FALSE(collector.truncated);
  // The 251st actionable entry is refused, and only then does truncated become true.
  EXPECT_FALSE(collect_preview_entry(collector, resuming_without_steps));
  EXPECT_TRUE(collector.truncated);
  EXPECT_EQ(collector.actionable.size(), 250u);
}

}  // namespace
}  // namespace tf
