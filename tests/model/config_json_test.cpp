// Strict reading and compact writing of the configuration records: one
// table of (input, message) per reader, each input read both as JSON text and
// as a parsed value; the writers' exact bytes; round trips; equality; copies.
#include "model/config_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace tf {
namespace {

// Expected outcomes. kSame: the value source fails with the text message minus
// its position; kUnparsed: the input is no JSON value, so only text applies.
constexpr const char* kOk = "<ok>";
// Markers compared against outcome(). kOk is the string outcome() returns on success. The other
// two stand for results worked out by check_cases.
constexpr const char* kSame = "<same>";
// With kUnparsed, check_cases also asserts that json::parse rejects the input, so the marker
// cannot hide an input that parses.
constexpr const char* kUnparsed = "<unparsed>";

// One input with two expected outcomes. text_expected is from reading the text directly.
// value_expected is from reading the json::Value parsed from the same text, or one of the markers.
struct Case {
  std::string input;
  std::string text_expected;
  std::string value_expected;
};

template <typename T>
std::string outcome(const Result<T>& result) {
  return result.ok() ? std::string(kOk) : result.error().full_text();
}

std::string without_position(const std::string& message) {
  return std::regex_replace(message, std::regex(" at line [0-9]+ column [0-9]+$"), "");
}

// Runs every case through both sources of one reader family.
template <typename TextReader, typename ValueReader>
void check_cases(const std::vector<Case>& cases, TextReader read_text, ValueReader read_value) {
  // Each reader family is reached through two lambdas, one per source, so one table serves both.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_text(std::string_view(c.input))), c.text_expected) << "text: " << c.input;
    auto parsed = json::parse(c.input);
    // Inputs that do not parse have no value source to test, so only the text result is checked.
    if (c.value_expected == kUnparsed) {
      EXPECT_FALSE(parsed.ok()) << c.input;
      continue;
    }
    // ASSERT ends the whole run of cases here. A case that should parse but does not stops the
    // rest.
    ASSERT_TRUE(parsed.ok()) << c.input;
    // kSame derives the value-side expectation from the text message by stripping the position.
    std::string expected = c.value_expected == kSame ? without_position(c.text_expected) : c.value_expected;
    EXPECT_EQ(outcome(read_value(*parsed)), expected) << "value: " << c.input;
  }
}

// Where the text and value sources differ, the parsed value has already lost information.
// Duplicate keys reach the value reader as a single entry, so the value side reads them as ok.
TEST(ConfigReadTest, ConfigMessages) {
  // Columns are 1-based byte offsets in the line. The theme value starts at 67, where null and
  // ["dark"] fail with "expected value". In {"dark":null,"light":null} the second entry is refused
  // at the comma at 79. 4294967296 is one above the u32 range. 1e0 and -0 are read as floating
  // point, so they are refused as integers. Schema version 7 is accepted because reading does not
  // check it. With "{\"bogus\": [1," the text reader stops at the unknown key, column 8, before
  // reaching the truncation.
  const std::vector<Case> cases = {
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"light\",\"extra\":1}",
       "unknown field `extra`, expected one of `schemaVersion`, `folders`, `rules`, `paused`, `theme` at line 1 column 81",
       kSame},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false}",
       "missing field `theme` at line 1 column 58",
       kSame},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"paused\":false,\"theme\":\"light\"}",
       "duplicate field `paused` at line 1 column 66",
       kOk},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"Light\"}",
       "unknown variant `Light`, expected one of `light`, `dark`, `system` at line 1 column 73",
       kSame},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":null}",
       "expected value at line 1 column 67",
       "invalid type: null, expected string or map"},
      {"{\"schemaVersion\":4294967296,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"light\"}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27",
       kSame},
      {"{\"schemaVersion\":-1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"light\"}",
       "invalid value: integer `-1`, expected u32 at line 1 column 19",
       kSame},
      {"{\"schemaVersion\":1.0,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"light\"}",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20",
       kSame},
      {"{\"schemaVersion\":1e0,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"light\"}",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20",
       kSame},
      {"{\"schemaVersion\":-0,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"light\"}",
       "invalid type: floating point `-0.0`, expected u32 at line 1 column 19",
       kSame},
      {"{\"schemaVersion\":\"1\",\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"light\"}",
       "invalid type: string \"1\", expected u32 at line 1 column 20",
       kSame},
      {"{\"schemaVersion\":7,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"light\"}",
       kOk,
       kSame},
      {"[1,[],[],false,\"dark\"]",
       kOk,
       kSame},
      {"[1,[],[],false]",
       "invalid length 4, expected struct Config with 5 elements at line 1 column 15",
       kSame},
      {"[1,[],[],false,\"dark\",1]",
       "trailing characters at line 1 column 23",
       "invalid length 6, expected fewer elements in array"},
      {"[1,[],[],false,\"dark\",]",
       "trailing comma at line 1 column 23",
       kUnparsed},
      {"{\"schemaVersion\":1,\"folders\":[1],\"rules\":[],\"paused\":false,\"theme\":\"light\"}",
       "invalid type: integer `1`, expected struct Folder at line 1 column 31",
       kSame},
      {"{\"schemaVersion\":0,\"folders\":[],\"rules\":[],\"paused\":\"no\",\"theme\":\"light\"}",
       "invalid type: string \"no\", expected a boolean at line 1 column 56",
       kSame},
      {"\"config\"",
       "invalid type: string \"config\", expected struct Config at line 1 column 8",
       kSame},
      {"null",
       "invalid type: null, expected struct Config at line 1 column 4",
       kSame},
      {"{\"schemaVersion\":1,\"folders\":{},\"rules\":[],\"paused\":false,\"theme\":\"light\"}",
       "invalid type: map, expected a sequence at line 1 column 30",
       kSame},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"light\"} x",
       "trailing characters at line 1 column 76",
       kUnparsed},
      {"{\"bogus\":1}",
       "unknown field `bogus`, expected one of `schemaVersion`, `folders`, `rules`, `paused`, `theme` at line 1 column 8",
       kSame},
      {"{\"SchemaVersion\":1}",
       "unknown field `SchemaVersion`, expected one of `schemaVersion`, `folders`, `rules`, `paused`, `theme` at line 1 column 16",
       kSame},
      {"{\"sch\\u0065maVersion\":1,\"schemaVersion\":1}",
       "duplicate field `schemaVersion` at line 1 column 39",
       "missing field `folders`"},
      {"{\"bogus\": [1,",
       "unknown field `bogus`, expected one of `schemaVersion`, `folders`, `rules`, `paused`, `theme` at line 1 column 8",
       kUnparsed},
      {"{\"theme\":\"bad\",\"schemaVersion\":\"x\",\"folders\":[],\"rules\":[],\"paused\":false}",
       "unknown variant `bad`, expected one of `light`, `dark`, `system` at line 1 column 14",
       "invalid type: string \"x\", expected u32"},
      {"",
       "EOF while parsing a value at line 1 column 0",
       kUnparsed},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":{\"dark\":null}}",
       kOk,
       kSame},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":{\"dark\":0}}",
       "invalid type: integer `0`, expected unit at line 1 column 75",
       kSame},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":{}}",
       "key must be a string at line 1 column 68",
       "invalid value: map, expected map with a single key"},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":{\"dark\":null,\"light\":null}}",
       "expected value at line 1 column 79",
       "invalid value: map, expected map with a single key"},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":{\"Dark\":null}}",
       "unknown variant `Dark`, expected one of `light`, `dark`, `system` at line 1 column 73",
       kSame},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":{\"dark\":{}}}",
       "invalid type: map, expected unit at line 1 column 75",
       kSame},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":[\"dark\"]}",
       "expected value at line 1 column 67",
       "invalid type: sequence, expected string or map"},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":{\"dark\":null}",
       "EOF while parsing an object at line 1 column 79",
       kUnparsed},
      {"{\"schemaVersion\":1,\"folders\":[],\"rules\":[],\"paused\":false,\"theme\":\"light\"}}",
       "trailing characters at line 1 column 75",
       kUnparsed},
};
  // Both lambdas call the same overloaded reader name, one with a string_view and one with a
  // parsed value.
  check_cases(cases, [](std::string_view t) { return read_config_json(t); },
              [](const json::Value& v) { return read_config_json(v); });
}

