// Rule bundles: the exact file text, strict reading, the format check,
// reading bundle files (size limit at its edge, entries that are not regular
// files), export files that never replace and leave no temporary file, and
// merging a bundle into a configuration.
#include "model/bundle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "model/config_json.h"
#include "model/uuid.h"
#include "platform/file_ops.h"
#include "support/call_hooks.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

// Fixed ids in version-4 UUID form, with '4' at index 14. The merge tests can then tell ids kept
// from the configuration apart from ids that are generated fresh.
constexpr const char* kFolderId = "11111111-1111-4111-8111-111111111111";
constexpr const char* kRuleId = "22222222-2222-4222-8222-222222222222";
// Expected for every path that exists but is not a regular file: directories, links (dangling ones
// too), FIFOs, sockets and devices.
constexpr const char* kNotRegular = "Choose a regular JSON export, not a symbolic link.";
// Prefix of export failures raised at or after the step that would give the file its name. The OS
// error text follows it after ": ".
constexpr const char* kNotSaved =
    "Export was not saved. Choose a new filename; existing files are never overwritten.";

// The name condition's value holds a double quote, so writers must escape it. The destination is
// chosen by the caller so that merge tests can point it at real folders.
Rule sample_rule(std::string id, std::string folder_id, std::string destination, bool enabled = true) {
  Rule rule;
  rule.id = std::move(id);
  rule.folder_id = std::move(folder_id);
  rule.name = "Invoices";
  rule.enabled = enabled;
  rule.match_mode = MatchMode::any;
  rule.conditions = {Condition{Condition::Name{TextOperator::starts_with, "inv\"oice", false}},
                     Condition{Condition::ModifiedAge{NumberOperator::greater_than, 30.0}}};
  // Order is kept as given. The written text lists move before trash.
  rule.actions = {Action{Action::Move{std::move(destination)}}, Action{Action::Trash{}}};
  rule.collision = CollisionPolicy::keep_both;
  return rule;
}

// The folder and destination default to paths that need not exist. Reading a bundle never touches
// them.
Config sample_config(const std::string& folder_path = "/data/inbox",
                     const std::string& destination = "/data/archive") {
  Config config;
  config.folders = {Folder{kFolderId, "Inbox", folder_path, true}};
  config.rules = {sample_rule(kRuleId, kFolderId, destination)};
  // paused and theme take non-default values. The exact bundle text shows neither of them, so they
  // belong to the configuration only.
  config.paused = true;
  config.theme = ThemePreference::dark;
  return config;
}

// Turns a Status or Result into "ok" or the full error text. Tables of cases can then compare
// plain strings.
std::string outcome(const Status& status) { return status.ok() ? "ok" : status.error().full_text(); }
template <typename T>
std::string outcome(const Result<T>& result) {
  return result.ok() ? "ok" : result.error().full_text();
}

// The names in a folder that look like temporary files.
std::vector<std::string> temporary_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // rfind from position 0 can only match at the start, so this is a prefix test. ".tmpA1"
    // counts, "a.tmp" does not.
    if (name.rfind(".tmp", 0) == 0) names.push_back(name);
  }
  return names;
}

TEST(RuleBundleTextTest, ExactFileText) {
  // The second argument is whole seconds since the epoch and the third is nanoseconds. 120000000
  // ns shows up as ".120" in exportedAt.
  RuleBundle bundle = build_rule_bundle_at(sample_config(), 1709622489, 120000000);
  // Two-space indentation, a fixed key order, the age written as 30.0, the quote escaped as \",
  // and no newline after the closing brace.
  EXPECT_EQ(write_rule_bundle_text(bundle),
            "{\n"
            "  \"format\": \"tidyframe.rules\",\n"
            "  \"schemaVersion\": 1,\n"
            "  \"exportedAt\": \"2024-03-05T07:08:09.120+00:00\",\n"
            "  \"folders\": [\n"
            "    {\n"
            "      \"id\": \"11111111-1111-4111-8111-111111111111\",\n"
            "      \"name\": \"Inbox\",\n"
            "      \"path\": \"/data/inbox\",\n"
            "      \"recursive\": true\n"
            "    }\n"
            "  ],\n"
            "  \"rules\": [\n"
            "    {\n"
            "      \"id\": \"22222222-2222-4222-8222-222222222222\",\n"
            "      \"folderId\": \"11111111-1111-4111-8111-111111111111\",\n"
            "      \"name\": \"Invoices\",\n"
            "      \"enabled\": true,\n"
            "      \"matchMode\": \"any\",\n"
            "      \"conditions\": [\n"
            "        {\n"
            "          \"field\": \"name\",\n"
            "          \"operator\": \"startsWith\",\n"
            "          \"value\": \"inv\\\"oice\",\n"
            "          \"caseSensitive\": false\n"
            "        },\n"
            "        {\n"
            "          \"field\": \"modifiedAge\",\n"
            "          \"operator\": \"greaterThan\",\n"
            "          \"value\": 30.0\n"
            "        }\n"
            "      ],\n"
            "      \"actions\": [\n"
            "        {\n"
            "          \"kind\": \"move\",\n"
            "          \"destination\": \"/data/archive\"\n"
            "        },\n"
            "        {\n"
            "          \"kind\": \"trash\"\n"
            "        }\n"
            "      ],\n"
            "      \"collision\": \"keepBoth\"\n"
            "    }\n"
            "  ]\n"
            "}");

  Config empty;
  // With zero nanoseconds the fraction is left out entirely. Empty lists are written as [] on the
  // key's own line.
  EXPECT_EQ(write_rule_bundle_text(build_rule_bundle_at(empty, 0, 0)),
            "{\n"
            "  \"format\": \"tidyframe.rules\",\n"
            "  \"schemaVersion\": 1,\n"
            "  \"exportedAt\": \"1970-01-01T00:00:00+00:00\",\n"
            "  \"folders\": [],\n"
            "  \"rules\": []\n"
            "}");
}

