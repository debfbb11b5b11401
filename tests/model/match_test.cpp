// Condition matching (each operator, letter case with non-ASCII text,
// extension lists, strict size and age boundaries, all/any evaluation,
// expression failures), the rule revision (its exact text and digest, and
// what does and does not change it) and the enabled rules of one folder.
#include "model/match.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tf {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

// 2024-06-01T00:00:00Z, plus a sub-second part that must be ignored.
constexpr std::int64_t kNowSeconds = 1717200000;
// The 999 ms past the whole second let the age cases show that only whole seconds of the current
// time count.
const system_clock::time_point kNow =
    system_clock::time_point(seconds(kNowSeconds)) + std::chrono::milliseconds(999);

// Each helper wraps one condition variant in a Condition, so the tables below can hold mixed
// kinds.
Condition name_condition(TextOperator op, std::string value, bool case_sensitive) {
  return Condition{NameCondition{op, std::move(value), case_sensitive}};
}
Condition extension_condition(std::string value) { return Condition{ExtensionCondition{std::move(value)}}; }
Condition size_condition(NumberOperator op, std::uint64_t value) { return Condition{SizeCondition{op, value}}; }
Condition age_condition(NumberOperator op, double value) { return Condition{ModifiedAgeCondition{op, value}}; }

// By default the file is empty and was modified exactly at kNowSeconds, so its age is zero unless
// a case overrides it.
Fingerprint fingerprint(std::uint64_t length = 0, std::int64_t modified_seconds = kNowSeconds,
                        std::uint32_t modified_nanos = 0) {
  return Fingerprint{length, modified_seconds, modified_nanos, "1:2"};
}

// Compiles one condition under `all` and matches it; errors become their text.
std::string match_one(const Condition& condition, std::string_view path, const Fingerprint& print = fingerprint(),
                      system_clock::time_point now = kNow) {
  Rule rule;
  rule.conditions = {condition};
  Result<CompiledConditions> compiled = compile_conditions(rule);
  // The "compile: " prefix keeps a compile failure apart from an error raised while matching,
  // since both end up as plain strings.
  if (!compiled.ok()) return "compile: " + compiled.error().full_text();
  Result<bool> matched = matches_conditions(*compiled, path, print, now);
  if (!matched.ok()) return matched.error().full_text();
  return *matched ? "true" : "false";
}

struct MatchCase {
  Condition condition;
  std::string path;
  std::string expected;
};

// The case index and path are printed because a Condition itself cannot be streamed into the
// failure message.
void check_table(const std::vector<MatchCase>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(match_one(cases[i].condition, cases[i].path), cases[i].expected)
        << "case " << i << ", path " << cases[i].path;
  }
}

// Only the last path component takes part, extension included. Case-insensitive comparison lowers
// both the condition value and the name before comparing, so "REP" starts "report.pdf" while
// "port" does not.
TEST(MatchTextOperators, EachOperatorWithAndWithoutCase) {
  using enum TextOperator;
  check_table({
      {name_condition(is, "Report.PDF", false), "/in/report.pdf", "true"},
      {name_condition(is, "Report.PDF", true), "/in/report.pdf", "false"},
      {name_condition(is, "report.pdf", true), "/in/report.pdf", "true"},
      {name_condition(is, "report", false), "/in/report.pdf", "false"},  // the whole name, extension included
      {name_condition(is, "in", false), "/in/report.pdf", "false"},      // the folder takes no part
      {name_condition(contains, "PORT", false), "/in/report.pdf", "true"},
      {name_condition(contains, "PORT", true), "/in/report.pdf", "false"},
      {name_condition(contains, "t.p", true), "/in/report.pdf", "true"},
      {name_condition(contains, "x", false), "/in/report.pdf", "false"},
      {name_condition(starts_with, "REP", false), "/in/report.pdf", "true"},
      {name_condition(starts_with, "REP", true), "/in/report.pdf", "false"},
      {name_condition(starts_with, "port", false), "/in/report.pdf", "false"},
      {name_condition(starts_with, "report.pdf.bak", false), "/in/report.pdf", "false"},
      {name_condition(ends_with, ".PDF", false), "/in/report.pdf", "true"},
      {name_condition(ends_with, ".PDF", true), "/in/report.pdf", "false"},
      {name_condition(ends_with, "report", false), "/in/report.pdf", "false"},
      {name_condition(ends_with, "a-report.pdf", false), "/in/report.pdf", "false"},
      // A trailing slash does not hide the last component.
      {name_condition(is, "report.pdf", true), "/in/report.pdf/", "true"},
  });
}