TEST(ConfigReadTest, FolderMessages) {
  // name may be empty, but must be a string. recursive must be a JSON boolean: "yes" and 1 are
  // both refused. The positional form needs exactly four elements.
  const std::vector<Case> cases = {
      {"{\"id\":\"a\",\"name\":null,\"path\":\"p\",\"recursive\":false}",
       "invalid type: null, expected a string at line 1 column 21",
       kSame},
      {"{\"id\":\"a\",\"name\":\"\",\"path\":\"p\",\"recursive\":false}",
       kOk,
       kSame},
      {"{\"id\":\"a\",\"name\":\"n\",\"path\":\"p\",\"recursive\":\"yes\"}",
       "invalid type: string \"yes\", expected a boolean at line 1 column 49",
       kSame},
      {"{\"id\":\"a\",\"name\":\"n\",\"path\":\"p\",\"recursive\":1}",
       "invalid type: integer `1`, expected a boolean at line 1 column 45",
       kSame},
      {"{\"id\":\"a\",\"x\":1}",
       "unknown field `x`, expected one of `id`, `name`, `path`, `recursive` at line 1 column 13",
       kSame},
      {"[\"a\",\"b\",\"c\"]",
       "invalid length 3, expected struct Folder with 4 elements at line 1 column 13",
       kSame},
      {"[]",
       "invalid length 0, expected struct Folder with 4 elements at line 1 column 2",
       kSame},
      {"{\"id\":\"a\",\"name\":[\"n\"],\"path\":\"p\",\"recursive\":true}",
       "invalid type: sequence, expected a string at line 1 column 18",
       kSame},
      {"{\"id\":\"a\",\"name\":\"n\",\"path\":\"p\",\"recursive\":true,}",
       "trailing comma at line 1 column 50",
       kUnparsed},
      {"{\"id\":\"a\",\"name\":\"n\",\"path\":\"p\" \"recursive\":true}",
       "expected `,` or `}` at line 1 column 33",
       kUnparsed},
};
  check_cases(cases, [](std::string_view t) { return read_folder_json(t); },
              [](const json::Value& v) { return read_folder_json(v); });
}

