// The configuration row of the profile database: opening with the stored
// configuration, loading within the size bound, storing with the clean-up
// of removed rules, and storing only the paused flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "model/config_json.h"
#include "store/journal.h"
#include "store/profile_store.h"
#include "store/records.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

// Zero-pads n into the last group, so n = 7 gives 00000000-0000-4000-8000-000000000007; the 37
// bytes hold the 36 characters and the terminator.
std::string uuid(int n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// One extension condition and one trash action, which is enough for a valid rule once folder_id
// names a configured folder.
Rule trash_rule(int n, const std::string& folder_id) {
  Rule rule;
  rule.id = uuid(n);
  rule.folder_id = folder_id;
  rule.name = "Rule " + std::to_string(n);
  rule.conditions = {Condition{Condition::Extension{"tmp"}}};
  rule.actions = {Action{Action::Trash{}}};
  return rule;
}

class ConfigRowTest : public ::testing::Test {
 protected:
  std::filesystem::path profile() const { return std::filesystem::path(folder_.path()) / "profile"; }

  ProfileStore open_ok() {
    // open_profile_store also loads and checks the stored configuration, so a bad settings row
    // makes this fail.
    Result<ProfileStore> store = open_profile_store(profile());
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error().full_text());
    return std::move(store).value();
  }

  // A valid configuration with one watched folder and rules 1 and 2.
  Config two_rules() {
    // The watched folder is created on disk first, since the configuration refers to it by path.
    std::filesystem::create_directories(std::filesystem::path(folder_.path()) / "watched");
    Config config;
    config.folders = {Folder{uuid(100), "Downloads", folder_ / "watched", false}};
    config.rules = {trash_rule(1, uuid(100)), trash_rule(2, uuid(100))};
    return config;
  }

  static std::string settings_text(ProfileStore& store) {
    // Dereferenced without a check, because the settings row with id 1 is expected to exist in
    // every opened profile.
    return *store.db.query_text("SELECT json FROM settings WHERE id=1");
  }

  static void set_settings_text(ProfileStore& store, const std::string& text) {
    // Writes the row directly and skips validation, so tests can plant text that store_config
    // would refuse.
    Result<sqlite::Statement> update = sqlite::Statement::prepare(store.db, "UPDATE settings SET json=?1");
    ASSERT_TRUE(update.ok());
    ASSERT_TRUE(update->bind_text(1, text).ok());
    ASSERT_TRUE(update->run().ok());
  }

  testing::TempFolder folder_;
};

TEST_F(ConfigRowTest, NewProfileOpensWithTheSeedConfiguration) {
  // The seed row is exactly the JSON of a default Config, so a fresh profile loads as that
  // default.
  EXPECT_EQ(write_config_json(Config{}), kSeedConfigJson);
  ProfileStore store = open_ok();
  Result<Config> config = load_config(store);
  ASSERT_TRUE(config.ok()) << config.error().full_text();
  EXPECT_TRUE(config_eq(*config, Config{}));
}

TEST_F(ConfigRowTest, LoadingBoundsTheTextAndNeverResetsABadRow) {
  { ProfileStore store = open_ok(); }
  struct Case {
    std::string text;
    std::string error;  // empty: the open succeeds
  };
  const std::string seed(kSeedConfigJson);
  // Padding the seed with spaces to exactly kMaxConfigJsonBytes still opens, one byte more is
  // refused, and a truncated object, an unknown field or schema 2 each fail with their own
  // message.
  const Case cases[] = {
      {seed + std::string(kMaxConfigJsonBytes - seed.size(), ' '), ""},
      {seed + std::string(kMaxConfigJsonBytes - seed.size() + 1, ' '), "Stored configuration exceeds the supported size."},
      {"{\"schemaVersion\":1", "Saved configuration is invalid; it has not been reset.: EOF while parsing an object at line 1 column 18"},
      {seed.substr(0, seed.size() - 1) + ",\"extra\":1}",
       "Saved configuration is invalid; it has not been reset.: unknown field `extra`, expected one of `schemaVersion`, "
       "`folders`, `rules`, `paused`, `theme` at line 1 column 81"},
      {"{\"schemaVersion\":2,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"light\"}",
       "Unsupported rule schema 2. This build supports version 1."},
  };
  for (const Case& c : cases) {
    {
      // open_profile_database opens without loading the configuration, which is how a bad row gets
      // planted and then read back.
      Result<ProfileStore> raw = open_profile_database(profile());
      ASSERT_TRUE(raw.ok());
      set_settings_text(*raw, c.text);
    }
    {
      Result<ProfileStore> store = open_profile_store(profile());
      if (c.error.empty()) {
        EXPECT_TRUE(store.ok()) << store.error().full_text();
      } else {
        ASSERT_FALSE(store.ok());
        EXPECT_EQ(store.error().full_text(), c.error);
      }
    }  // closed: one open store per profile at a time
    // Reading the raw text back shows that a failed open left the row exactly as it was planted.
    Result<ProfileStore> raw = open_profile_database(profile());
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(settings_text(*raw), c.text);
  }
}