TEST(RuleBundleTextTest, BuildCopiesEverythingAsStoredAndStampsNow) {
  Config config = sample_config();
  // The bundle copies the rule as stored, disabled flag included. Only merging forces imported
  // rules off.
  config.rules[0].enabled = false;
  const auto before = std::chrono::system_clock::now();
  // build_rule_bundle takes the clock itself, so only the shape and the year of the stamp can be
  // checked.
  RuleBundle bundle = build_rule_bundle(config);
  EXPECT_EQ(bundle.format, "tidyframe.rules");
  EXPECT_EQ(bundle.schema_version, 1u);
  ASSERT_EQ(bundle.folders.size(), 1u);
  EXPECT_TRUE(folder_eq(bundle.folders[0], config.folders[0]));
  ASSERT_EQ(bundle.rules.size(), 1u);
  EXPECT_TRUE(rule_eq(bundle.rules[0], config.rules[0]));
  // "YYYY-MM-DDTHH:MM:SS[.fff[fff[fff]]]+00:00" of this year.
  EXPECT_TRUE(bundle.exported_at.ends_with("+00:00")) << bundle.exported_at;
  // The offset is always spelled +00:00, never with a Z suffix.
  EXPECT_EQ(bundle.exported_at.find('Z'), std::string::npos);
  const std::time_t now = std::chrono::system_clock::to_time_t(before);
  std::tm utc{};
  // gmtime_r gives the UTC calendar year. tm_year counts from 1900.
  gmtime_r(&now, &utc);
  EXPECT_EQ(bundle.exported_at.substr(0, 4), std::to_string(utc.tm_year + 1900));
}

TEST(RuleBundleReadTest, RoundTripsAndStrictReading) {
  RuleBundle bundle = build_rule_bundle_at(sample_config(), 1, 5);
  const std::string text = write_rule_bundle_text(bundle);
  // Reading the text back gives a bundle equal field by field to the one written.
  Result<RuleBundle> read = read_rule_bundle_json(text);
  ASSERT_TRUE(read.ok()) << read.error().full_text();
  EXPECT_TRUE(rule_bundle_eq(*read, bundle));

  // The same record as parsed command arguments.
  Result<json::Value> parsed = json::parse(text);
  ASSERT_TRUE(parsed.ok());
  // The same reader also takes an already parsed json::Value, for input that arrives as parsed
  // command arguments.
  Result<RuleBundle> from_value = read_rule_bundle_json(*parsed);
  ASSERT_TRUE(from_value.ok()) << from_value.error().full_text();
  EXPECT_TRUE(rule_bundle_eq(*from_value, bundle));

  struct Case {
    std::string text;
    std::string expected;
  };
  // Reading checks only the shape. The positional five-element array is accepted, and so are
  // format "x" and schema 7, because those are judged later by check_bundle_format. Surrounding
  // whitespace is allowed. Columns point at the byte where the fault is seen. The missing-field
  // case is 70 bytes long, so it is reported at its closing brace. The duplicate `format` is
  // reported at 36, the closing quote of the second key. The value 5 is reported at 60, its own
  // byte. A leading byte-order mark is not skipped and fails at column 1.
  const std::vector<Case> cases = {
      {R"(["tidyframe.rules",1,"",[],[]])", "ok"},
      {"  \n{\"format\":\"x\",\"schemaVersion\":7,\"exportedAt\":\"\",\"folders\":[],\"rules\":[]}\t\r\n", "ok"},
      {R"({"format":"tidyframe.rules","schemaVersion":1,"folders":[],"rules":[]})",
       "missing field `exportedAt` at line 1 column 70"},
      {R"({"format":"tidyframe.rules","schemaVersion":1,"exportedAt":"","folders":[],"rules":[],"x":1})",
       "unknown field `x`, expected one of `format`, `schemaVersion`, `exportedAt`, `folders`, `rules` at line 1 "
       "column 89"},
      {R"({"format":"tidyframe.rules","format":"tidyframe.rules","schemaVersion":1,"exportedAt":"","folders":[],"rules":[]})",
       "duplicate field `format` at line 1 column 36"},
      {R"({"format":"tidyframe.rules","schemaVersion":1,"exportedAt":5,"folders":[],"rules":[]})",
       "invalid type: integer `5`, expected a string at line 1 column 60"},
      {R"({"format":"tidyframe.rules","schemaVersion":-1,"exportedAt":"","folders":[],"rules":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 46"},
      {R"(["tidyframe.rules",1,""])", "invalid length 3, expected struct RuleBundle with 5 elements at line 1 column 24"},
      {R"("tidyframe.rules")", "invalid type: string \"tidyframe.rules\", expected struct RuleBundle at line 1 column 17"},
      {R"(["tidyframe.rules",1,"",[],[]] x)", "trailing characters at line 1 column 32"},
      {"\xEF\xBB\xBF[\"tidyframe.rules\",1,\"\",[],[]]", "expected value at line 1 column 1"},
  };
  // Each input is echoed on failure, so a broken case can be found in the table.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_rule_bundle_json(c.text)), c.expected) << c.text;
  }
}