TEST(ConfigReadTest, RuleMessages) {
  // A missing field is reported at the object's closing brace; 98 is the length of the first
  // input. collision takes the map form {"keepBoth":null} as well as a string. Variant names are
  // case sensitive. A negative size is refused against u64 even when it sits deep inside a rule.
  const std::vector<Case> cases = {
      {"{\"id\":\"r\",\"folderId\":\"f\",\"name\":\"n\",\"enabled\":true,\"matchMode\":\"all\",\"conditions\":[],\"actions\":[]}",
       "missing field `collision` at line 1 column 98",
       kSame},
      {"{\"id\":\"r\",\"name\":\"n\",\"enabled\":true,\"matchMode\":\"all\",\"conditions\":[],\"actions\":[]}",
       "missing field `folderId` at line 1 column 83",
       kSame},
      {"[\"r\",\"f\",\"n\",true,\"all\",[],[]]",
       "invalid length 7, expected struct Rule with 8 elements at line 1 column 30",
       kSame},
      {"[\"r\",\"f\",\"n\",true,\"any\",[],[{\"kind\":\"trash\"}],{\"keepBoth\":null}]",
       kOk,
       kSame},
      {"{\"id\":\"r\",\"folderId\":\"f\",\"name\":\"n\",\"enabled\":true,\"matchMode\":\"all\",\"conditions\":[],\"actions\":[],\"collision\":{\"keepBoth\":0}}",
       "invalid type: integer `0`, expected unit at line 1 column 123",
       kSame},
      {"{\"id\":\"r\",\"folderId\":\"f\",\"name\":\"n\",\"enabled\":true,\"matchMode\":\"ALL\",\"conditions\":[],\"actions\":[],\"collision\":\"skip\"}",
       "unknown variant `ALL`, expected `all` or `any` at line 1 column 68",
       kSame},
      {"{\"id\":\"r\",\"folderId\":\"f\",\"name\":\"n\",\"enabled\":true,\"matchMode\":\"all\",\"conditions\":[],\"actions\":[],\"collision\":\"overwrite\"}",
       "unknown variant `overwrite`, expected `skip` or `keepBoth` at line 1 column 121",
       kSame},
      {"{\"id\":\"r\",\"Name\":\"n\"}",
       "unknown field `Name`, expected one of `id`, `folderId`, `name`, `enabled`, `matchMode`, `conditions`, `actions`, `collision` at line 1 column 16",
       kSame},
      {"{\"id\":\"r\",\"folderId\":\"f\",\"name\":\"n\",\"enabled\":true,\"matchMode\":\"all\",\"conditions\":null,\"actions\":[],\"collision\":\"skip\"}",
       "invalid type: null, expected a sequence at line 1 column 86",
       kSame},
      {"{\"id\":\"r\",\"folderId\":\"f\",\"name\":\"n\",\"enabled\":null}",
       "invalid type: null, expected a boolean at line 1 column 50",
       kSame},
      {"{\"id\":\"r\",\"folderId\":\"f\",\"name\":\"n\",\"enabled\":true,\"matchMode\":\"all\",\"conditions\":[{\"field\":\"size\",\"operator\":\"greaterThan\",\"value\":-1}],\"actions\":[],\"collision\":\"skip\"}",
       "invalid value: integer `-1`, expected u64 at line 1 column 135",
       kSame},
};
  check_cases(cases, [](std::string_view t) { return read_rule_json(t); },
              [](const json::Value& v) { return read_rule_json(v); });
}

