// The JSON form of the configuration records: the compact writers (whose
// bytes are stored and hashed, so they never change), conversion to
// json::Value for replies and the indented export, and the strict readers.
//
// Every reader takes either JSON text (read in document order; a failure reads
// "{message} at line {l} column {c}") or an already parsed value (object keys
// taken in ascending byte order, one per key; no position). A reader returns
// the whole record or the first failure, one of:
//   unknown field `{}`, expected {names}     duplicate field `{}` (text only)
//   missing field `{}`                       invalid length {}, expected {}
//   invalid type: {found}, expected {}       invalid value: {found}, expected {}
//   unknown variant `{}`, expected {names}   trailing characters / trailing comma
// plus the JSON syntax messages of json::Cursor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/config.h"
#include "model/json.h"
#include "model/strict_json.h"
#include "platform/error.h"

namespace tf {

// Compact text: keys in declared order, no whitespace.
std::string write_config_json(const Config& config);
std::string write_folders_json(const std::vector<Folder>& folders);
std::string write_rules_json(const std::vector<Rule>& rules);
// Append the compact array of the list to `out`.
void write_conditions_json(const std::vector<Condition>& conditions, std::string& out);
void write_actions_json(const std::vector<Action>& actions, std::string& out);

// The same forms as json::Value (members in declared order), for embedding
// in larger documents; json::to_compact of these gives the writers' text.
json::Value config_to_json(const Config& config);
json::Value folder_to_json(const Folder& folder);
json::Value folders_to_json(const std::vector<Folder>& folders);
json::Value rule_to_json(const Rule& rule);
json::Value rules_to_json(const std::vector<Rule>& rules);
json::Value condition_to_json(const Condition& condition);
json::Value conditions_to_json(const std::vector<Condition>& conditions);
json::Value action_to_json(const Action& action);
json::Value actions_to_json(const std::vector<Action>& actions);

// Whole-document readers.
Result<Config> read_config_json(std::string_view text);
Result<Config> read_config_json(const json::Value& value);
Result<Folder> read_folder_json(std::string_view text);
Result<Folder> read_folder_json(const json::Value& value);
Result<Rule> read_rule_json(std::string_view text);
Result<Rule> read_rule_json(const json::Value& value);
Result<std::vector<Rule>> read_rule_list_json(std::string_view text);
Result<std::vector<Rule>> read_rule_list_json(const json::Value& value);
Result<ThemePreference> read_theme_json(std::string_view text);
Result<ThemePreference> read_theme_json(const json::Value& value);
Result<Condition> read_condition_json(std::string_view text);
Result<Condition> read_condition_json(const json::Value& value);
Result<Action> read_action_json(std::string_view text);
Result<Action> read_action_json(const json::Value& value);

// The same readers on a source positioned at the value, for records that
// embed these (the rule bundle).
Result<Config> read_config(strict::Source& source);
Result<Folder> read_folder(strict::Source& source);
Result<std::vector<Folder>> read_folder_list(strict::Source& source);
Result<Rule> read_rule(strict::Source& source);
Result<std::vector<Rule>> read_rule_list(strict::Source& source);
Result<ThemePreference> read_theme(strict::Source& source);
Result<Condition> read_condition(strict::Source& source);
Result<Action> read_action(strict::Source& source);

}  // namespace tf