TEST(RuleBundleCheckTest, FormatTagThenValidation) {
  RuleBundle bundle = build_rule_bundle_at(sample_config(), 0, 0);
  // The second argument false leaves out every check that depends on the paths on this machine.
  EXPECT_EQ(outcome(check_bundle_format(bundle, false)), "ok");
  // The tag must match byte for byte: case, a trailing space, an empty tag and a shorter tag are
  // all refused.
  for (const char* format : {"TIDYFRAME.RULES", "tidyframe.rules ", "", "tidyframe.rule"}) {
    RuleBundle other = bundle;
    other.format = format;
    EXPECT_EQ(outcome(check_bundle_format(other, false)), "This is not a Tidyframe rule export.") << format;
  }
  // exportedAt is free text to the check. An empty stamp passes.
  RuleBundle any_time = bundle;
  any_time.exported_at = "";
  EXPECT_EQ(outcome(check_bundle_format(any_time, false)), "ok");
  RuleBundle schema = bundle;
  schema.schema_version = 2;
  schema.format = "x";
  // The format tag is judged before the schema version. A wrong tag hides an unsupported schema.
  EXPECT_EQ(outcome(check_bundle_format(schema, false)), "This is not a Tidyframe rule export.");
  schema.format = "tidyframe.rules";
  // Only schema version 1 is accepted once the tag is right.
  EXPECT_EQ(outcome(check_bundle_format(schema, false)), "Unsupported rule schema 2. This build supports version 1.");

  // Two folders at one path: fine as a record, refused once paths count.
  testing::TempFolder dir;
  // Here dir / name yields a string path, so it can be concatenated into the expected message.
  RuleBundle twice = build_rule_bundle_at(sample_config(dir / "a", dir / "out"), 0, 0);
  twice.folders.push_back(Folder{"33333333-3333-4333-8333-333333333333", "Again", dir / "a", false});
  EXPECT_EQ(outcome(check_bundle_format(twice, false)), "ok");
  // With true, the two identical folder paths count as overlapping. The message names the shared
  // path.
  EXPECT_EQ(outcome(check_bundle_format(twice, true)), "Watched folders must not overlap: " + (dir / "a"));
}

class RuleBundleFileTest : public ::testing::Test {
 protected:
  // Joins a name onto this test's own temporary folder.
  std::string at(const std::string& name) const { return dir_ / name; }
  testing::TempFolder dir_;
};

TEST_F(RuleBundleFileTest, ReadsAValidFileWhoseFoldersDoNotExistHere) {
  const std::string path = at("rules.json");
  // The folder and destination paths do not exist, and the read still succeeds. Reading never
  // resolves them.
  RuleBundle bundle = build_rule_bundle_at(sample_config("/nowhere/inbox", "/nowhere/archive"), 0, 0);
  testing::write_file(path, write_rule_bundle_text(bundle));
  Result<RuleBundle> read = read_rule_bundle(path);
  ASSERT_TRUE(read.ok()) << read.error().full_text();
  EXPECT_TRUE(rule_bundle_eq(*read, bundle));
}

TEST_F(RuleBundleFileTest, SizeLimitAtItsEdge) {
  const std::string text = write_rule_bundle_text(build_rule_bundle_at(sample_config(), 0, 0));
  // kMaxRuleBundleBytes is 2097152 bytes (2 MiB). The padding is trailing whitespace, so the text
  // stays valid JSON at exactly the limit.
  std::string exact = text + std::string(kMaxRuleBundleBytes - text.size(), ' ');
  ASSERT_EQ(exact.size(), 2097152u);
  testing::write_file(at("exact.json"), exact);
  // A file of exactly the limit is read. The refusal starts one byte above it.
  EXPECT_EQ(outcome(read_rule_bundle(at("exact.json"))), "ok");

  testing::write_file(at("over.json"), exact + " ");
  // 2097153 bytes are refused with the size message, not with a parse error.
  EXPECT_EQ(outcome(read_rule_bundle(at("over.json"))), "Rule exports must be at most 2 MiB.");
  // Far larger files are judged on their first 2 MiB + 1 bytes too.
  testing::write_file(at("huge.json"), std::string(3 * kMaxRuleBundleBytes, '{'));
  // This text would fail to parse, but the size message comes first. The size is judged before any
  // parsing.
  EXPECT_EQ(outcome(read_rule_bundle(at("huge.json"))), "Rule exports must be at most 2 MiB.");
}

