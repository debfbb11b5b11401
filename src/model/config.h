// The user's configuration as plain records: watched folders, rules with
// their conditions and actions, and the enumerations they use; with equality
// and deep copying. Nothing here checks limits: a record may hold any values
// until validation accepts or refuses it. The JSON form lives in
// config_json.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tf {

enum class MatchMode { all, any };
enum class CollisionPolicy { skip, keep_both };
enum class ThemePreference { light, dark, system };
enum class TextOperator { is, contains, starts_with, ends_with, matches };
enum class NumberOperator { greater_than, less_than };

// JSON names of the enumeration values ("keepBoth", "startsWith", ...).
std::string_view enum_name(MatchMode value);
std::string_view enum_name(CollisionPolicy value);
std::string_view enum_name(ThemePreference value);
std::string_view enum_name(TextOperator value);
std::string_view enum_name(NumberOperator value);

// The variants of a condition (named Condition::Name, ... below).
struct NameCondition {
  TextOperator op = TextOperator::is;
  std::string value;
  bool case_sensitive = false;
};
// A comma-separated list of extensions.
struct ExtensionCondition {
  std::string value;
};
// A file length in bytes.
struct SizeCondition {
  NumberOperator op = NumberOperator::greater_than;
  std::uint64_t value = 0;
};
// An age in days; fractions allowed.
struct ModifiedAgeCondition {
  NumberOperator op = NumberOperator::greater_than;
  double value = 0.0;
};

// One test on a file, tagged by the file property it looks at.
struct Condition {
  using Name = NameCondition;
  using Extension = ExtensionCondition;
  using Size = SizeCondition;
  using ModifiedAge = ModifiedAgeCondition;
  std::variant<Name, Extension, Size, ModifiedAge> body;
};

// The variants of an action (named Action::Move, ... below).
struct MoveAction {
  std::string destination;  // destination folder
};
struct CopyAction {
  std::string destination;  // destination folder
};
struct RenameAction {
  std::string template_text;  // the rename template
};
struct TrashAction {};

// One step applied to a matched file, tagged by its kind.
struct Action {
  using Move = MoveAction;
  using Copy = CopyAction;
  using Rename = RenameAction;
  using Trash = TrashAction;
  std::variant<Move, Copy, Rename, Trash> body;
};

struct Folder {
  std::string id;
  std::string name;
  std::string path;
  bool recursive = false;
};

struct Rule {
  std::string id;
  std::string folder_id;
  std::string name;
  bool enabled = false;
  MatchMode match_mode = MatchMode::all;
  std::vector<Condition> conditions;
  std::vector<Action> actions;
  CollisionPolicy collision = CollisionPolicy::skip;
};

struct Config {
  std::uint32_t schema_version = 1;
  std::vector<Folder> folders;
  // Priority order: the first matching enabled rule of a folder handles a file.
  std::vector<Rule> rules;
  bool paused = false;
  ThemePreference theme = ThemePreference::light;
};

// The first folder (rule) of `config` whose identifier equals `id` byte for
// byte; nullptr when there is none. The pointer refers into `config`.
const Folder* folder_with_id(const Config& config, std::string_view id);
const Rule* rule_with_id(const Config& config, std::string_view id);

// Field-by-field equality without any normalisation: texts byte for byte,
// lists in order; ages compare as doubles (-0.0 equals 0.0).
bool condition_eq(const Condition& a, const Condition& b);
bool action_eq(const Action& a, const Action& b);
bool folder_eq(const Folder& a, const Folder& b);
bool rule_eq(const Rule& a, const Rule& b);
bool config_eq(const Config& a, const Config& b);

// Independent deep copies; lists keep their order.
Rule clone_rule(const Rule& rule);
std::vector<Rule> clone_rules(const std::vector<Rule>& rules);
std::vector<Folder> clone_folders(const std::vector<Folder>& folders);

}  // namespace tf