// Conditions are internally tagged by `field`. Which other keys are allowed depends on the tag:
// extension takes value only, size and modifiedAge take operator and value, and name also takes
// caseSensitive.
TEST(ConfigReadTest, ConditionMessages) {
  // `field` may appear after the other keys. 18446744073709551615, the largest u64, is accepted;
  // one more is read as a float and refused. modifiedAge takes integers as f64. The positional
  // form counts elements after the tag: ["size","greaterThan"] has 1 of 2. In the "x" duplicate,
  // the value side sees the later "x", so json::parse keeps the later entry. With "bogus" before a
  // bad tag, the text reader reports the tag, so the tag is resolved before unknown keys are
  // judged.
  const std::vector<Case> cases = {
      {"{\"field\":\"size\",\"operator\":\"greaterThan\",\"value\":1048576}",
       kOk,
       kSame},
      {"{\"operator\":\"greaterThan\",\"value\":1,\"field\":\"size\"}",
       kOk,
       kSame},
      {"{\"field\":\"Size\",\"operator\":\"greaterThan\",\"value\":1}",
       "unknown variant `Size`, expected one of `name`, `extension`, `size`, `modifiedAge` at line 1 column 15",
       kSame},
      {"{\"field\":1}",
       "invalid type: integer `1`, expected variant identifier at line 1 column 10",
       kSame},
      {"{\"value\":1}",
       "missing field `field` at line 1 column 11",
       kSame},
      {"{\"field\":\"size\",\"field\":\"size\"}",
       "duplicate field `field` at line 1 column 23",
       "missing field `operator`"},
      {"{\"field\":\"extension\",\"operator\":\"is\",\"value\":\"pdf\"}",
       "unknown field `operator`, expected `value` at line 1 column 51",
       kSame},
      {"{\"field\":\"size\"}",
       "missing field `operator` at line 1 column 16",
       kSame},
      {"{\"field\":\"size\",\"operator\":\"lessThan\",\"value\":1,\"value\":2}",
       "duplicate field `value` at line 1 column 58",
       kOk},
      {"{\"field\":\"name\",\"x\":1}",
       "unknown field `x`, expected one of `operator`, `value`, `caseSensitive` at line 1 column 22",
       kSame},
      {"{\"field\":\"size\",\"x\":1}",
       "unknown field `x`, expected `operator` or `value` at line 1 column 22",
       kSame},
      {"{\"field\":\"size\",\"operator\":\"lessThan\",\"value\":18446744073709551615}",
       kOk,
       kSame},
      {"{\"field\":\"size\",\"operator\":\"lessThan\",\"value\":18446744073709551616}",
       "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 67",
       kSame},
      {"{\"field\":\"size\",\"operator\":\"lessThan\",\"value\":1.0}",
       "invalid type: floating point `1.0`, expected u64 at line 1 column 50",
       kSame},
      {"{\"field\":\"size\",\"operator\":\"lessThan\",\"value\":1e3}",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 50",
       kSame},
      {"{\"field\":\"size\",\"operator\":\"lessThan\",\"value\":-0}",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 49",
       kSame},
      {"{\"field\":\"size\",\"operator\":\"lessThan\",\"value\":-1}",
       "invalid value: integer `-1`, expected u64 at line 1 column 49",
       kSame},
      {"{\"field\":\"size\",\"operator\":\"lessThan\",\"value\":\"1\"}",
       "invalid type: string \"1\", expected u64 at line 1 column 50",
       kSame},
      {"{\"field\":\"modifiedAge\",\"operator\":\"lessThan\",\"value\":30}",
       kOk,
       kSame},
      {"{\"field\":\"modifiedAge\",\"operator\":\"lessThan\",\"value\":\"30\"}",
       "invalid type: string \"30\", expected f64 at line 1 column 58",
       kSame},
      {"{\"field\":\"modifiedAge\",\"operator\":\"lessThan\",\"value\":null}",
       "invalid type: null, expected f64 at line 1 column 58",
       kSame},
      {"{\"field\":\"size\",\"operator\":{\"greaterThan\":{}},\"value\":1}",
       kOk,
       kSame},
      {"{\"field\":\"size\",\"operator\":{},\"value\":1}",
       "invalid value: map, expected map with a single key at line 1 column 40",
       kSame},
      {"{\"field\":\"size\",\"operator\":{\"greaterThan\":null,\"lessThan\":null},\"value\":1}",
       "invalid value: map, expected map with a single key at line 1 column 74",
       kSame},
      {"{\"field\":\"size\",\"operator\":{\"lessThan\":null,\"lessThan\":null},\"value\":1}",
       "invalid value: map, expected map with a single key at line 1 column 71",
       kOk},
      {"{\"field\":\"size\",\"operator\":{\"greaterThan\":1},\"value\":1}",
       "invalid type: integer `1`, expected unit at line 1 column 55",
       kSame},
      {"{\"field\":\"size\",\"operator\":1,\"value\":1}",
       "invalid type: integer `1`, expected string or map at line 1 column 39",
       kSame},
      {"{\"field\":\"size\",\"operator\":\"bigger\",\"value\":1}",
       "unknown variant `bigger`, expected `greaterThan` or `lessThan` at line 1 column 46",
       kSame},
      {"{\"field\":\"size\",\"operator\":{\"bigger\":null},\"value\":1}",
       "unknown variant `bigger`, expected `greaterThan` or `lessThan` at line 1 column 53",
       kSame},
      {"{\"field\":\"name\",\"operator\":\"Contains\",\"value\":\"x\",\"caseSensitive\":true}",
       "unknown variant `Contains`, expected one of `is`, `contains`, `startsWith`, `endsWith`, `matches` at line 1 column 71",
       kSame},
      {"{\"field\":\"name\",\"operator\":\"contains\",\"value\":\"x\",\"caseSensitive\":\"no\"}",
       "invalid type: string \"no\", expected a boolean at line 1 column 71",
       kSame},
      {"{\"field\":\"name\",\"operator\":\"contains\",\"value\":5,\"caseSensitive\":true}",
       "invalid type: integer `5`, expected a string at line 1 column 69",
       kSame},
      {"\"name\"",
       "invalid type: string \"name\", expected internally tagged enum Condition at line 1 column 6",
       kSame},
      {"[]",
       "missing field `field` at line 1 column 2",
       kSame},
      {"[\"size\",\"greaterThan\"]",
       "invalid length 1, expected struct variant Condition::Size with 2 elements at line 1 column 22",
       kSame},
      {"[\"size\",\"greaterThan\",1,2]",
       "invalid length 3, expected 2 elements in sequence at line 1 column 26",
       kSame},
      {"[\"extension\",\"a\",\"b\"]",
       "invalid length 2, expected 1 element in sequence at line 1 column 21",
       kSame},
      {"[\"name\",\"is\",\"x\",true]",
       kOk,
       kSame},
      {"[\"name\"]",
       "invalid length 0, expected struct variant Condition::Name with 3 elements at line 1 column 8",
       kSame},
      {"[\"extension\"]",
       "invalid length 0, expected struct variant Condition::Extension with 1 element at line 1 column 13",
       kSame},
      {"{\"field\":\"extension\",\"value\":\"a\",\"value\":\"b\"}",
       "duplicate field `value` at line 1 column 45",
       kOk},
      {"[\"modifiedAge\",\"lessThan\"]",
       "invalid length 1, expected struct variant Condition::ModifiedAge with 2 elements at line 1 column 26",
       kSame},
      {"[\"size\",\"x\"]",
       "unknown variant `x`, expected `greaterThan` or `lessThan` at line 1 column 12",
       kSame},
      {"{\"field\":\"extension\",\"value\":\"pdf\",\"field\":\"x\"}",
       "duplicate field `field` at line 1 column 42",
       "unknown variant `x`, expected one of `name`, `extension`, `size`, `modifiedAge`"},
      {"{\"field\":\"extension\",\"value\":[1,}",
       "expected value at line 1 column 33",
       kUnparsed},
      {"{\"bogus\":1,\"field\":\"nope\"}",
       "unknown variant `nope`, expected one of `name`, `extension`, `size`, `modifiedAge` at line 1 column 25",
       kSame},
};
  // Like the other tables, this runs every condition case through both the text reader and the
  // value reader.
  check_cases(cases, [](std::string_view t) { return read_condition_json(t); },
              [](const json::Value& v) { return read_condition_json(v); });
}

