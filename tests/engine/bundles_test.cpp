// Rule bundle export and import with the shared state on a real profile:
// export never replaces a file and leaves the generation alone; import
// refuses a stale generation and shutdown before reading anything, merges
// or replaces, always stores imported rules disabled, and stores like a
// save (generation, previews, wake) or changes nothing at all.
#include "engine/bundles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/preview.h"
#include "engine/request_fixture.h"

namespace tf {
namespace {

using testing::generation_of;
using testing::kStaleText;
using testing::read_file;
using testing::write_file;

// Before each test, the fixture's base configuration is stored directly, so every test starts at
// generation 0 with one watched folder and one move rule.
class BundlesTest : public testing::RequestFixture {
 protected:
  void SetUp() override {
    RequestFixture::SetUp();
    store_directly(base_config());
  }

  // A bundle of one folder and one enabled rule moving into out_.
  RuleBundle bundle_for(const std::string& folder_path, bool recursive) const {
    RuleBundle bundle;
    bundle.format = "tidyframe.rules";
    // Left empty on purpose; the import checks shown here do not depend on it.
    bundle.exported_at = "";
    bundle.folders.push_back(Folder{"44444444-4444-4444-8444-444444444444", "Imported", folder_path, recursive});
    Rule rule = move_rule("55555555-5555-4555-8555-555555555555", true);
    // The rule points at the bundle's own folder by id, which the import then maps onto a stored
    // folder.
    rule.folder_id = bundle.folders[0].id;
    rule.name = "Imported rule";
    bundle.rules.push_back(rule);
    return bundle;
  }
};

TEST_F(BundlesTest, ExportWritesANewFileAndNeverReplacesOne) {
  const std::string target = dir_ / "rules.json";
  write_file(target, "keep me");
  // An existing file at the target is refused and keeps its contents.
  Status refused = export_rule_bundle(state(), target);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            "Export was not saved. Choose a new filename; existing files are never overwritten.");
  EXPECT_EQ(read_file(target), "keep me");

  const std::string fresh = dir_ / "rules-2.json";
  ASSERT_TRUE(export_rule_bundle(state(), fresh).ok());
  Result<RuleBundle> read = read_rule_bundle(fresh);
  ASSERT_TRUE(read.ok()) << read.error().full_text();
  EXPECT_EQ(read->folders.size(), 1u);
  EXPECT_TRUE(rule_eq(read->rules.at(0), move_rule()));
  // Export neither raises the generation nor wakes the engine.
  EXPECT_EQ(generation_of(state()), 0u);
  EXPECT_FALSE(take_wake());

  Status relative = export_rule_bundle(state(), "rules.json");
  ASSERT_FALSE(relative.ok());
  // A relative export path is refused with its own message.
  EXPECT_EQ(relative.error().full_text(), "Export path must be absolute.");
}

TEST_F(BundlesTest, ImportRefusesStaleGenerationAndShutdownBeforeLookingAtTheBundle) {
  RuleBundle unusable = bundle_for("/no/such/place", false);
  unusable.format = "other";
  // The format is invalid, yet the error is the stale one: the generation check comes before
  // anything in the bundle is read.
  Status stale = import_rule_bundle(state(), unusable, false, 7);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().full_text(), kStaleText);

  state().shutting_down.store(true);
  // Shutdown is also checked before the bundle is read; at generation 0, only shutdown can refuse
  // this import.
  Status shutting = import_rule_bundle(state(), unusable, false, 0);
  ASSERT_FALSE(shutting.ok());
  EXPECT_EQ(shutting.error().full_text(), "Tidyframe is shutting down.");
  EXPECT_TRUE(config_eq(stored_config(), base_config()));
  EXPECT_EQ(generation_of(state()), 0u);
}

TEST_F(BundlesTest, MergeAttachesRulesToTheSameFolderDisabledAndStoresLikeASave) {
  // An open preview is there to show that a successful import drops previews, as a save does.
  ASSERT_TRUE(build_preview(state(), move_rule()).ok());
  // The third argument false asks for a merge; 0 is the current generation.
  ASSERT_TRUE(import_rule_bundle(state(), bundle_for(watched_, false), false, 0).ok());

  Config stored = stored_config();
  ASSERT_EQ(stored.folders.size(), 1u);
  ASSERT_EQ(stored.rules.size(), 2u);
  EXPECT_TRUE(rule_eq(stored.rules[0], move_rule()));
  const Rule& imported = stored.rules[1];
  EXPECT_EQ(imported.name, "Imported rule");
  // Same path and recursion as the stored folder, so the rule is attached to that folder instead
  // of adding the bundle's.
  EXPECT_EQ(imported.folder_id, testing::kFolderId);
  EXPECT_FALSE(imported.enabled);
  // Imported rules get new ids.
  EXPECT_NE(imported.id, "55555555-5555-4555-8555-555555555555");
  EXPECT_EQ(generation_of(state()), 1u);
  EXPECT_EQ(open_previews(), 0u);
  EXPECT_TRUE(take_wake());
}

TEST_F(BundlesTest, ReplaceKeepsOnlyTheBundleWithTheStoredPausedAndTheme) {
  Config config = base_config();
  config.paused = true;
  config.theme = ThemePreference::dark;
  store_directly(config);
  const std::string other = dir_ / "other";
  // The bundle's folder must exist on disk before it can be imported.
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);

  // The third argument true replaces the stored folders and rules.
  ASSERT_TRUE(import_rule_bundle(state(), bundle_for(other, true), true, 0).ok());
  Config stored = stored_config();
  ASSERT_EQ(stored.folders.size(), 1u);
  EXPECT_EQ(stored.folders[0].path, other);
  EXPECT_TRUE(stored.folders[0].recursive);
  ASSERT_EQ(stored.rules.size(), 1u);
  EXPECT_EQ(stored.rules[0].folder_id, stored.folders[0].id);
  EXPECT_FALSE(stored.rules[0].enabled);
  EXPECT_TRUE(stored.paused);
  EXPECT_EQ(stored.theme, ThemePreference::dark);
}

TEST_F(BundlesTest, AFailedImportChangesNothing) {
  ASSERT_TRUE(build_preview(state(), move_rule()).ok());
  // The same path with different recursion is a conflict, so the whole import is refused.
  Status refused = import_rule_bundle(state(), bundle_for(watched_, true), false, 0);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "Folder 'Watched' is already watched with different recursion settings.");

  RuleBundle wrong = bundle_for(watched_, false);
  // The format name is compared case-sensitively.
  wrong.format = "TIDYFRAME.RULES";
  Status format = import_rule_bundle(state(), wrong, false, 0);
  ASSERT_FALSE(format.ok());
  EXPECT_EQ(format.error().full_text(), "This is not a Tidyframe rule export.");

  // After both refusals the stored configuration, generation, open preview and wake are all as
  // before.
  EXPECT_TRUE(config_eq(stored_config(), base_config()));
  EXPECT_EQ(generation_of(state()), 0u);
  EXPECT_EQ(open_previews(), 1u);
  EXPECT_FALSE(take_wake());
}

}  // namespace
}  // namespace tf