TEST_F(RuleBundleFileTest, RefusalsInTheirOrder) {
  // A byte-order mark before otherwise valid text.
  testing::write_file(at("bom.json"), "\xEF\xBB\xBF" + write_rule_bundle_text(build_rule_bundle_at(sample_config(), 0, 0)));
  // An empty file reaches the parser and fails there, not as a missing file.
  testing::write_file(at("empty.json"), "");
  testing::write_file(at("missing-key.json"), R"({"format":"tidyframe.rules","schemaVersion":1,"folders":[],"rules":[]})");
  testing::write_file(at("other-format.json"), R"(["TIDYFRAME.RULES",1,"",[],[]])");
  testing::write_file(at("schema.json"), R"(["tidyframe.rules",2,"",[],[]])");
  // Structurally valid, with a rule that has an empty condition list. Only the rule validation
  // after reading refuses it.
  testing::write_file(at("bad-rule.json"),
                      R"(["tidyframe.rules",1,"",[["11111111-1111-4111-8111-111111111111","In","/in",false]],)"
                      R"([["22222222-2222-4222-8222-222222222222","11111111-1111-4111-8111-111111111111","R",true,)"
                      R"("all",[],[{"kind":"trash"}],"skip"]]])");
  std::filesystem::create_directory(at("folder"));
  // The link points at a readable regular file and is still refused. Links are not followed.
  std::filesystem::create_symlink(at("schema.json"), at("link.json"));
  // The target of this link does not exist. The expected result is kNotRegular, not "no such
  // file", so the entry itself is examined.
  std::filesystem::create_symlink(at("gone.json"), at("dangling.json"));
  // 0600 limits the FIFO to the owner. mkfifo returns 0 on success.
  ASSERT_EQ(::mkfifo(at("fifo.json").c_str(), 0600), 0);

  struct Case {
    std::string path;
    std::string expected;
  };
  // Cases run in the order of the checks. First OS errors from reaching the path (ENOENT for a
  // missing name or parent, ENOTDIR when a file is used as a folder), then entries that are not
  // regular files. Then parse errors under the "Invalid Tidyframe rule JSON." prefix, then the
  // format tag, then the schema version, then rule validation such as the 1 to 20 condition count.
  const std::vector<Case> cases = {
      {at("absent.json"), "No such file or directory (os error 2)"},
      {at("absent/inner.json"), "No such file or directory (os error 2)"},
      {at("schema.json/inner"), "Not a directory (os error 20)"},
      {at("folder"), kNotRegular},
      {at("link.json"), kNotRegular},
      {at("dangling.json"), kNotRegular},
      // Opening a FIFO for reading would wait for a writer; it is refused
      // before it is opened.
      {at("fifo.json"), kNotRegular},
      {"/dev/null", kNotRegular},
      {at("bom.json"), "Invalid Tidyframe rule JSON.: expected value at line 1 column 1"},
      {at("empty.json"), "Invalid Tidyframe rule JSON.: EOF while parsing a value at line 1 column 0"},
      {at("missing-key.json"), "Invalid Tidyframe rule JSON.: missing field `exportedAt` at line 1 column 70"},
      {at("other-format.json"), "This is not a Tidyframe rule export."},
      {at("schema.json"), "Unsupported rule schema 2. This build supports version 1."},
      {at("bad-rule.json"), "A rule needs between 1 and 20 conditions."},
  };
  // Every case expects one exact message, so a change in the order of the checks shows up as a
  // wrong message.
  for (const Case& c : cases) EXPECT_EQ(outcome(read_rule_bundle(c.path)), c.expected) << c.path;
}

TEST_F(RuleBundleFileTest, SocketIsRefusedWithoutOpening) {
  // Socket paths are limited to 107 bytes; use a short folder of our own.
  testing::TempFolder folder("/tmp");
  // A unix socket path must fit in sun_path, so the socket lives in a short folder under /tmp
  // rather than in the fixture folder.
  ASSERT_TRUE(folder.ok());
  const std::string path = folder / "s.json";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less than the buffer size leaves room for the terminating NUL, which comes from the
  // zeroed address.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  // bind creates the socket entry at the path. Opening it as a file would not give a regular file.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The socket is refused like the other entries that are not regular files, while it is still
  // bound.
  EXPECT_EQ(outcome(read_rule_bundle(path)), kNotRegular);
  ::close(fd);
}