TEST(MatchTextOperators, NonAsciiCaseUsesFullLowerCaseMapping) {
  using enum TextOperator;
  check_table({
      // Capital I with dot above lower-cases to "i" + U+0307 on both sides.
      {name_condition(contains, "\u0130", false), "/in/\u0130stanbul.txt", "true"},
      {name_condition(contains, "\u0130", false), "/in/istanbul.txt", "false"},
      {name_condition(contains, "i\u0307", false), "/in/\u0130STANBUL.txt", "true"},
      {name_condition(contains, "i\u0307", true), "/in/\u0130STANBUL.txt", "false"},
      {name_condition(is, "\u00c9T\u00c9.TXT", false), "/in/\u00e9t\u00e9.txt", "true"},
      {name_condition(is, "\u00c9T\u00c9.TXT", true), "/in/\u00e9t\u00e9.txt", "false"},
      {name_condition(starts_with, "\u00c4RGER", false), "/in/\u00e4rger.md", "true"},
      // Lower-casing is not case folding: "ß" stays "ß", "SS" becomes "ss".
      {name_condition(is, "STRASSE", false), "/in/stra\u00dfe", "false"},
      {name_condition(is, "STRA\u00dfE", false), "/in/stra\u00dfe", "true"},
  });
}

// The expression is searched anywhere in the name, so "\d{4}" needs four digits in a row
// somewhere, while '^' and '$' bind to the start and end of the name alone.
TEST(MatchExpressions, UnanchoredSearchAndCaseMode) {
  using enum TextOperator;
  check_table({
      {name_condition(matches, "\\d{4}", false), "/in/invoice-2024.pdf", "true"},
      {name_condition(matches, "\\d{4}", false), "/in/invoice-24.pdf", "false"},
      {name_condition(matches, "^IMG", false), "/in/img_001.jpg", "true"},
      {name_condition(matches, "^IMG", true), "/in/img_001.jpg", "false"},
      {name_condition(matches, "^img", true), "/in/img_001.jpg", "true"},
      {name_condition(matches, "jpg$", false), "/in/img_001.JPG", "true"},
      {name_condition(matches, "^001", false), "/in/img_001.jpg", "false"},
      // The expression sees the name only, never the folders.
      {name_condition(matches, "^in/", false), "/in/img_001.jpg", "false"},
      // The case-insensitive mode covers non-ASCII letters.
      {name_condition(matches, "^\u00e9t\u00e9", false), "/in/\u00c9T\u00c9.txt", "true"},
      {name_condition(matches, "^\u00e9t\u00e9", true), "/in/\u00c9T\u00c9.txt", "false"},
  });
}

// The error message is the expression engine's own text, with no causes attached, in both case
// modes. "a{1001}" exceeds RE2's repetition limit of 1000. "\pL{1000}" stays within that limit but
// needs more than the 1 MiB given to the compiled program.
TEST(MatchExpressions, CompileFailuresGiveTheEngineTextWithoutCause) {
  struct Case {
    std::string pattern;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"(", "missing ): ("},
      {"a{1001}", "invalid repetition size: {1001}"},
      // Within the repetition limits but above the 1 MiB compiled-size limit.
      {"\\pL{1000}", "pattern too large - compile failed"},
  };
  for (const Case& c : cases) {
    for (bool case_sensitive : {false, true}) {
      Result<CompiledCondition> compiled =
          compile_condition(name_condition(TextOperator::matches, c.pattern, case_sensitive));
      ASSERT_FALSE(compiled.ok()) << c.pattern;
      EXPECT_EQ(compiled.error().message, c.message);
      EXPECT_TRUE(compiled.error().causes.empty());
    }
  }
  // The same text is harmless under another operator.
  EXPECT_EQ(match_one(name_condition(TextOperator::contains, "(", false), "/in/a(b"), "true");
  // A smaller expression of the same shape fits the limit.
  EXPECT_EQ(match_one(name_condition(TextOperator::matches, "\\pL{10}", false), "/in/abcdefghij"), "true");
}