TEST(ConfigReadTest, ActionMessages) {
  // In map form a trash action takes an extra destination key, and in the truncated "x" case it
  // reads past an unknown key up to the syntax error. The positional form allows no element after
  // "trash". Each other kind needs its own single key: destination for move and copy, template for
  // rename. Unlike operators and themes, kind must be a string; a map is refused as a variant
  // identifier.
  const std::vector<Case> cases = {
      {"{\"kind\":\"trash\",\"destination\":\"report\"}",
       kOk,
       kSame},
      {"{\"kind\":\"move\",\"destination\":\"d\",\"template\":\"t\"}",
       "unknown field `template`, expected `destination` at line 1 column 48",
       kSame},
      {"[\"trash\"]",
       kOk,
       kSame},
      {"[\"trash\",1]",
       "invalid length 1, expected 0 elements in sequence at line 1 column 11",
       kSame},
      {"{\"kind\":\"Trash\"}",
       "unknown variant `Trash`, expected one of `move`, `copy`, `rename`, `trash` at line 1 column 15",
       kSame},
      {"{\"destination\":\"d\"}",
       "missing field `kind` at line 1 column 19",
       kSame},
      {"{\"kind\":\"rename\",\"destination\":\"x\"}",
       "unknown field `destination`, expected `template` at line 1 column 35",
       kSame},
      {"{\"kind\":\"rename\"}",
       "missing field `template` at line 1 column 17",
       kSame},
      {"[\"move\"]",
       "invalid length 0, expected struct variant Action::Move with 1 element at line 1 column 8",
       kSame},
      {"[\"copy\",\"a\",\"b\"]",
       "invalid length 2, expected 1 element in sequence at line 1 column 16",
       kSame},
      {"[\"copy\"]",
       "invalid length 0, expected struct variant Action::Copy with 1 element at line 1 column 8",
       kSame},
      {"[\"rename\"]",
       "invalid length 0, expected struct variant Action::Rename with 1 element at line 1 column 10",
       kSame},
      {"true",
       "invalid type: boolean `true`, expected internally tagged enum Action at line 1 column 4",
       kSame},
      {"{\"kind\":\"trash\",\"kind\":\"trash\"}",
       "duplicate field `kind` at line 1 column 22",
       kOk},
      {"{\"kind\":\"move\",\"destination\":null}",
       "invalid type: null, expected a string at line 1 column 34",
       kSame},
      {"{\"kind\":\"trash\",\"x\":[1,}",
       "expected value at line 1 column 24",
       kUnparsed},
      {"{\"kind\":{\"move\":null}}",
       "invalid type: map, expected variant identifier at line 1 column 9",
       kSame},
};
  check_cases(cases, [](std::string_view t) { return read_action_json(t); },
              [](const json::Value& v) { return read_action_json(v); });
}

TEST(ConfigReadTest, ThemeMessages) {
  // A theme is a string or a single-key map. For a number, the text reader fails at its first byte
  // with "expected value", while the value reader names the type.
  const std::vector<Case> cases = {
      {"\"dark\"",
       kOk,
       kSame},
      {"{\"system\":null}",
       kOk,
       kSame},
      {"1",
       "expected value at line 1 column 1",
       "invalid type: integer `1`, expected string or map"},
      {"\"Light\"",
       "unknown variant `Light`, expected one of `light`, `dark`, `system` at line 1 column 7",
       kSame},
  };
  check_cases(cases, [](std::string_view t) { return read_theme_json(t); },
              [](const json::Value& v) { return read_theme_json(v); });
}

TEST(ConfigReadTest, PositionsCountLinesAndBytesInTheLine) {
  // A condition value of 1.5 is not a u64, so the whole configuration is refused with the
  // condition's position.
  const std::string text =
      "{\n"
      "  \"schemaVersion\": 1,\n"
      "  \"folders\": [],\n"
      "  \"rules\": [[\"r\", \"f\", \"n\", true, \"all\",\n"
      "    [{\"field\": \"size\", \"operator\": \"lessThan\", \"value\": 1.5}],\n"
      "    [], \"skip\"]],\n"
      "  \"paused\": false,\n"
      "  \"theme\": \"light\"\n"
      "}\n";
  // A field of a condition fails at the condition's closing brace.
  EXPECT_EQ(outcome(read_config_json(text)),
            "invalid type: floating point `1.5`, expected u64 at line 5 column 60");
  // Trailing whitespace, newlines and tabs included, does not change the outcome.
  EXPECT_EQ(outcome(read_config_json(text + "  \n\t")), outcome(read_config_json(text)));
  std::string fixed = std::regex_replace(text, std::regex("1\\.5"), "15");
  EXPECT_EQ(outcome(read_config_json(fixed)), kOk);
  EXPECT_EQ(outcome(read_config_json(fixed + "\n  x")), "trailing characters at line 11 column 3");
}