TEST_F(ConfigRowTest, StoringDropsTheRecordsOfRemovedRulesOnly) {
  ProfileStore store = open_ok();
  Config config = two_rules();
  ASSERT_TRUE(store_config(store, config).ok());
  const std::string key(64, 'a');
  RunProgress progress;
  progress.fingerprints = {key};
  // Rules 1 and 2 each get a processed record and a pending run under the revisions "old" and
  // "new", four of each in all.
  for (const std::string& rule : {uuid(1), uuid(2)}) {
    for (const std::string revision : {"old", "new"}) {
      ActivityEntry entry{0, "t", "n", "/s", "success", "m", {}};
      ASSERT_TRUE(record_outcome(store, rule, revision, {key}, entry, std::nullopt).ok());
      ASSERT_TRUE(save_run_progress(store, rule + revision, rule, revision, progress).ok());
    }
  }

  config.rules.erase(config.rules.begin());  // rule 1 goes
  ASSERT_TRUE(store_config(store, config).ok());
  EXPECT_EQ(settings_text(store), write_config_json(config));
  // Only rule 2's rows remain under both revisions; the subqueries sort the rows so group_concat
  // gives a fixed order.
  EXPECT_EQ(*store.db.query_text("SELECT group_concat(rule_id || revision, ' ') FROM "
                                 "(SELECT rule_id, revision FROM processed ORDER BY 1, 2)"),
            uuid(2) + "new " + uuid(2) + "old");
  EXPECT_EQ(*store.db.query_text("SELECT group_concat(id, ' ') FROM (SELECT id FROM pending_runs ORDER BY 1)"),
            uuid(2) + "new " + uuid(2) + "old");
  // Two pending files are left, the single fingerprint of each of rule 2's two saved runs.
  EXPECT_EQ(*store.db.query_int64("SELECT COUNT(*) FROM pending_files"), 2);
  EXPECT_EQ(*store.db.query_int64("SELECT COUNT(*) FROM activity"), 4);  // the log is not touched
}

TEST_F(ConfigRowTest, InvalidOrFailingStoresChangeNothing) {
  ProfileStore store = open_ok();
  Config config = two_rules();
  ASSERT_TRUE(store_config(store, config).ok());
  ActivityEntry entry{0, "t", "n", "/s", "error", "m", {}};
  ASSERT_TRUE(record_outcome(store, uuid(1), "rev", {std::string(64, 'a')}, entry, std::nullopt).ok());
  const std::string stored = settings_text(store);

  Config duplicate = two_rules();
  // Giving both rules the same ID makes validation refuse the store before anything is written.
  duplicate.rules[1].id = duplicate.rules[0].id;
  Status refused = store_config(store, duplicate);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "Duplicate rule ID.");

  // The trigger aborts every delete from processed, so storing a configuration without rule 1
  // fails partway through.
  ASSERT_TRUE(store.db.execute("CREATE TRIGGER refuse BEFORE DELETE ON processed BEGIN SELECT RAISE(ABORT,'injected'); END").ok());
  Config removes_rule_1 = two_rules();
  removes_rule_1.rules.erase(removes_rule_1.rules.begin());
  Status failed = store_config(store, removes_rule_1);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_text(), "Database operation failed.: injected");
  // The failed store leaves no transaction open, and both the settings text and the one processed
  // row are unchanged.
  EXPECT_FALSE(store.db.in_transaction());

  EXPECT_EQ(settings_text(store), stored);
  EXPECT_EQ(*store.db.query_int64("SELECT COUNT(*) FROM processed"), 1);
}