// The compiled form keeps an equal copy of the condition. Only a matches condition gets an RE2
// object, with the pattern unchanged, case sensitivity taken from the flag, and max_mem of 1 << 20
// = 1048576 bytes. Every other kind gets a null expression, even when its text would not compile
// as a pattern.
TEST(MatchExpressions, CompilingKeepsTheConditionAndBuildsOnlyForMatches) {
  const Condition matches = name_condition(TextOperator::matches, "^a", true);
  Result<CompiledCondition> compiled = compile_condition(matches);
  ASSERT_TRUE(compiled.ok());
  EXPECT_TRUE(condition_eq(compiled->condition, matches));
  ASSERT_NE(compiled->expression, nullptr);
  EXPECT_EQ(compiled->expression->pattern(), "^a");
  EXPECT_TRUE(compiled->expression->options().case_sensitive());
  EXPECT_EQ(compiled->expression->options().max_mem(), 1 << 20);

  for (const Condition& other : {name_condition(TextOperator::contains, "(", false), extension_condition("pdf"),
                                 size_condition(NumberOperator::less_than, 1)}) {
    Result<CompiledCondition> plain = compile_condition(other);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->expression, nullptr);
    EXPECT_TRUE(condition_eq(plain->condition, other));
  }
}

// A matches condition whose expression pointer is null gives an error when matched rather than
// being skipped or treated as false.
TEST(MatchExpressions, MissingExpressionIsAnError) {
  CompiledConditions compiled;
  compiled.conditions.push_back(CompiledCondition{name_condition(TextOperator::matches, "a", false), nullptr});
  Result<bool> matched = matches_conditions(compiled, "/in/a", fingerprint(), kNow);
  ASSERT_FALSE(matched.ok());
  EXPECT_EQ(matched.error().full_text(), "Missing compiled filename expression.");
}

// The list is split at commas. Each entry is trimmed of Unicode white space, stripped of leading
// dots and lowered, and then must equal the end of the name after a dot. "tar" therefore misses
// "archive.tar.gz", "pdf" misses a name that is just "pdf", and the name ".pdf" counts because it
// ends with ".pdf".
TEST(MatchExtensions, ListsAreCaseInsensitiveSuffixes) {
  check_table({
      {extension_condition("pdf, JPG"), "/in/scan.PDF", "true"},
      {extension_condition("pdf, JPG"), "/in/photo.jpg", "true"},
      {extension_condition("pdf, JPG"), "/in/photo.jpeg", "false"},
      {extension_condition(".tar.gz"), "/in/backup.TAR.GZ", "true"},
      {extension_condition("gz"), "/in/archive.tar.gz", "true"},
      {extension_condition("tar.gz"), "/in/archive.tar.gz", "true"},
      {extension_condition("tar"), "/in/archive.tar.gz", "false"},
      {extension_condition("pdf"), "/in/pdf", "false"},
      {extension_condition("pdf"), "/in/.pdf", "true"},
      {extension_condition("pdf"), "/in/reportpdf", "false"},
      {extension_condition("doc, ..Pdf ,\ttxt"), "/in/a.pdf", "true"},      // trimmed, dots stripped, lowered
      {extension_condition("doc,\u00a0md\u3000"), "/in/notes.MD", "true"},  // Unicode white space trimmed
      {extension_condition("\u00c9T\u00c9"), "/in/summer.\u00e9t\u00e9", "true"},
      {extension_condition("doc,odt"), "/in/a.pdf", "false"},
  });
}

// Both operators are strict, so a size equal to the limit never matches and "less than 0" never
// holds. The cases at the u64 maximum show the comparison does not wrap.
TEST(MatchNumbers, SizeBoundariesAreStrict) {
  using enum NumberOperator;
  struct Case {
    NumberOperator op;
    std::uint64_t limit;
    std::uint64_t length;
    bool expected;
  };
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {greater_than, 1048576, 1048576, false}, {greater_than, 1048576, 1048577, true},
      {less_than, 1, 0, true},                 {less_than, 1, 1, false},
      {less_than, 0, 0, false},                {greater_than, kMax - 1, kMax, true},
      {greater_than, kMax, kMax, false},       {less_than, kMax, kMax - 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_one(size_condition(c.op, c.limit), "/in/f", fingerprint(c.length)), c.expected ? "true" : "false")
        << c.limit << " vs " << c.length;
  }
}