TEST(ConfigReadTest, ParsedValuesAreReadInKeyOrder) {
  // Text reports the first problem in document order, a parsed value the
  // first in ascending key order.
  const std::string input = R"({"theme":"bad","schemaVersion":"x","folders":[],"rules":[],"paused":false})";
  // The text source meets the bad theme first because it comes first in the document.
  EXPECT_EQ(outcome(read_config_json(input)),
            "unknown variant `bad`, expected one of `light`, `dark`, `system` at line 1 column 14");
  // The value source meets schemaVersion first, because it sorts before theme, so the same input
  // fails differently.
  EXPECT_EQ(outcome(read_config_json(*json::parse(input))), "invalid type: string \"x\", expected u32");
  // Within a condition too: `operator` sorts before `value`.
  const std::string condition = R"({"value":-1,"field":"size","operator":"huge"})";
  // From text, -1 fails at the value's position, column 45. It is met before the bad operator,
  // which comes later in the document.
  EXPECT_EQ(outcome(read_condition_json(condition)), "invalid value: integer `-1`, expected u64 at line 1 column 45");
  EXPECT_EQ(outcome(read_condition_json(*json::parse(condition))),
            "unknown variant `huge`, expected `greaterThan` or `lessThan`");
}

TEST(ConfigReadTest, RuleListsStopAtTheFirstFailingElement) {
  // Zero conditions and zero actions are accepted while reading. Counts are judged later, by the
  // bundle and merge checks.
  const std::string good = R"({"id":"r","folderId":"f","name":"n","enabled":true,"matchMode":"all","conditions":[],"actions":[],"collision":"skip"})";
  auto rules = read_rule_list_json("[" + good + "," + good + "]");
  ASSERT_TRUE(rules.ok());
  EXPECT_EQ(rules->size(), 2u);
  // good is 117 bytes, so "[" plus good plus "," puts the 1 at column 120. The first element was
  // read, and the second stops the whole list.
  EXPECT_EQ(outcome(read_rule_list_json("[" + good + ",1]")),
            "invalid type: integer `1`, expected struct Rule at line 1 column 120");
  // The position points at the opening brace of the map, where a list was expected.
  EXPECT_EQ(outcome(read_rule_list_json("{}")), "invalid type: map, expected a sequence at line 1 column 1");
  EXPECT_EQ(outcome(read_rule_list_json("[]")), kOk);
}

TEST(ConfigReadTest, DeepInputIsRefusedWithoutExhaustingTheStack) {
  // The prefix is 46 bytes, followed by 100000 '[' bytes.
  std::string deep = R"({"field":"size","operator":"lessThan","value":)" + std::string(100000, '[');
  // Column 174 is 128 brackets past the 46-byte prefix. The reader stops there with an error
  // instead of recursing through all 100000.
  EXPECT_EQ(outcome(read_condition_json(deep)), "recursion limit exceeded at line 1 column 174");
  // Here the typed reader fails long before any depth limit.
  std::string config = R"({"schemaVersion":1,"folders":)" + std::string(200, '[');
  // Column 30 opens folders, 31 opens a positional folder, and 32 opens its id, which must be a
  // string.
  EXPECT_EQ(outcome(read_config_json(config)),
            "invalid type: sequence, expected a string at line 1 column 32");
}

// Built to cover the writer's escaping and number forms: tab, quote, backslash, non-ASCII UTF-8,
// the control byte 0x1f, the byte 0x7f, the largest u64, a tiny double, and each text operator.
Config sample_config() {
  Config config;
  config.schema_version = 1;
  config.paused = true;
  config.theme = ThemePreference::dark;
  // The second folder has an empty name and a trailing slash. Both are kept as written.
  config.folders = {Folder{"f1", "Down\tloads \"main\"", "C:\\Users\\me\\Downloads", true},
                    Folder{"f2", "", "/home/me/caf\xc3\xa9/", false}};
  Rule rule;
  rule.id = "r1";
  rule.folder_id = "f1";
  rule.name = "Big PDFs";
  rule.enabled = true;
  rule.match_mode = MatchMode::any;
  rule.conditions = {Condition{Condition::Name{TextOperator::starts_with, "report\x1f", true}},
                     Condition{Condition::Extension{"pdf, docx"}},
                     Condition{Condition::Size{NumberOperator::greater_than, 18446744073709551615u}},
                     Condition{Condition::ModifiedAge{NumberOperator::less_than, 30.0}},
                     Condition{Condition::ModifiedAge{NumberOperator::greater_than, 1e-7}}};
  // The 0x7f byte in the template is written unescaped, unlike 0x1f.
  rule.actions = {Action{Action::Rename{"{name}-{date}\x7f"}}, Action{Action::Copy{"D:\\Backup"}},
                  Action{Action::Move{"/srv/a/b"}}, Action{Action::Trash{}}};
  rule.collision = CollisionPolicy::keep_both;
  // The copy shares f1 and the name. It differs in id, enabled, match mode, conditions, actions
  // and collision.
  Rule second = rule;
  second.id = "r2";
  second.enabled = false;
  second.match_mode = MatchMode::all;
  second.conditions = {Condition{Condition::Name{TextOperator::matches, "^a.*$", false}},
                       Condition{Condition::Name{TextOperator::is, "x", false}},
                       Condition{Condition::Name{TextOperator::contains, "x", false}},
                       Condition{Condition::Name{TextOperator::ends_with, "x", false}}};
  second.actions = {};
  second.collision = CollisionPolicy::skip;
  config.rules = {rule, second};
  return config;
}