TEST_F(RuleBundleFileTest, ExportWritesANewFileThatReadsBack) {
  Config config = sample_config(at("inbox"), at("archive"));
  const std::string target = at("export.json");
  // Exporting needs the target's parent folder to exist. The fixture folder exists, and the target
  // name is new.
  ASSERT_EQ(outcome(write_rule_bundle_file(config, target)), "ok");
  std::optional<std::string> text = testing::read_file(target);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->starts_with("{\n  \"format\": \"tidyframe.rules\",\n  \"schemaVersion\": 1,\n"));
  EXPECT_TRUE(text->ends_with("\n}"));
  Result<RuleBundle> read = read_rule_bundle(target);
  ASSERT_TRUE(read.ok()) << read.error().full_text();
  RuleBundle expected = build_rule_bundle_at(config, 0, 0);
  // The export stamps the current time, so the expected bundle borrows the stamp read back from
  // the file. Every other field must match.
  expected.exported_at = read->exported_at;
  EXPECT_TRUE(rule_bundle_eq(*read, expected));
  // The written file took its final name. No temporary file is left beside it.
  EXPECT_TRUE(temporary_names(dir_.path()).empty());

  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // umask can only be read by setting it, so it is set to 0 and then restored at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // The export asks for 0666, and the umask removes bits from it. With umask 022 the file ends up
  // 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(RuleBundleFileTest, ExportNeverReplacesAnExistingFile) {
  const std::string target = at("taken.json");
  testing::write_file(target, "precious");
  // An existing target gives EEXIST (17) under the not-saved prefix. The existing content is left
  // unchanged.
  EXPECT_EQ(outcome(write_rule_bundle_file(sample_config(), target)),
            std::string(kNotSaved) + ": File exists (os error 17)");
  EXPECT_EQ(testing::read_file(target), "precious");
  EXPECT_TRUE(temporary_names(dir_.path()).empty());

  // A link at the target name is not followed or replaced either.
  std::filesystem::create_symlink(at("elsewhere.json"), at("link.json"));
  // A link at the target name also counts as an existing entry.
  EXPECT_EQ(outcome(write_rule_bundle_file(sample_config(), at("link.json"))),
            std::string(kNotSaved) + ": File exists (os error 17)");
  // The link's missing target was not created, so the link was neither followed nor replaced.
  EXPECT_FALSE(testing::entry_exists(at("elsewhere.json")));

  EXPECT_EQ(outcome(write_rule_bundle_file(sample_config(), at("fresh.json"))), "ok");
  EXPECT_TRUE(temporary_names(dir_.path()).empty());
}

TEST_F(RuleBundleFileTest, ExportTargetRefusals) {
  std::filesystem::create_directory(at("real"));
  // A link to a real folder, used below as a parent that must be refused.
  std::filesystem::create_directory_symlink(at("real"), at("link"));
  testing::write_file(at("file"), "x");
  struct Case {
    std::string target;
    std::string expected;
  };
  // Checks on the target string come first: it must be absolute, have a parent, and not sit in the
  // root. Then comes the parent name, which fails when it holds the byte 0xFF. Then the parent on
  // disk, which must be a real directory and not a link or a file. A missing parent is reported
  // with the OS error. A path containing '..' is refused, and the message names the parent as
  // written.
  const std::vector<Case> cases = {
      {"export.json", "Export path must be absolute."},
      {"", "Export path must be absolute."},
      {"./export.json", "Export path must be absolute."},
      {"/", "Export needs a parent directory."},
      {"//", "Export needs a parent directory."},
      {"/export.json", "A filesystem root cannot be a watched folder or destination."},
      {dir_.path() + "/\xFF/export.json", "Invalid export folder."},
      {at("link/export.json"), "Not a regular directory (links are not allowed): " + at("link")},
      {at("file/export.json"), "Not a regular directory (links are not allowed): " + at("file")},
      {at("absent/export.json"), "Folder is unavailable: " + at("absent") + ": No such file or directory (os error 2)"},
      {at("real/../export.json"),
       "Choose an absolute folder path without '.' or '..': " + at("real/..")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(write_rule_bundle_file(sample_config(), c.target)), c.expected) << c.target;
  }
  EXPECT_TRUE(temporary_names(at("real")).empty());
  // Even when refused at "real/..", nothing was created inside real.
  EXPECT_TRUE(std::filesystem::is_empty(at("real")));
}