// The age is the current whole second minus the modification second, and the boundary sits at
// exactly days × 86400 seconds. For 30 days that is 2592000 s: an age of exactly that fails
// greater_than, and one second more passes. For 0.5 days the boundary is 43200 s.
TEST(MatchNumbers, AgeBoundariesAreStrictInWholeSeconds) {
  using enum NumberOperator;
  constexpr std::int64_t kDay = 86400;
  struct Case {
    NumberOperator op;
    double days;
    std::int64_t modified_seconds;
    std::uint32_t modified_nanos;
    bool expected;
  };
  const Case cases[] = {
      {greater_than, 30, kNowSeconds - 30 * kDay, 0, false},
      {greater_than, 30, kNowSeconds - 30 * kDay - 1, 0, true},
      // Nanoseconds of the file and of the current time take no part.
      {greater_than, 30, kNowSeconds - 30 * kDay, 999999999, false},
      {less_than, 30, kNowSeconds - 30 * kDay, 0, false},
      {less_than, 30, kNowSeconds - 30 * kDay + 1, 0, true},
      {greater_than, 0.5, kNowSeconds - kDay / 2, 0, false},
      {greater_than, 0.5, kNowSeconds - kDay / 2 - 1, 0, true},
      {greater_than, 0, kNowSeconds, 0, false},
      {less_than, 0, kNowSeconds, 0, false},
      // A modification in the future gives a negative age.
      {less_than, 0.5, kNowSeconds + 10 * kDay, 0, true},
      {less_than, 0, kNowSeconds + 1, 0, true},
      {greater_than, 0, kNowSeconds + 1, 0, false},
      {greater_than, -1, kNowSeconds + kDay, 0, false},
      {greater_than, -1, kNowSeconds + kDay - 1, 0, true},
      // Comparisons with NaN never hold.
      {greater_than, std::nan(""), 0, 0, false},
      {less_than, std::nan(""), 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_one(age_condition(c.op, c.days), "/in/f", fingerprint(0, c.modified_seconds, c.modified_nanos)),
              c.expected ? "true" : "false")
        << c.days << " days, modified " << c.modified_seconds;
  }
}

// Extreme modification times saturate the age instead of overflowing.
TEST(MatchNumbers, ExtremeModificationTimesSaturate) {
  using enum NumberOperator;
  // With modification at kMin, the age saturates at kMax seconds. That exceeds 1e13 days (8.64e17
  // s), but it is not below `oldest`, which is kMax expressed in days. With modification at kMax,
  // the age goes deeply negative, below -1e13 days.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const double oldest = static_cast<double>(kMax) / 86400.0;
  EXPECT_EQ(match_one(age_condition(greater_than, 1e13), "/in/f", fingerprint(0, kMin)), "true");
  EXPECT_EQ(match_one(age_condition(less_than, oldest), "/in/f", fingerprint(0, kMin)), "false");
  EXPECT_EQ(match_one(age_condition(less_than, -1e13), "/in/f", fingerprint(0, kMax)), "true");

  // Before the epoch: -2 s minus the largest time saturates at the minimum.
  const system_clock::time_point before_epoch = system_clock::time_point(seconds(-2));
  // With the current time at -2 s, -2 - kMax would be kMin - 1. It saturates at kMin, which is not
  // greater than `youngest`, kMin expressed in days, but is still below -1e13 days.
  const double youngest = static_cast<double>(kMin) / 86400.0;
  EXPECT_EQ(match_one(age_condition(greater_than, youngest), "/in/f", fingerprint(0, kMax), before_epoch), "false");
  EXPECT_EQ(match_one(age_condition(less_than, -1e13), "/in/f", fingerprint(0, kMax), before_epoch), "true");
}

// Every listed path fails with the same error whatever the condition: empty or root paths, "." and
// "..", and names that are not valid UTF-8. A path with no folder at all is accepted.
TEST(MatchFileNames, PathsWithoutAUsableNameFail) {
  const Condition any_size = size_condition(NumberOperator::less_than, 1);
  for (std::string_view path : {"", "/", "//", "/in/..", "/in/.", "/in/bad\xff.pdf", "/in/\xc3\x28"}) {
    EXPECT_EQ(match_one(any_size, path), "Invalid filename.") << path;
  }
  // Only the name must be valid text; folders above it may hold any bytes.
  EXPECT_EQ(match_one(any_size, "/in\xff/ok.pdf"), "true");
  EXPECT_EQ(match_one(any_size, "ok.pdf"), "true");

  // The name is checked even when no condition would look at it.
  Rule rule;
  rule.match_mode = MatchMode::all;
  Result<CompiledConditions> compiled = compile_conditions(rule);
  ASSERT_TRUE(compiled.ok());
  Result<bool> matched = matches_conditions(*compiled, "/", fingerprint(), kNow);
  ASSERT_FALSE(matched.ok());
  EXPECT_EQ(matched.error().full_text(), "Invalid filename.");
  EXPECT_TRUE(matched.error().causes.empty());
}