// A valid configuration whose compact JSON is exactly `bytes` long: rules
// full of long name conditions, the last two cut to size.
Config config_of_size(const std::string& folder_path, std::size_t bytes) {
  // A name condition's value may hold at most this many bytes; the padding below keeps each value
  // within it.
  constexpr std::size_t kLongest = 512;  // the longest valid name-condition text
  Config config;
  config.folders = {Folder{uuid(100), "Big", folder_path, false}};
  int next_rule = 1;
  auto add_condition = [&](std::size_t value_bytes) {
    // A rule holds at most 20 conditions here; when the last rule is full, a new trash rule is
    // started.
    if (config.rules.empty() || config.rules.back().conditions.size() == 20) {
      config.rules.push_back(trash_rule(next_rule++, uuid(100)));
    }
    config.rules.back().conditions.push_back(
        Condition{Condition::Name{TextOperator::contains, std::string(value_bytes, 'a'), false}});
  };
  // Each long condition adds more than 512 bytes, so adding a gap's worth
  // divided by 700 never overshoots; a few rounds close the gap.
  for (std::size_t size = write_config_json(config).size(); size + 1000 < bytes;
       size = write_config_json(config).size()) {
    // n is at least 1, so every round grows the JSON; for a 10,000-byte gap it adds (10,000 -
    // 1000) / 700 = 12 long conditions.
    for (std::size_t n = std::max<std::size_t>((bytes - 1000 - size) / 700, 1); n > 0; --n) add_condition(kLongest);
  }
  // Two more conditions whose values take up exactly the bytes left.
  add_condition(1);
  add_condition(1);
  const std::size_t size = write_config_json(config).size();
  EXPECT_LE(size, bytes);
  // After the loop the gap was under 1000 bytes, and the two 1-byte conditions made it smaller
  // still, so two pads of at most 511 bytes each cover it.
  std::size_t left = bytes - size;
  std::vector<std::string*> last_two;
  for (auto rule = config.rules.rbegin(); rule != config.rules.rend() && last_two.size() < 2; ++rule) {
    for (auto c = rule->conditions.rbegin(); c != rule->conditions.rend() && last_two.size() < 2; ++c) {
      if (auto* name = std::get_if<Condition::Name>(&c->body)) last_two.push_back(&name->value);
    }
  }
  for (std::string* value : last_two) {
    // Each value already holds one byte, so a pad of at most kLongest - 1 keeps it at 512; with
    // 900 bytes left, the pads are 511 and 389.
    const std::size_t extra = std::min<std::size_t>(left, kLongest - 1);
    value->append(extra, 'a');
    left -= extra;
  }
  EXPECT_EQ(write_config_json(config).size(), bytes);
  return config;
}

TEST_F(ConfigRowTest, StoredTextMayBeTwoMebibytesAndNotOneByteMore) {
  ProfileStore store = open_ok();
  const std::string folder_path = folder_ / "watched";
  std::filesystem::create_directories(folder_path);

  Config largest = config_of_size(folder_path, kMaxConfigJsonBytes);
  Config too_big = largest;
  // One more character in a rule name takes the JSON exactly one byte past the limit.
  too_big.rules[0].name += "!";
  ASSERT_EQ(write_config_json(too_big).size(), kMaxConfigJsonBytes + 1);
  Status refused = store_config(store, too_big);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), make_error("Configuration exceeds 2 MiB."));
  // The refused store leaves the seed text in place; the largest configuration is then stored in
  // full.
  EXPECT_EQ(settings_text(store), kSeedConfigJson);

  ASSERT_TRUE(store_config(store, largest).ok());
  EXPECT_EQ(settings_text(store), write_config_json(largest));
}

TEST_F(ConfigRowTest, StorePausedSetsTheFlagWithoutValidation) {
  ProfileStore store = open_ok();
  // A stored configuration that validation would refuse is paused as is.
  Config invalid = two_rules();
  // A rule with no actions is what validation would refuse.
  invalid.rules[0].actions.clear();
  set_settings_text(store, write_config_json(invalid));
  // Only the paused flag in the stored JSON is changed; the rest of the invalid configuration is
  // kept as it was.
  ASSERT_TRUE(store_paused(store).ok());
  invalid.paused = true;
  EXPECT_EQ(settings_text(store), write_config_json(invalid));
  // Pausing again writes the same text, so repeated calls change nothing further.
  ASSERT_TRUE(store_paused(store).ok());  // already paused: same text again
  EXPECT_EQ(settings_text(store), write_config_json(invalid));

  // Text that does not parse at all makes store_paused fail with the invalid-configuration message
  // and leaves the row untouched.
  set_settings_text(store, "not json");
  Status failed = store_paused(store);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Saved configuration is invalid; it has not been reset.");
  EXPECT_EQ(settings_text(store), "not json");
}

}  // namespace
}  // namespace tf