TEST(ConfigWriteTest, CompactFormsAreExact) {
  struct Case {
    std::string written;
    std::string expected;
  };
  Config seed;
  seed.theme = ThemePreference::light;
  std::string conditions;
  // write_conditions_json appends to the string it is given, rather than returning one.
  write_conditions_json({Condition{Condition::Size{NumberOperator::greater_than, 1048576}},
                         Condition{Condition::Size{NumberOperator::less_than, 0}},
                         Condition{Condition::ModifiedAge{NumberOperator::less_than, 30.0}},
                         Condition{Condition::ModifiedAge{NumberOperator::less_than, 0.1}},
                         Condition{Condition::ModifiedAge{NumberOperator::less_than, 1e-7}},
                         Condition{Condition::ModifiedAge{NumberOperator::less_than, 36500.0}},
                         Condition{Condition::ModifiedAge{NumberOperator::greater_than, -0.0}},
                         Condition{Condition::Name{TextOperator::contains, "report", false}},
                         Condition{Condition::Extension{""}}},
                        conditions);
  std::string trash_only;
  write_actions_json({Action{Action::Trash{}}}, trash_only);
  std::string no_conditions;
  write_conditions_json({}, no_conditions);
  const Case cases[] = {
      {write_config_json(seed), R"({"schemaVersion":1,"folders":[],"rules":[],"paused":false,"theme":"light")" "}"},
      {conditions,
       R"([{"field":"size","operator":"greaterThan","value":1048576},)"
       R"({"field":"size","operator":"lessThan","value":0},)"
       R"({"field":"modifiedAge","operator":"lessThan","value":30.0},)"
       R"({"field":"modifiedAge","operator":"lessThan","value":0.1},)"
       R"({"field":"modifiedAge","operator":"lessThan","value":1e-7},)"
       R"({"field":"modifiedAge","operator":"lessThan","value":36500.0},)"
       R"({"field":"modifiedAge","operator":"greaterThan","value":-0.0},)"
       R"({"field":"name","operator":"contains","value":"report","caseSensitive":false},)"
       R"({"field":"extension","value":""}])"},
      {trash_only, R"([{"kind":"trash"}])"},
      {no_conditions, "[]"},
      {write_folders_json({Folder{"i", "a\t\"/\xc3\xa9\x1f\x7f\\", "p", false}}),
       "[{\"id\":\"i\",\"name\":\"a\\t\\\"/\xc3\xa9\\u001f\x7f\\\\\",\"path\":\"p\",\"recursive\":false}]"},
      {write_config_json(sample_config()),
       R"({"schemaVersion":1,"folders":[{"id":"f1","name":"Down\tloads \"main\"","path":"C:\\Users\\me\\Downloads","recursive":true},)"
       "{\"id\":\"f2\",\"name\":\"\",\"path\":\"/home/me/caf\xc3\xa9/\",\"recursive\":false}],"
       R"("rules":[{"id":"r1","folderId":"f1","name":"Big PDFs","enabled":true,"matchMode":"any","conditions":[)"
       R"({"field":"name","operator":"startsWith","value":"report\u001f","caseSensitive":true},)"
       R"({"field":"extension","value":"pdf, docx"},)"
       R"({"field":"size","operator":"greaterThan","value":18446744073709551615},)"
       R"({"field":"modifiedAge","operator":"lessThan","value":30.0},)"
       R"({"field":"modifiedAge","operator":"greaterThan","value":1e-7}],)"
       "\"actions\":[{\"kind\":\"rename\",\"template\":\"{name}-{date}\x7f\"},"
       R"({"kind":"copy","destination":"D:\\Backup"},{"kind":"move","destination":"/srv/a/b"},{"kind":"trash"}],)"
       R"("collision":"keepBoth"},)"
       R"({"id":"r2","folderId":"f1","name":"Big PDFs","enabled":false,"matchMode":"all","conditions":[)"
       R"({"field":"name","operator":"matches","value":"^a.*$","caseSensitive":false},)"
       R"({"field":"name","operator":"is","value":"x","caseSensitive":false},)"
       R"({"field":"name","operator":"contains","value":"x","caseSensitive":false},)"
       R"({"field":"name","operator":"endsWith","value":"x","caseSensitive":false}],)"
       R"("actions":[],"collision":"skip"}],"paused":true,"theme":"dark"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
  // The compact default text is exactly 74 bytes, with no spaces and no trailing newline.
  EXPECT_EQ(write_config_json(seed).size(), 74u);
}