TEST_F(RuleBundleFileTest, ExportThatCouldNotBeImportedIsRefused) {
  Config config = sample_config();
  // 500 rules of 20 long name conditions each: far more than 2 MiB of text.
  for (int i = 0; i < 500; ++i) {
    Rule rule = sample_rule(kRuleId, kFolderId, "/data/archive");
    // Each rule gets 20 conditions of 512 bytes of value, so 500 × 20 × 512 = 5,120,000 bytes of
    // values alone. That is well past the 2,097,152-byte limit.
    rule.conditions.assign(20, Condition{Condition::Name{TextOperator::contains, std::string(512, 'x'), false}});
    config.rules.push_back(std::move(rule));
  }
  // An export too big to be imported again is refused with the same size message the reader uses.
  EXPECT_EQ(outcome(write_rule_bundle_file(config, at("big.json"))), "Rule exports must be at most 2 MiB.");
  // The size is judged before any file is created, so the folder stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(RuleBundleFileTest, ExportFailuresLeaveNothingBehind) {
  struct Case {
    std::function<bool(const testing::CallInfo&)> call;
    int errnum;
    std::string expected;
  };
  // Each case fails one step of the export with the given errno: creating the temporary file,
  // writing, fchmod, flushing the file, and the renameat2 that gives the file its name. Only the
  // renaming step carries the not-saved prefix.
  const std::vector<Case> cases = {
      {testing::creates_temporary_file, EACCES, "Permission denied (os error 13)"},
      {[](const testing::CallInfo& c) { return c.call == testing::Call::write; }, ENOSPC,
       "No space left on device (os error 28)"},
      {[](const testing::CallInfo& c) { return c.call == testing::Call::fchmod; }, EPERM,
       "Operation not permitted (os error 1)"},
      {testing::flushes_file, EIO, "Input/output error (os error 5)"},
      {[](const testing::CallInfo& c) { return c.call == testing::Call::renameat2; }, EIO,
       std::string(kNotSaved) + ": Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    {
      // The hook returns an errno to inject into a matching call, or 0 to let the call run.
      testing::ScopedCallHook faults([&](const testing::CallInfo& call) { return c.call(call) ? c.errnum : 0; });
      EXPECT_EQ(outcome(write_rule_bundle_file(sample_config(), at("export.json"))), c.expected);
    }
    // Whichever step fails, the temporary file is removed and no target appears.
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path())) << c.expected;
  }
  // Once the file stands complete under its name, a failed flush of the
  // folder entry does not turn the export into a failure.
  {
    // Only the flush of the folder entry fails. It comes after the file has its final name.
    testing::ScopedCallHook faults([](const testing::CallInfo& call) { return testing::flushes_folder(call) ? EIO : 0; });
    EXPECT_EQ(outcome(write_rule_bundle_file(sample_config(), at("landed.json"))), "ok");
  }
  // The file that landed is complete and reads back.
  EXPECT_EQ(outcome(read_rule_bundle(at("landed.json"))), "ok");
  std::filesystem::remove(at("landed.json"));
  // Taken temporary names are skipped.
  int taken = 0;
  {
    // Because of &&, taken only counts temporary-file creations. Attempts 1 to 3 see 0, 1 and 2,
    // which are below 3, and get EEXIST. Attempt 4 sees 3, gets 0 and still increments.
    testing::ScopedCallHook faults(
        [&](const testing::CallInfo& call) { return testing::creates_temporary_file(call) && taken++ < 3 ? EEXIST : 0; });
    EXPECT_EQ(outcome(write_rule_bundle_file(sample_config(), at("export.json"))), "ok");
  }
  // Four creations, three refused, so the export moved on to another temporary name after each
  // EEXIST.
  EXPECT_EQ(taken, 4);
  // A file system without the refusing rename still never replaces.
  testing::write_file(at("old.json"), "old");
  {
    // EINVAL from renameat2 takes the export down its other way of naming the file.
    testing::ScopedCallHook faults(
        [](const testing::CallInfo& call) { return call.call == testing::Call::renameat2 ? EINVAL : 0; });
    // That other way still refuses an existing target with EEXIST and leaves it untouched.
    EXPECT_EQ(outcome(write_rule_bundle_file(sample_config(), at("old.json"))),
              std::string(kNotSaved) + ": File exists (os error 17)");
    // A new name still succeeds when renameat2 keeps failing with EINVAL.
    EXPECT_EQ(outcome(write_rule_bundle_file(sample_config(), at("new.json"))), "ok");
  }
  EXPECT_EQ(testing::read_file(at("old.json")), "old");
  EXPECT_TRUE(testing::read_file(at("new.json"))->starts_with("{\n"));
  EXPECT_TRUE(temporary_names(dir_.path()).empty());
}

// Merging bundles into a configuration, on real folders.
class RuleBundleMergeTest : public ::testing::Test {
 protected:
  // Merging resolves paths on disk, so the folders must exist. via is a directory link to real,
  // used for the link cases.
  void SetUp() override {
    for (const char* name : {"inbox", "photos", "photos/sub", "archive", "real"}) {
      std::filesystem::create_directory(dir_ / name);
    }
    std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "via");
    // The stored folder is not recursive, which the recursion-mismatch refusal relies on.
    stored_.folders = {Folder{kFolderId, "Inbox", dir_ / "inbox", false}};
    stored_.rules = {sample_rule(kRuleId, kFolderId, dir_ / "archive", /*enabled=*/true)};
    stored_.paused = true;
    // paused and theme are set so that the tests can see merging keeps them as stored.
    stored_.theme = ThemePreference::system;
  }

  RuleBundle bundle_of(std::vector<Folder> folders, std::vector<Rule> rules) const {
    // Starting from an empty configuration gives the valid format tag and schema. Only the lists
    // are replaced.
    RuleBundle bundle = build_rule_bundle_at(Config{}, 0, 0);
    bundle.folders = std::move(folders);
    bundle.rules = std::move(rules);
    return bundle;
  }

  std::string at(const std::string& name) const { return dir_ / name; }

  testing::TempFolder dir_;
  Config stored_;
};

// Bundle ids differ from the stored ones, so the tests can see whether merging kept an id or made
// a new one.
constexpr const char* kBundleFolderA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kBundleFolderB = "aaaaaaaa-0000-4000-8000-000000000002";
constexpr const char* kBundleRule1 = "bbbbbbbb-0000-4000-8000-000000000001";
constexpr const char* kBundleRule2 = "bbbbbbbb-0000-4000-8000-000000000002";

