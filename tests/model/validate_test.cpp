// Configuration validation: one table of single changes to a valid
// configuration with every limit at its edge, the order in which checks
// report, and the path checks on real temporary folders.
#include "model/validate.h"

#include "model/config_json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "support/temp_folder.h"

namespace tf {
namespace {

// Fixed, well-formed version-4 identifiers for the base folder and rule; the base rule's folder_id
// is kFolderId, so the base configuration is valid.
constexpr const char* kFolderId = "11111111-1111-4111-8111-111111111111";
constexpr const char* kRuleId = "22222222-2222-4222-8222-222222222222";

// A distinct valid identifier for index i (its first group holds 8 hex
// digits, so i stays below 2^32).
std::string uuid_for(std::uint32_t i, char group = 'a') {
  char text[40];
  // Eight hex digits of i fill the first group and group starts the last one, so different indices
  // or letters give different 36-character IDs; uuid_for(9) is
  // 00000009-0000-4000-8000-a00000000000. The 40-byte buffer holds the 36 characters and the
  // terminating zero.
  std::snprintf(text, sizeof text, "%08" PRIx32 "-0000-4000-8000-%c00000000000", i, group);
  return text;
}

// Builders for one condition of each kind. The size and age builders fix the operator to
// greater_than, so the rows vary only the value.
Condition name_condition(TextOperator op, std::string value, bool case_sensitive = false) {
  return Condition{Condition::Name{op, std::move(value), case_sensitive}};
}
Condition extension_condition(std::string value) { return Condition{Condition::Extension{std::move(value)}}; }
Condition size_condition(std::uint64_t value) {
  return Condition{Condition::Size{NumberOperator::greater_than, value}};
}
Condition age_condition(double value) {
  return Condition{Condition::ModifiedAge{NumberOperator::greater_than, value}};
}
// Action builders; trash carries no destination.
Action move_to(std::string destination) { return Action{Action::Move{std::move(destination)}}; }
Action copy_to(std::string destination) { return Action{Action::Copy{std::move(destination)}}; }
Action rename_to(std::string template_text) { return Action{Action::Rename{std::move(template_text)}}; }
Action trash() { return Action{Action::Trash{}}; }

// Folder fields follow the aggregate's order id, name, path, recursive; the default name Inbox is
// valid.
Folder folder(std::string id, std::string path, bool recursive = false, std::string name = "Inbox") {
  return Folder{std::move(id), std::move(name), std::move(path), recursive};
}

// A rule that passes on its own: enabled, named Invoices, with one contains condition and, by
// default, one move action to an absolute destination.
Rule rule(std::string id, std::string folder_id, std::vector<Action> actions = {move_to("/data/archive")}) {
  Rule r;
  r.id = std::move(id);
  r.folder_id = std::move(folder_id);
  r.name = "Invoices";
  r.enabled = true;
  r.conditions = {name_condition(TextOperator::contains, "invoice")};
  r.actions = std::move(actions);
  return r;
}

// One folder and one rule that refers to it; every table row starts from a fresh copy of this.
Config valid_config() {
  Config config;
  config.folders = {folder(kFolderId, "/data/inbox")};
  config.rules = {rule(kRuleId, kFolderId)};
  return config;
}

// Collapses a status to ok or its full error text, so each row compares with one string.
std::string outcome(const Status& status) { return status.ok() ? "ok" : status.error().full_text(); }

// Expected messages shared by many rows. Identifier errors append a colon, a space and the
// parser's own message to kIds, as the rows below show.
constexpr const char* kIds = "Folder and rule IDs must be UUIDs.";
constexpr const char* kFolderName = "Folder names must contain between 1 and 120 bytes.";
constexpr const char* kFolderPath = "A folder path is missing or too long.";
constexpr const char* kRuleName = "Rule names must contain between 1 and 120 bytes.";
constexpr const char* kConditions = "A rule needs between 1 and 20 conditions.";
constexpr const char* kNameText = "A filename condition needs 1 to 512 bytes of text.";
constexpr const char* kExtensions = "Use a comma-separated list of extensions, such as pdf, jpg, tar.gz.";
constexpr const char* kSize = "File size exceeds the portable integer range.";
constexpr const char* kAge = "File age must be between 0 and 36,500 days.";
constexpr const char* kActions = "A rule needs between 1 and 8 actions.";
constexpr const char* kDestination = "Choose a destination for every move/copy action.";
constexpr const char* kTrash = "Trash must be the final action.";

// One table row: a label for failure output, a change applied to the valid base, and the expected
// outcome.
struct Case {
  std::string what;
  std::function<void(Config&)> change;
  std::string expected;  // "ok" or the full error text
};

// front() needs at least one rule, which valid_config provides.
Rule& first_rule(Config& c) { return c.rules.front(); }

// Every row applies one change and validates with path checks off. Paths are then checked only for
// length and blankness, so relative, overlapping or watched destinations pass here.
TEST(ValidateConfigTest, SingleChangesWithoutPathChecks) {
  // Blankness follows the Unicode White_Space property, so these two multi-byte spaces count as
  // blank. Limits count bytes, so each e_acute adds 2 toward a limit.
  const std::string nbsp = "\xC2\xA0";        // U+00A0, White_Space
  const std::string ideographic = "\xE3\x80\x80";  // U+3000, White_Space
  const std::string e_acute = "\xC3\xA9";     // 2 bytes, 1 character
  // Extension lists split on commas. Pieces may lead or trail with a dot, hold hyphens and inner
  // dots, and be padded by White_Space. An empty piece, an underscore, an inner space, a non-ASCII
  // letter or more than 256 bytes fails. Sizes must stay below 2^53. Ages must lie within 0 to
  // 36500, with -0 accepted and NaN or infinity refused. A bad expression reports the engine's
  // message after the shared prefix.
  const std::vector<Case> cases = {
      {"the valid base", [](Config&) {}, "ok"},
      {"schema 0", [](Config& c) { c.schema_version = 0; },
       "Unsupported rule schema 0. This build supports version 1."},
      {"schema 2", [](Config& c) { c.schema_version = 2; },
       "Unsupported rule schema 2. This build supports version 1."},
      {"schema u32 max", [](Config& c) { c.schema_version = 4294967295u; },
       "Unsupported rule schema 4294967295. This build supports version 1."},

      // Identifiers: four forms, exact-text uniqueness.
      {"folder id braced",
       [](Config& c) { c.folders[0].id = c.rules[0].folder_id = "{11111111-1111-4111-8111-111111111111}"; }, "ok"},
      {"folder id URN with upper-case prefix",
       [](Config& c) { c.folders[0].id = c.rules[0].folder_id = "URN:UUID:11111111-1111-4111-8111-111111111111"; },
       "ok"},
      {"folder id 32 digits",
       [](Config& c) { c.folders[0].id = c.rules[0].folder_id = "11111111111141118111111111111111"; }, "ok"},
      {"folder id of 8 digits", [](Config& c) { c.folders[0].id = "11111111"; },
       std::string(kIds) + ": invalid UUID length: expected 32, 36, 38 or 45 characters, found 8"},
      {"rule id not hexadecimal", [](Config& c) { c.rules[0].id = "2222222z-2222-4222-8222-222222222222"; },
       std::string(kIds) + ": invalid character in UUID: expected a hexadecimal digit, found `z` at position 8"},
      {"duplicate folder id",
       [](Config& c) { c.folders.push_back(folder(kFolderId, "/data/other")); }, "Duplicate folder ID."},
      {"same UUID in upper and lower case is two folders",
       [](Config& c) {
         // Identifiers are compared as exact text, so the upper- and lower-case spellings of one
         // UUID are two distinct folders; the rule refers to the lower-case one.
         c.folders.push_back(folder("AAAAAAAA-1111-4111-8111-111111111111", "/data/upper"));
         c.folders.push_back(folder("aaaaaaaa-1111-4111-8111-111111111111", "/data/lower"));
         c.rules[0].folder_id = "aaaaaaaa-1111-4111-8111-111111111111";
       },
       "ok"},
      {"folder reference compared as exact text",
       [](Config& c) {
         // The rule's folder reference must match a folder ID byte for byte, so a case difference
         // leaves it pointing at no folder.
         c.folders[0].id = "AAAAAAAA-1111-4111-8111-111111111111";
         c.rules[0].folder_id = "aaaaaaaa-1111-4111-8111-111111111111";
       },
       "Rule 'Invoices' refers to a missing watched folder."},
      {"duplicate rule id", [](Config& c) { c.rules.push_back(rule(kRuleId, kFolderId)); }, "Duplicate rule ID."},
      {"rule ids differing in case are distinct",
       [](Config& c) {
         // The renamed first rule and the added one differ only in letter case, which is enough
         // for distinct rule IDs.
         c.rules[0].id = "BBBBBBBB-2222-4222-8222-222222222222";
         c.rules.push_back(rule("bbbbbbbb-2222-4222-8222-222222222222", kFolderId));
       },
       "ok"},

      // Folder names and paths: bytes as written, blank by White_Space.
      {"folder name 120 bytes", [](Config& c) { c.folders[0].name = std::string(120, 'n'); }, "ok"},
      {"folder name 121 bytes", [](Config& c) { c.folders[0].name = std::string(121, 'n'); }, kFolderName},
      {"folder name 60 characters of 2 bytes",
       [&](Config& c) {
         // 60 characters of 2 bytes make 120 bytes, exactly the limit.
         c.folders[0].name.clear();
         for (int i = 0; i < 60; ++i) c.folders[0].name += e_acute;
       },
       "ok"},
      {"folder name 61 characters of 2 bytes (122 bytes)",
       [&](Config& c) {
         // 61 × 2 = 122 bytes, which is over the 120-byte limit although there are only 61
         // characters.
         c.folders[0].name.clear();
         for (int i = 0; i < 61; ++i) c.folders[0].name += e_acute;
       },
       kFolderName},
      {"folder name empty", [](Config& c) { c.folders[0].name = ""; }, kFolderName},
      {"folder name of spaces", [](Config& c) { c.folders[0].name = "   "; }, kFolderName},
      {"folder name of no-break and ideographic spaces",
       [&](Config& c) { c.folders[0].name = nbsp + ideographic + "\t\n"; }, kFolderName},
      {"folder name with outer spaces", [](Config& c) { c.folders[0].name = " Inbox "; }, "ok"},
      {"folder name with outer spaces counts them: 118 + 2",
       [](Config& c) { c.folders[0].name = " " + std::string(118, 'n') + " "; }, "ok"},
      {"folder name with outer spaces counts them: 119 + 2",
       [](Config& c) { c.folders[0].name = " " + std::string(119, 'n') + " "; }, kFolderName},
      {"zero-width space is not white space", [](Config& c) { c.folders[0].name = "\xE2\x80\x8B"; }, "ok"},
      {"folder path 4096 bytes", [](Config& c) { c.folders[0].path = "/" + std::string(4095, 'p'); }, "ok"},
      {"folder path 4097 bytes", [](Config& c) { c.folders[0].path = "/" + std::string(4096, 'p'); }, kFolderPath},
      {"folder path blank", [&](Config& c) { c.folders[0].path = " " + nbsp; }, kFolderPath},
      {"folder path empty", [](Config& c) { c.folders[0].path = ""; }, kFolderPath},
      {"relative folder path passes without path checks", [](Config& c) { c.folders[0].path = "inbox"; }, "ok"},

      // Rules.
      {"missing folder is reported before the rule's own name",
       [](Config& c) {
         // uuid_for(9) is well-formed but names no folder. The message quotes the empty name
         // instead of reporting a name error, so the reference is checked first.
         c.rules[0].folder_id = uuid_for(9);
         c.rules[0].name = "";
       },
       "Rule '' refers to a missing watched folder."},
      {"rule name 120 bytes", [](Config& c) { c.rules[0].name = std::string(120, 'r'); }, "ok"},
      {"rule name 121 bytes", [](Config& c) { c.rules[0].name = std::string(121, 'r'); }, kRuleName},
      {"rule name blank", [&](Config& c) { c.rules[0].name = ideographic; }, kRuleName},
      {"no conditions", [](Config& c) { first_rule(c).conditions.clear(); }, kConditions},
      {"20 conditions",
       [](Config& c) { first_rule(c).conditions.assign(20, name_condition(TextOperator::is, "a")); }, "ok"},
      {"21 conditions",
       [](Config& c) { first_rule(c).conditions.assign(21, name_condition(TextOperator::is, "a")); }, kConditions},

      // Name conditions.
      {"name value one space",
       [](Config& c) { first_rule(c).conditions = {name_condition(TextOperator::is, " ")}; }, "ok"},
      {"name value empty",
       [](Config& c) { first_rule(c).conditions = {name_condition(TextOperator::is, "")}; }, kNameText},
      {"name value 512 bytes",
       [](Config& c) { first_rule(c).conditions = {name_condition(TextOperator::contains, std::string(512, 'x'))}; },
       "ok"},
      {"name value 513 bytes",
       [](Config& c) { first_rule(c).conditions = {name_condition(TextOperator::contains, std::string(513, 'x'))}; },
       kNameText},
      {"name value 256 two-byte characters (512 bytes)",
       [&](Config& c) {
         // 256 × 2 = 512 bytes, the most a filename condition may hold.
         std::string value;
         for (int i = 0; i < 256; ++i) value += e_acute;
         first_rule(c).conditions = {name_condition(TextOperator::ends_with, value)};
       },
       "ok"},
      {"name value 257 two-byte characters (514 bytes)",
       [&](Config& c) {
         // 257 × 2 = 514 bytes, over the limit.
         std::string value;
         for (int i = 0; i < 257; ++i) value += e_acute;
         first_rule(c).conditions = {name_condition(TextOperator::ends_with, value)};
       },
       kNameText},
      {"unclosed parenthesis with contains",
       [](Config& c) { first_rule(c).conditions = {name_condition(TextOperator::contains, "(abc")}; }, "ok"},
      {"unclosed parenthesis with matches",
       [](Config& c) { first_rule(c).conditions = {name_condition(TextOperator::matches, "(abc")}; },
       "Invalid or excessively complex filename expression.: missing ): (abc"},
      {"expression over the size limit",
       [](Config& c) { first_rule(c).conditions = {name_condition(TextOperator::matches, "\\pL{1000}")}; },
       "Invalid or excessively complex filename expression.: pattern too large - compile failed"},
      {"repetition beyond the engine's bound",
       [](Config& c) { first_rule(c).conditions = {name_condition(TextOperator::matches, "a{1001}")}; },
       "Invalid or excessively complex filename expression.: invalid repetition size: {1001}"},
      {"a valid expression, case-sensitive",
       [](Config& c) { first_rule(c).conditions = {name_condition(TextOperator::matches, "^IMG_\\d{4}", true)}; },
       "ok"},

      // Extension lists.
      {"extensions pdf, .JPG, tar.gz",
       [](Config& c) { first_rule(c).conditions = {extension_condition("pdf, .JPG, tar.gz")}; }, "ok"},
      {"extensions pdf.", [](Config& c) { first_rule(c).conditions = {extension_condition("pdf.")}; }, "ok"},
      {"extensions tar-gz", [](Config& c) { first_rule(c).conditions = {extension_condition("tar-gz")}; }, "ok"},
      {"extensions with White_Space around pieces",
       [&](Config& c) { first_rule(c).conditions = {extension_condition(nbsp + "pdf" + ideographic + ",jpg\t")}; },
       "ok"},
      {"extensions pdf,", [](Config& c) { first_rule(c).conditions = {extension_condition("pdf,")}; }, kExtensions},
      {"extensions ,pdf", [](Config& c) { first_rule(c).conditions = {extension_condition(",pdf")}; }, kExtensions},
      {"extensions pdf,,jpg",
       [](Config& c) { first_rule(c).conditions = {extension_condition("pdf,,jpg")}; }, kExtensions},
      {"extensions ...", [](Config& c) { first_rule(c).conditions = {extension_condition("...")}; }, kExtensions},
      {"extensions tar_gz", [](Config& c) { first_rule(c).conditions = {extension_condition("tar_gz")}; }, kExtensions},
      {"extensions with an inner space",
       [](Config& c) { first_rule(c).conditions = {extension_condition("tar gz")}; }, kExtensions},
      {"extensions non-ASCII letter",
       [&](Config& c) { first_rule(c).conditions = {extension_condition("caf" + e_acute)}; }, kExtensions},
      {"extensions empty", [](Config& c) { first_rule(c).conditions = {extension_condition("")}; }, kExtensions},
      {"extensions 256 bytes",
       [](Config& c) { first_rule(c).conditions = {extension_condition(std::string(256, 'a'))}; }, "ok"},
      {"extensions 257 bytes",
       [](Config& c) { first_rule(c).conditions = {extension_condition(std::string(257, 'a'))}; }, kExtensions},

      // Sizes and ages.
      {"size 2^53 - 1", [](Config& c) { first_rule(c).conditions = {size_condition(9007199254740991ull)}; }, "ok"},
      {"size 2^53", [](Config& c) { first_rule(c).conditions = {size_condition(9007199254740992ull)}; }, kSize},
      {"size u64 max",
       [](Config& c) { first_rule(c).conditions = {size_condition(18446744073709551615ull)}; }, kSize},
      {"age 0", [](Config& c) { first_rule(c).conditions = {age_condition(0.0)}; }, "ok"},
      {"age -0", [](Config& c) { first_rule(c).conditions = {age_condition(-0.0)}; }, "ok"},
      {"age 36500", [](Config& c) { first_rule(c).conditions = {age_condition(36500.0)}; }, "ok"},
      {"age 36500.5", [](Config& c) { first_rule(c).conditions = {age_condition(36500.5)}; }, kAge},
      {"age just below zero",
       [](Config& c) { first_rule(c).conditions = {age_condition(-std::numeric_limits<double>::denorm_min())}; },
       kAge},
      {"age NaN",
       [](Config& c) { first_rule(c).conditions = {age_condition(std::numeric_limits<double>::quiet_NaN())}; },
       kAge},
      {"age infinite",
       [](Config& c) { first_rule(c).conditions = {age_condition(std::numeric_limits<double>::infinity())}; },
       kAge},

      // Actions.
      {"no actions", [](Config& c) { first_rule(c).actions.clear(); }, kActions},
      {"8 actions", [](Config& c) { first_rule(c).actions.assign(8, copy_to("/data/copies")); }, "ok"},
      {"9 actions", [](Config& c) { first_rule(c).actions.assign(9, copy_to("/data/copies")); }, kActions},
      {"trash alone", [](Config& c) { first_rule(c).actions = {trash()}; }, "ok"},
      {"move then trash", [](Config& c) { first_rule(c).actions = {move_to("/data/a"), trash()}; }, "ok"},
      {"trash then move", [](Config& c) { first_rule(c).actions = {trash(), move_to("/data/a")}; }, kTrash},
      {"trash twice", [](Config& c) { first_rule(c).actions = {trash(), trash()}; }, kTrash},
      {"move destination blank", [&](Config& c) { first_rule(c).actions = {move_to(nbsp)}; }, kDestination},
      {"copy destination empty", [](Config& c) { first_rule(c).actions = {copy_to("")}; }, kDestination},
      {"destination 4096 bytes",
       [](Config& c) { first_rule(c).actions = {copy_to("/" + std::string(4095, 'd'))}; }, "ok"},
      {"destination 4097 bytes",
       [](Config& c) { first_rule(c).actions = {copy_to("/" + std::string(4096, 'd'))}; }, kDestination},
      {"destination equal to the watched folder passes without path checks",
       [](Config& c) { first_rule(c).actions = {move_to("/data/inbox")}; }, "ok"},
      {"rename template error unchanged",
       [](Config& c) { first_rule(c).actions = {rename_to("{nope}")}; }, "Unknown rename token: {nope}"},
      {"rename template valid", [](Config& c) { first_rule(c).actions = {rename_to("{year}-{name}{ext}")}; }, "ok"},
      {"overlapping folders pass without path checks",
       [](Config& c) { c.folders.push_back(folder(uuid_for(1), "/data/inbox/sub")); }, "ok"},
  };
  // Each row starts from a fresh base. Comparing the serialised configuration before and after
  // shows that validation leaves its input unchanged, on success and on failure alike.
  for (const Case& c : cases) {
    Config config = valid_config();
    c.change(config);
    const std::string before = write_config_json(config);
    // false turns the filesystem path checks off; the path tests below run both settings.
    EXPECT_EQ(outcome(validate_config(config, false)), c.expected) << c.what;
    EXPECT_EQ(write_config_json(config), before) << c.what;
  }
}

// Where one change breaks two checks, only the first in a fixed order is reported: schema, then
// counts, then each folder, then each rule. Within an item its ID comes before its name and path,
// and its conditions come before its actions.
TEST(ValidateConfigTest, ChecksRunInTheirFixedOrder) {
  const std::vector<Case> cases = {
      {"schema before counts",
       [](Config& c) {
         // 101 folders with the ID bad break the count and every ID, yet the schema message comes
         // first.
         c.schema_version = 2;
         c.folders.assign(101, folder("bad", "/x"));
       },
       "Unsupported rule schema 2. This build supports version 1."},
      {"counts before any folder: 101 folders",
       [](Config& c) { c.folders.assign(101, folder("bad", "/x")); },
       "A configuration may contain at most 100 folders and 500 rules."},
      {"counts before any folder: 501 rules and no folders",
       [](Config& c) {
         // With no folders, the 501 rules have bad IDs and refer to a missing folder, but the
         // count is still reported first.
         c.folders.clear();
         c.rules.assign(501, rule("bad", "bad"));
       },
       "A configuration may contain at most 100 folders and 500 rules."},
      {"folders before rules",
       [](Config& c) {
         // Both the folder and the rule are broken; the folder's name error wins.
         c.folders[0].name = "";
         c.rules[0].id = "bad";
       },
       kFolderName},
      {"folder id before its name",
       [](Config& c) {
         // A 3-byte ID fails the length check before the empty name is looked at.
         c.folders[0].id = "bad";
         c.folders[0].name = "";
       },
       std::string(kIds) + ": invalid UUID length: expected 32, 36, 38 or 45 characters, found 3"},
      {"folder name before its path",
       [](Config& c) {
         c.folders[0].name = "";
         c.folders[0].path = "";
       },
       kFolderName},
      {"rule id before its folder reference",
       [](Config& c) {
         // bad fails as an identifier before missing is looked up as a folder reference.
         c.rules[0].id = "bad";
         c.rules[0].folder_id = "missing";
       },
       std::string(kIds) + ": invalid UUID length: expected 32, 36, 38 or 45 characters, found 3"},
      {"condition count before actions",
       [](Config& c) {
         c.rules[0].conditions.clear();
         c.rules[0].actions.clear();
       },
       kConditions},
      {"conditions in order",
       [](Config& c) { c.rules[0].conditions = {age_condition(-1.0), size_condition(1ull << 60)}; }, kAge},
      {"conditions before actions",
       [](Config& c) {
         // The list a,,b has an empty piece, and two trash actions break the final-trash rule; the
         // condition error wins.
         c.rules[0].conditions = {extension_condition("a,,b")};
         c.rules[0].actions = {trash(), trash()};
       },
       kExtensions},
      {"actions in order",
       [](Config& c) { c.rules[0].actions = {trash(), move_to("")}; }, kTrash},
      {"first rule first",
       [](Config& c) {
         // The second rule has an empty name, but the first rule's empty rename template is
         // reported, so each rule is checked fully before the next.
         Rule second = rule(uuid_for(2, 'b'), kFolderId);
         second.name = "";
         c.rules.push_back(second);
         c.rules[0].actions = {rename_to("")};
       },
       "A rename template must contain between 1 and 240 bytes."},
  };
  // Only which message comes first is tested here, so there is no serialisation check.
  for (const Case& c : cases) {
    Config config = valid_config();
    c.change(config);
    EXPECT_EQ(outcome(validate_config(config, false)), c.expected) << c.what;
  }
}

// Every count at its limit must pass: kMaxFolders folders and kMaxRules rules, each rule with
// kMaxConditions conditions and kMaxActions actions. One more folder or rule then fails with the
// message naming 100 and 500.
TEST(ValidateConfigTest, CountsAtTheirLimitsPass) {
  Config config;
  for (std::size_t i = 0; i < kMaxFolders; ++i) {
    config.folders.push_back(folder(uuid_for(i), "/data/f" + std::to_string(i)));
  }
  for (std::size_t i = 0; i < kMaxRules; ++i) {
    // i % kMaxFolders spreads the rules across all folders, and the b group keeps rule IDs apart
    // from folder IDs of the same index.
    Rule r = rule(uuid_for(i, 'b'), config.folders[i % kMaxFolders].id);
    r.conditions.assign(kMaxConditions, extension_condition("pdf, jpg"));
    // kMaxActions - 1 copies plus a final trash make a full list that still keeps trash last.
    r.actions.assign(kMaxActions - 1, copy_to("/data/out"));
    r.actions.push_back(trash());
    config.rules.push_back(std::move(r));
  }
  EXPECT_EQ(outcome(validate_config(config, false)), "ok");

  Config too_many_rules = config;
  // uuid_for(999, 'b') is not among the rule IDs above, so the rule count is the only broken
  // limit.
  too_many_rules.rules.push_back(rule(uuid_for(999, 'b'), config.folders[0].id));
  EXPECT_EQ(outcome(validate_config(too_many_rules, false)),
            "A configuration may contain at most 100 folders and 500 rules.");
  Config too_many_folders = config;
  // Likewise, 999 is outside the folder indices, so only the folder count breaks.
  too_many_folders.folders.push_back(folder(uuid_for(999), "/data/extra"));
  EXPECT_EQ(outcome(validate_config(too_many_folders, false)),
            "A configuration may contain at most 100 folders and 500 rules.");
}

// Path checks on real folders.
class ValidatePathsTest : public ::testing::Test {
 protected:
  // Parents are created before their children because create_directory makes one level. database
  // shares the prefix data without lying inside it, file.txt is a plain file, and link is a
  // directory symlink to out.
  void SetUp() override {
    for (const char* name : {"data", "data/sub", "data/sub/deep", "database", "other", "out"}) {
      std::filesystem::create_directory(dir_ / name);
    }
    testing::write_file(dir_ / "file.txt", "x");
    std::filesystem::create_directory_symlink(dir_ / "out", dir_ / "link");
  }