// Under all, evaluation stops at the first false condition, and under any at the first true one.
// The broken condition therefore errors only when the outcome is still undecided. An empty list
// gives true under all and false under any.
TEST(MatchModes, AllAndAnyStopAtTheDecidingCondition) {
  const CompiledCondition holds{size_condition(NumberOperator::less_than, 1), nullptr};
  const CompiledCondition fails{size_condition(NumberOperator::greater_than, 0), nullptr};
  // Evaluating this one is an error, so it shows whether it was reached.
  const CompiledCondition broken{name_condition(TextOperator::matches, "x", false), nullptr};

  struct Case {
    MatchMode mode;
    std::vector<CompiledCondition> conditions;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {MatchMode::all, {}, "true"},
      {MatchMode::any, {}, "false"},
      {MatchMode::all, {holds, holds}, "true"},
      {MatchMode::all, {holds, fails}, "false"},
      {MatchMode::all, {fails, broken}, "false"},
      {MatchMode::all, {holds, broken}, "Missing compiled filename expression."},
      {MatchMode::any, {fails, fails}, "false"},
      {MatchMode::any, {fails, holds}, "true"},
      {MatchMode::any, {holds, broken}, "true"},
      {MatchMode::any, {fails, broken}, "Missing compiled filename expression."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const CompiledConditions compiled{cases[i].conditions, cases[i].mode};
    Result<bool> matched = matches_conditions(compiled, "/in/empty.txt", fingerprint(0), kNow);
    const std::string outcome = matched.ok() ? (*matched ? "true" : "false") : matched.error().full_text();
    EXPECT_EQ(outcome, cases[i].expected) << "case " << i;
  }
}

// The compiled list keeps the rule's mode and the order of its conditions. Compilation stops at
// the first pattern that fails, so the error reports "(" and not the later "a{1001}".
TEST(MatchModes, CompileConditionsKeepsOrderAndModeAndStopsAtFirstFailure) {
  Rule rule;
  rule.match_mode = MatchMode::any;
  rule.conditions = {extension_condition("pdf"), name_condition(TextOperator::matches, "^a", false),
                     size_condition(NumberOperator::less_than, 5)};
  Result<CompiledConditions> compiled = compile_conditions(rule);
  ASSERT_TRUE(compiled.ok());
  EXPECT_EQ(compiled->match_mode, MatchMode::any);
  ASSERT_EQ(compiled->conditions.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(condition_eq(compiled->conditions[i].condition, rule.conditions[i]));
  EXPECT_NE(compiled->conditions[1].expression, nullptr);

  rule.conditions = {name_condition(TextOperator::matches, "(", false),
                     name_condition(TextOperator::matches, "a{1001}", false)};
  Result<CompiledConditions> failed = compile_conditions(rule);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_text(), "missing ): (");
}

// ---- Rule revision ------------------------------------------------------------

Folder windows_inbox() { return Folder{"f-1", "Inbox", "C:\\Inbox", false}; }

// The rule uses one extension condition and one move action; the revision tests below change it
// one field at a time.
Rule pdf_archive_rule() {
  Rule rule;
  rule.id = "r-1";
  rule.folder_id = "f-1";
  rule.name = "Archive PDFs";
  rule.enabled = true;
  rule.match_mode = MatchMode::all;
  rule.conditions = {extension_condition("pdf")};
  rule.actions = {Action{MoveAction{"D:\\Archive"}}};
  rule.collision = CollisionPolicy::skip;
  return rule;
}

// The revision text is a compact JSON array: folder path, recursive flag, conditions, match mode,
// actions and collision policy. Backslashes in the paths are escaped.
constexpr const char* kPdfArchiveText =
    R"(["C:\\Inbox",false,[{"field":"extension","value":"pdf"}],"all",)"
    R"([{"kind":"move","destination":"D:\\Archive"}],"skip"])";
constexpr const char* kPdfArchiveRevision = "e337cbbc3b720c483d0d88d2b62acb0dda3ce78e7cf91328b1c326e277aeef4a";

// The 116-byte length pins the exact text, since any change in its form would also change the
// digest.
TEST(RuleRevision, FixedRuleTextAndDigest) {
  EXPECT_EQ(rule_revision_text(pdf_archive_rule(), windows_inbox()), kPdfArchiveText);
  EXPECT_EQ(std::string(kPdfArchiveText).size(), 116u);
  Result<std::string> revision = rule_revision(pdf_archive_rule(), windows_inbox());
  ASSERT_TRUE(revision.ok());
  EXPECT_EQ(*revision, kPdfArchiveRevision);
}

// Each variant writes its own fields. A name condition adds operator, value and caseSensitive; the
// age value is always written as a double ("30.0"), while size stays an integer. Trash carries
// only its kind. Non-ASCII text stays raw and inner quotes are escaped. Enum names are camel case,
// such as "keepBoth".
TEST(RuleRevision, EveryVariantEscapingAndNumberForm) {
  const Folder folder{"f", "Home", "/home/ana/Inbox", true};
  Rule rule;
  rule.match_mode = MatchMode::any;
  rule.conditions = {name_condition(TextOperator::contains, "\u00c9t\u00e9 \"q\"", false),
                     age_condition(NumberOperator::greater_than, 30), size_condition(NumberOperator::less_than, 1048576)};
  rule.actions = {Action{RenameAction{"{name:lower}{ext}"}}, Action{CopyAction{"/srv/backup"}}, Action{TrashAction{}}};
  rule.collision = CollisionPolicy::keep_both;
  const std::string expected_text =
      "[\"/home/ana/Inbox\",true,"
      "[{\"field\":\"name\",\"operator\":\"contains\",\"value\":\"\u00c9t\u00e9 \\\"q\\\"\",\"caseSensitive\":false},"
      "{\"field\":\"modifiedAge\",\"operator\":\"greaterThan\",\"value\":30.0},"
      "{\"field\":\"size\",\"operator\":\"lessThan\",\"value\":1048576}],\"any\","
      "[{\"kind\":\"rename\",\"template\":\"{name:lower}{ext}\"},{\"kind\":\"copy\",\"destination\":\"/srv/backup\"},"
      "{\"kind\":\"trash\"}],\"keepBoth\"]";
  EXPECT_EQ(rule_revision_text(rule, folder), expected_text);
  Result<std::string> revision = rule_revision(rule, folder);
  ASSERT_TRUE(revision.ok());
  EXPECT_EQ(*revision, "d6baeb7ff4a65fcd445d97b81ea52b8b285412c4a1d9a54480e9884c4c78f98d");
}

// Rule id, name, enabled flag and folder id, together with folder id and folder name, leave the
// digest unchanged. Only the folder path and flag and the rule's behaviour enter it.
TEST(RuleRevision, IdentityNameAndEnabledDoNotEnter) {
  Rule rule = pdf_archive_rule();
  rule.id = "another-id";
  rule.name = "Renamed";
  rule.enabled = false;
  rule.folder_id = "f-2";
  Folder folder = windows_inbox();
  folder.id = "f-2";
  folder.name = "Elsewhere";
  Result<std::string> revision = rule_revision(rule, folder);
  ASSERT_TRUE(revision.ok());
  EXPECT_EQ(*revision, kPdfArchiveRevision);
}

// Each change alters the digest, even where matching would not differ: a different letter case in
// the folder path, or "PDF" for an extension that matches case-insensitively. Every digest is 64
// characters long.
TEST(RuleRevision, EverythingThatActsOnFilesChangesIt) {
  struct Change {
    const char* what;
    void (*apply)(Rule&, Folder&);
  };
  const Change changes[] = {
      {"path letter case", [](Rule&, Folder& f) { f.path = "C:\\inbox"; }},
      {"recursive", [](Rule&, Folder& f) { f.recursive = true; }},
      {"condition value", [](Rule& r, Folder&) { r.conditions = {extension_condition("PDF")}; }},
      {"added condition",
       [](Rule& r, Folder&) { r.conditions.push_back(size_condition(NumberOperator::greater_than, 0)); }},
      {"match mode", [](Rule& r, Folder&) { r.match_mode = MatchMode::any; }},
      {"action destination", [](Rule& r, Folder&) { r.actions = {Action{MoveAction{"D:\\archive"}}}; }},
      {"action kind", [](Rule& r, Folder&) { r.actions = {Action{CopyAction{"D:\\Archive"}}}; }},
      {"collision", [](Rule& r, Folder&) { r.collision = CollisionPolicy::keep_both; }},
  };
  for (const Change& change : changes) {
    Rule rule = pdf_archive_rule();
    Folder folder = windows_inbox();
    change.apply(rule, folder);
    Result<std::string> revision = rule_revision(rule, folder);
    ASSERT_TRUE(revision.ok());
    EXPECT_NE(*revision, kPdfArchiveRevision) << change.what;
    EXPECT_EQ(revision->size(), 64u);
  }
}

// The integer 30 becomes the double 30.0 in the condition, so both rules write "30.0" and get one
// revision.
TEST(RuleRevision, AgeWrittenAsIntegerOrFractionGivesOneRevision) {
  Rule whole = pdf_archive_rule();
  whole.conditions = {age_condition(NumberOperator::greater_than, 30)};
  Rule fraction = pdf_archive_rule();
  fraction.conditions = {age_condition(NumberOperator::greater_than, 30.0)};
  EXPECT_NE(rule_revision_text(whole, windows_inbox()).find("\"value\":30.0}"), std::string::npos);
  EXPECT_EQ(rule_revision(whole, windows_inbox()).value(), rule_revision(fraction, windows_inbox()).value());
}

// ---- Enabled rules of one folder ----------------------------------------------

TEST(RulesForFolder, EnabledRulesOfTheFolderInConfigurationOrder) {
  // Rules are kept only when enabled and when folder_id equals the folder's id exactly, so "F-1"
  // and "f-1 " are excluded, and configuration order is preserved. Each ActiveRule points into
  // config.rules itself, as the address checks show, and carries its revision and compiled
  // conditions.
  Config config;
  config.folders = {windows_inbox(), Folder{"F-1", "Other", "C:\\Other", false}};
  auto rule = [](std::string id, std::string folder_id, bool enabled) {
    Rule r = pdf_archive_rule();
    r.id = std::move(id);
    r.folder_id = std::move(folder_id);
    r.enabled = enabled;
    return r;
  };
  config.rules = {rule("a", "f-1", true), rule("b", "f-1", false), rule("c", "F-1", true),
                  rule("d", "f-1 ", true), rule("e", "f-1", true)};
  config.rules[4].match_mode = MatchMode::any;

  Result<std::vector<ActiveRule>> active = rules_for_folder(config, config.folders[0]);
  ASSERT_TRUE(active.ok());
  ASSERT_EQ(active->size(), 2u);
  EXPECT_EQ((*active)[0].rule, &config.rules[0]);
  EXPECT_EQ((*active)[1].rule, &config.rules[4]);
  EXPECT_EQ((*active)[0].revision, kPdfArchiveRevision);
  EXPECT_EQ((*active)[1].revision, rule_revision(config.rules[4], config.folders[0]).value());
  EXPECT_EQ((*active)[1].compiled.match_mode, MatchMode::any);
  ASSERT_EQ((*active)[0].compiled.conditions.size(), 1u);

  Result<std::vector<ActiveRule>> other = rules_for_folder(config, config.folders[1]);
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other->size(), 1u);
  EXPECT_EQ((*other)[0].rule->id, "c");
}

// One enabled rule whose expression fails makes the whole result that error, the first failing
// rule's, instead of a shorter list. Disabled rules are never compiled, so disabling both broken
// rules leaves a list of one.
TEST(RulesForFolder, AnExpressionThatDoesNotBuildReplacesTheList) {
  Config config;
  config.folders = {windows_inbox()};
  config.rules = {pdf_archive_rule(), pdf_archive_rule(), pdf_archive_rule()};
  config.rules[1].conditions = {name_condition(TextOperator::matches, "(", true)};
  config.rules[2].conditions = {name_condition(TextOperator::matches, "a{1001}", true)};
  Result<std::vector<ActiveRule>> active = rules_for_folder(config, config.folders[0]);
  ASSERT_FALSE(active.ok());
  EXPECT_EQ(active.error().full_text(), "missing ): (");

  // Disabled, the broken rules are not compiled at all.
  config.rules[1].enabled = false;
  config.rules[2].enabled = false;
  Result<std::vector<ActiveRule>> remaining = rules_for_folder(config, config.folders[0]);
  ASSERT_TRUE(remaining.ok());
  EXPECT_EQ(remaining->size(), 1u);
}

}  // namespace
}  // namespace tf