TEST_F(RuleBundleMergeTest, MergeAddsFoldersAndDisabledRulesWithNewIds) {
  RuleBundle bundle = bundle_of({Folder{kBundleFolderA, "Photos", at("photos"), true},
                                 Folder{kBundleFolderB, "Later", at("not-yet/there"), false}},
                                {sample_rule(kBundleRule1, kBundleFolderA, at("archive")),
                                 sample_rule(kBundleRule2, kBundleFolderB, at("archive"))});
  // The bundle passes the path-aware check even though one of its folders does not exist yet.
  ASSERT_EQ(outcome(check_bundle_format(bundle, true)), "ok");
  // Without replace, stored folders and rules come first, unchanged. Bundle entries are appended
  // in bundle order.
  Result<Config> merged = merge_rule_bundle(stored_, bundle, /*replace=*/false);
  ASSERT_TRUE(merged.ok()) << merged.error().full_text();

  ASSERT_EQ(merged->folders.size(), 3u);
  // The stored folder is kept exactly, recursion and id included.
  EXPECT_TRUE(folder_eq(merged->folders[0], stored_.folders[0]));
  const Folder& photos = merged->folders[1];
  const Folder& later = merged->folders[2];
  EXPECT_EQ(photos.name, "Photos");
  EXPECT_EQ(photos.path, at("photos"));
  EXPECT_TRUE(photos.recursive);
  // A folder missing on disk is neither refused nor canonicalised. Its path is stored as the
  // bundle wrote it.
  EXPECT_EQ(later.path, at("not-yet/there"));  // missing: kept as written
  // The set starts with every id already in use. Each new id must be inserted as unseen, so it
  // collides with neither stored nor bundle ids.
  std::set<std::string> ids = {kFolderId, kBundleFolderA, kBundleFolderB, kRuleId, kBundleRule1, kBundleRule2};
  for (const Folder* folder : {&photos, &later}) {
    EXPECT_EQ(folder->id.size(), 36u);
    EXPECT_EQ(folder->id[14], '4');
    EXPECT_TRUE(parse_uuid(folder->id).ok());
    // insert reports false in .second for a value already present. That would mean a reused id.
    EXPECT_TRUE(ids.insert(folder->id).second) << folder->id;
  }

  ASSERT_EQ(merged->rules.size(), 3u);
  // Only imported rules are turned off. The stored rule stays enabled.
  EXPECT_TRUE(rule_eq(merged->rules[0], stored_.rules[0]));  // kept, still enabled
  EXPECT_TRUE(merged->rules[0].enabled);
  const Folder* owners[] = {&photos, &later};
  for (std::size_t i = 1; i < 3; ++i) {
    const Rule& rule = merged->rules[i];
    // Every imported rule arrives disabled and points at the new id of the folder it had in the
    // bundle.
    EXPECT_FALSE(rule.enabled);
    EXPECT_EQ(rule.folder_id, owners[i - 1]->id);
    EXPECT_TRUE(ids.insert(rule.id).second) << rule.id;
    // Apart from id, folder id and enabled, the imported rule must equal the bundle rule field by
    // field.
    Rule expected = bundle.rules[i - 1];
    expected.id = rule.id;
    expected.folder_id = rule.folder_id;
    expected.enabled = false;
    EXPECT_TRUE(rule_eq(rule, expected));
  }
  // A merge never changes the paused flag or the theme.
  EXPECT_TRUE(merged->paused);
  EXPECT_EQ(merged->theme, ThemePreference::system);
}

TEST_F(RuleBundleMergeTest, FolderAtAnExistingLocationIsReused) {
  // Written differently (repeated and trailing slashes) but the same folder.
  std::string written = dir_.path() + "//inbox/";
  // Recursion is false here, which matches the stored folder. With true the merge would be refused
  // instead.
  RuleBundle bundle = bundle_of({Folder{kBundleFolderA, "Other name", written, false}},
                                {sample_rule(kBundleRule1, kBundleFolderA, at("archive"))});
  Result<Config> merged = merge_rule_bundle(stored_, bundle, false);
  ASSERT_TRUE(merged.ok()) << merged.error().full_text();
  ASSERT_EQ(merged->folders.size(), 1u);
  // The stored folder wins: its name and id stay, and the bundle's name "Other name" is dropped.
  EXPECT_TRUE(folder_eq(merged->folders[0], stored_.folders[0]));
  ASSERT_EQ(merged->rules.size(), 2u);
  // The imported rule is re-pointed at the stored folder's id.
  EXPECT_EQ(merged->rules[1].folder_id, kFolderId);

  // Reached through a link in the parent chain: the canonical paths agree.
  Config with_real = stored_;
  // The stored folder sits under real and is created on disk before the merge.
  with_real.folders.push_back(Folder{"cccccccc-0000-4000-8000-000000000001", "Real", at("real/x"), false});
  std::filesystem::create_directory(at("real/x"));
  // Only a link in the parent chain (via) is used here. The folder x itself is a real directory,
  // so it is allowed.
  RuleBundle through_link = bundle_of({Folder{kBundleFolderA, "Via", at("via/x"), false}},
                                      {sample_rule(kBundleRule1, kBundleFolderA, at("archive"))});
  merged = merge_rule_bundle(with_real, through_link, false);
  ASSERT_TRUE(merged.ok()) << merged.error().full_text();
  EXPECT_EQ(merged->folders.size(), 2u);
  // Comparing canonical paths maps via/x onto the stored real/x folder, so no new folder is added.
  EXPECT_EQ(merged->rules.back().folder_id, "cccccccc-0000-4000-8000-000000000001");

  // Two bundle folders at one place map to the same new folder.
  RuleBundle pair = bundle_of({Folder{kBundleFolderA, "One", at("photos"), true},
                               Folder{kBundleFolderB, "Two", at("photos") + "/", true}},
                              {sample_rule(kBundleRule1, kBundleFolderB, at("archive"))});
  merged = merge_rule_bundle(stored_, pair, false);
  ASSERT_TRUE(merged.ok()) << merged.error().full_text();
  // The trailing slash makes no difference. Both bundle folders become one new folder.
  ASSERT_EQ(merged->folders.size(), 2u);
  // The first bundle folder at a location gives the new folder its name.
  EXPECT_EQ(merged->folders[1].name, "One");
  EXPECT_EQ(merged->rules.back().folder_id, merged->folders[1].id);
}