  // Text of name joined onto the temporary folder's path.
  std::string at(const std::string& name) const { return dir_ / name; }

  // Builds a configuration over the given folders. A rule is added only when actions are given,
  // and it refers to the first folder, so folders must then be non-empty.
  Config watching(std::vector<Folder> folders, std::vector<Action> actions = {}) const {
    Config config;
    config.folders = std::move(folders);
    if (!actions.empty()) config.rules = {rule(kRuleId, config.folders.front().id, std::move(actions))};
    return config;
  }

  // The fixture, and so this folder, is made anew for each test.
  testing::TempFolder dir_;
};

// Each list of paths becomes watched folders with distinct IDs. With path checks on, the message
// names the later of two overlapping paths; with them off, every case must pass.
TEST_F(ValidatePathsTest, OverlappingFolders) {
  const std::string data = at("data");
  const std::string sub = at("data/sub");
  struct PathCase {
    std::string what;
    std::vector<std::string> paths;
    std::string expected;
  };
  // Overlap is judged by whole path components: data and database do not overlap, while data
  // written with doubled and trailing slashes still counts as data. Missing folders are compared
  // by their written components, so none/deeper lies inside none. link/x and out/x are not treated
  // as one although link points to out.
  const std::vector<PathCase> cases = {
      {"siblings sharing a prefix", {data, at("database")}, "ok"},
      {"subfolder after its parent", {data, sub}, "Watched folders must not overlap: " + sub},
      {"parent after its subfolder", {sub, data}, "Watched folders must not overlap: " + data},
      {"the same folder twice", {data, data}, "Watched folders must not overlap: " + data},
      {"the same folder written differently", {data, dir_.path() + "//data/"},
       "Watched folders must not overlap: " + dir_.path() + "//data/"},
      {"a folder reached through a link in the parent chain", {at("out/x"), at("link") + "/x"}, "ok"},
      {"a missing folder below an existing one", {data, at("data/missing")},
       "Watched folders must not overlap: " + at("data/missing")},
      {"two missing folders, one inside the other", {at("none"), at("none/deeper")},
       "Watched folders must not overlap: " + at("none/deeper")},
      {"a link as watched folder", {at("link")}, "Not a regular directory (links are not allowed): " + at("link")},
      {"a file as watched folder", {at("file.txt")},
       "Not a regular directory (links are not allowed): " + at("file.txt")},
      {"a relative path", {"data"}, "Choose an absolute folder path without '.' or '..': data"},
      {"a root", {"/"}, "A filesystem root cannot be a watched folder or destination."},
  };
  for (const PathCase& c : cases) {
    std::vector<Folder> folders;
    // uuid_for(i) gives each folder its own valid ID, so only the paths can fail.
    for (std::size_t i = 0; i < c.paths.size(); ++i) folders.push_back(folder(uuid_for(i), c.paths[i]));
    EXPECT_EQ(outcome(validate_config(watching(folders), true)), c.expected) << c.what;
    EXPECT_EQ(outcome(validate_config(watching(folders), false)), "ok") << c.what;
  }
}

// Watches data, recursive or not per row, and the non-recursive other. Each destination is then
// tried with a move action and with a copy action.
TEST_F(ValidatePathsTest, DestinationsOutsideWatchedTerritory) {
  constexpr const char* kWatched =
      "Move/copy destinations cannot be watched folders or recursively watched subfolders.";
  struct DestinationCase {
    std::string what;
    bool recursive;
    std::string destination;
    std::string expected;
  };
  // A destination may not be a watched folder, with or without a trailing slash, nor lie anywhere
  // below a recursive one. Below a non-recursive folder, beside one that shares a prefix, or in a
  // folder not yet created, it passes.
  const std::vector<DestinationCase> cases = {
      {"subfolder of a non-recursive folder", false, at("data/sub"), "ok"},
      {"deeper subfolder of a non-recursive folder", false, at("data/sub/deep"), "ok"},
      {"subfolder of a recursive folder", true, at("data/sub"), kWatched},
      {"deeper subfolder of a recursive folder", true, at("data/sub/deep"), kWatched},
      {"the watched folder itself", false, at("data"), kWatched},
      {"the watched folder with a trailing slash", false, at("data") + "/", kWatched},
      {"another watched folder", false, at("other"), kWatched},
      {"a sibling sharing a prefix", true, at("database"), "ok"},
      {"a folder that does not exist yet", false, at("new/inner"), "ok"},
      // Compared as written while the watched folder is canonical: the
      // planner refuses it later, when it must exist.
      {"a missing folder below a recursive folder", true, at("data/missing"), kWatched},
      {"a file", false, at("file.txt"), "Not a regular directory (links are not allowed): " + at("file.txt")},
      {"a link", false, at("link"), "Not a regular directory (links are not allowed): " + at("link")},
      {"a relative path", false, "out", "Choose an absolute folder path without '.' or '..': out"},
  };
  for (const DestinationCase& c : cases) {
    // Move and copy are checked alike, so every row runs once for each.
    for (bool copy : {false, true}) {
      Action action = copy ? copy_to(c.destination) : move_to(c.destination);
      // The rule refers to the first folder, data, whose recursive flag comes from the row.
      Config config =
          watching({folder(uuid_for(0), at("data"), c.recursive), folder(uuid_for(1), at("other"))}, {action});
      EXPECT_EQ(outcome(validate_config(config, true)), c.expected) << c.what << (copy ? " (copy)" : " (move)");
      // With path checks off, only blankness and length are checked, so all these destinations
      // pass.
      EXPECT_EQ(outcome(validate_config(config, false)), "ok") << c.what;
    }
  }
}

}  // namespace
}  // namespace tf