TEST(ConfigWriteTest, EveryFormRoundTripsThroughBothSources) {
  const Config config = sample_config();
  const std::string text = write_config_json(config);
  auto from_text = read_config_json(text);
  ASSERT_TRUE(from_text.ok()) << from_text.error().full_text();
  EXPECT_TRUE(config_eq(*from_text, config));
  // Reading and writing again gives the same bytes, so the compact form is stable.
  EXPECT_EQ(write_config_json(*from_text), text);
  auto from_value = read_config_json(*json::parse(text));
  ASSERT_TRUE(from_value.ok()) << from_value.error().full_text();
  EXPECT_TRUE(config_eq(*from_value, config));
  // The indented form holds the same record.
  auto from_indented = read_config_json(json::to_indented(config_to_json(config)));
  ASSERT_TRUE(from_indented.ok());
  EXPECT_TRUE(config_eq(*from_indented, config));
  // Keys in another order, and the positional form, read to the same record;
  // writing gives the declared order again.
  const std::string reordered =
      R"({"theme":"dark","paused":false,"rules":[],"folders":[{"recursive":true,"path":"/p","name":"n","id":"i"}],"schemaVersion":1})";
  // The positional form lists fields in declared order: schemaVersion, folders, rules, paused,
  // theme. A folder is written as id, name, path, recursive.
  const std::string positional = R"([1,[["i","n","/p",true]],[],false,"dark"])";
  auto a = read_config_json(reordered);
  auto b = read_config_json(positional);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(config_eq(*a, *b));
  // Whatever key order or form was read, writing uses the declared key order.
  EXPECT_EQ(write_config_json(*a),
            R"({"schemaVersion":1,"folders":[{"id":"i","name":"n","path":"/p","recursive":true}],"rules":[],"paused":false,"theme":"dark"})");
  // Conditions and actions alone: written, read, written again, byte for byte.
  std::string conditions;
  write_conditions_json(config.rules[0].conditions, conditions);
  Rule probe = config.rules[0];
  // write_rules_json wraps the rule in [ and ]. The substr removes one byte from each end to leave
  // a single rule object.
  auto rule = read_rule_json(write_rules_json({probe}).substr(1, write_rules_json({probe}).size() - 2));
  ASSERT_TRUE(rule.ok());
  std::string again;
  write_conditions_json(rule->conditions, again);
  EXPECT_EQ(again, conditions);
}

TEST(ConfigWriteTest, AnIntegralAgeFromACommandIsWrittenAsADouble) {
  // The operator arrives in map form and the age as the integer 30, through the value source.
  auto condition = read_condition_json(*json::parse(R"({"field":"modifiedAge","operator":{"lessThan":null},"value":30})"));
  ASSERT_TRUE(condition.ok());
  std::string out;
  write_conditions_json({*condition}, out);
  // On output the operator becomes a plain string and the age a double with ".0".
  EXPECT_EQ(out, R"([{"field":"modifiedAge","operator":"lessThan","value":30.0}])");
}

TEST(ConfigEqualityTest, ComparesFieldByFieldWithoutNormalising) {
  const Config base = sample_config();
  EXPECT_TRUE(config_eq(base, sample_config()));
  Config swapped = sample_config();
  std::swap(swapped.rules[0], swapped.rules[1]);
  // Rule order counts. Swapping two rules makes the configurations unequal.
  EXPECT_FALSE(config_eq(base, swapped));
  Rule toggled = base.rules[0];
  toggled.enabled = !toggled.enabled;
  EXPECT_FALSE(rule_eq(base.rules[0], toggled));
  Config path_case = sample_config();
  path_case.folders[0].path = "c:\\Users\\me\\Downloads";
  // Paths are compared byte for byte, so a change in case alone makes them differ.
  EXPECT_FALSE(config_eq(base, path_case));
  Config theme = sample_config();
  theme.theme = ThemePreference::system;
  EXPECT_FALSE(config_eq(base, theme));
  // Ages are compared as numbers, so -0.0 equals 0.0 even though the two are written differently.
  EXPECT_TRUE(condition_eq(Condition{Condition::ModifiedAge{NumberOperator::less_than, -0.0}},
                           Condition{Condition::ModifiedAge{NumberOperator::less_than, 0.0}}));
  EXPECT_FALSE(condition_eq(Condition{Condition::Size{NumberOperator::less_than, 1}},
                            Condition{Condition::Size{NumberOperator::greater_than, 1}}));
  EXPECT_FALSE(condition_eq(Condition{Condition::Extension{"pdf"}}, Condition{Condition::Name{}}));
  EXPECT_TRUE(action_eq(Action{Action::Trash{}}, Action{Action::Trash{}}));
  EXPECT_FALSE(action_eq(Action{Action::Move{"a"}}, Action{Action::Copy{"a"}}));
  // Variant kind and exact template bytes both count. Move and copy to the same place differ.
  EXPECT_FALSE(action_eq(Action{Action::Rename{"a"}}, Action{Action::Rename{"A"}}));
}

TEST(ConfigCopyTest, CopiesAreEqualAndIndependent) {
  const Config base = sample_config();
  // The clone starts equal to the source, then is changed without touching it.
  Rule copy = clone_rule(base.rules[0]);
  EXPECT_TRUE(rule_eq(copy, base.rules[0]));
  // The first condition of rule r1 is a name condition, so std::get succeeds.
  std::get<Condition::Name>(copy.conditions[0].body).value = "changed";
  copy.actions.clear();
  EXPECT_FALSE(rule_eq(copy, base.rules[0]));
  EXPECT_EQ(std::get<Condition::Name>(base.rules[0].conditions[0].body).value, "report\x1f");
  std::vector<Rule> rules = clone_rules(base.rules);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].id, "r1");
  EXPECT_EQ(rules[1].id, "r2");
  std::vector<Folder> folders = clone_folders(base.folders);
  folders[1].name = "x";
  // Changing a cloned folder leaves the base folder's empty name as it was.
  EXPECT_EQ(base.folders[1].name, "");
}

}  // namespace
}  // namespace tf