TEST_F(RuleBundleMergeTest, Refusals) {
  struct Case {
    std::string what;
    RuleBundle bundle;
    bool replace;
    std::string expected;
  };
  // Each case expects one exact message. A bundle folder at a stored location with different
  // recursion is refused, unless replace drops the stored folders first. A rule naming a folder id
  // missing from the bundle makes the mapping incomplete. A folder under a watched one overlaps,
  // even though inbox/sub is not on disk. A destination that is a watched folder is refused. A
  // bundle folder that is itself a link is refused.
  const std::vector<Case> cases = {
      {"same place, other recursion",
       bundle_of({Folder{kBundleFolderA, "Mine", at("inbox"), true}}, {}), false,
       "Folder 'Inbox' is already watched with different recursion settings."},
      {"same place, other recursion, after replace: fine",
       bundle_of({Folder{kBundleFolderA, "Mine", at("inbox"), true}}, {}), true, "ok"},
      {"rule of an unknown folder",
       bundle_of({Folder{kBundleFolderA, "Photos", at("photos"), false}},
                 {sample_rule(kBundleRule1, kBundleFolderB, at("archive"))}),
       false, "Import folder mapping is incomplete."},
      {"folder inside a watched one",
       bundle_of({Folder{kBundleFolderA, "Sub", at("inbox/sub"), false}}, {}), false,
       "Watched folders must not overlap: " + at("inbox/sub")},
      {"destination is a watched folder of the configuration",
       bundle_of({Folder{kBundleFolderA, "Photos", at("photos"), false}},
                 {sample_rule(kBundleRule1, kBundleFolderA, at("inbox"))}),
       false, "Move/copy destinations cannot be watched folders or recursively watched subfolders."},
      {"bundle folder is a link",
       bundle_of({Folder{kBundleFolderA, "Via", at("via"), false}}, {}), false,
       "Not a regular directory (links are not allowed): " + at("via")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(merge_rule_bundle(stored_, c.bundle, c.replace)), c.expected) << c.what;
  }
  // An existing folder that no longer resolves is reported while searching.
  Config broken = stored_;
  // An extra stored folder at archive, which is then turned into a link.
  broken.folders.push_back(Folder{"cccccccc-0000-4000-8000-000000000001", "Gone", at("archive"), false});
  std::filesystem::remove(at("archive"));
  // The stored folder's path now names a link, not a directory.
  std::filesystem::create_directory_symlink(at("real"), at("archive"));
  // Searching the stored folders reports the stored link, even though the bundle's own folder is
  // valid.
  EXPECT_EQ(outcome(merge_rule_bundle(broken, bundle_of({Folder{kBundleFolderA, "P", at("photos"), false}}, {}), false)),
            "Not a regular directory (links are not allowed): " + at("archive"));
}

TEST_F(RuleBundleMergeTest, ReplaceKeepsOnlyTheBundle) {
  RuleBundle bundle = bundle_of({Folder{kBundleFolderA, "Photos", at("photos"), false}},
                                {sample_rule(kBundleRule1, kBundleFolderA, at("archive"))});
  // Replace drops all stored folders and rules and keeps only the bundle's, with fresh ids.
  Result<Config> replaced = merge_rule_bundle(stored_, bundle, /*replace=*/true);
  ASSERT_TRUE(replaced.ok()) << replaced.error().full_text();
  ASSERT_EQ(replaced->folders.size(), 1u);
  EXPECT_EQ(replaced->folders[0].path, at("photos"));
  ASSERT_EQ(replaced->rules.size(), 1u);
  EXPECT_EQ(replaced->rules[0].folder_id, replaced->folders[0].id);
  // Rule ids are regenerated on replace too.
  EXPECT_NE(replaced->rules[0].id, kBundleRule1);
  EXPECT_TRUE(replaced->paused);
  EXPECT_EQ(replaced->theme, ThemePreference::system);

  RuleBundle empty = bundle_of({}, {});
  // Replacing with an empty bundle empties both lists but keeps paused and theme.
  Result<Config> emptied = merge_rule_bundle(stored_, empty, true);
  ASSERT_TRUE(emptied.ok());
  EXPECT_TRUE(emptied->folders.empty());
  EXPECT_TRUE(emptied->rules.empty());
  EXPECT_TRUE(emptied->paused);
  EXPECT_EQ(emptied->theme, ThemePreference::system);

  // Merging an empty bundle without replace gives back the stored configuration unchanged.
  Result<Config> unchanged = merge_rule_bundle(stored_, empty, false);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_TRUE(config_eq(*unchanged, stored_));
}

}  // namespace
}  // namespace tf
