// Names, equality and copying of the configuration records.
#include "model/config.h"

namespace tf {

// The return after the switch is reached only for a value outside the listed enumerators, such as
// an integer cast to the enum; it falls back to the first name rather than leaving the function
// without a value.
std::string_view enum_name(MatchMode value) {
  switch (value) {
    case MatchMode::all: return "all";
    case MatchMode::any: return "any";
  }
  return "all";
}

std::string_view enum_name(CollisionPolicy value) {
  switch (value) {
    case CollisionPolicy::skip: return "skip";
    case CollisionPolicy::keep_both: return "keepBoth";
  }
  return "skip";
}

// Same fallback rule: an out-of-range theme value is named "light".
std::string_view enum_name(ThemePreference value) {
  switch (value) {
    case ThemePreference::light: return "light";
    case ThemePreference::dark: return "dark";
    case ThemePreference::system: return "system";
  }
  return "light";
}

std::string_view enum_name(TextOperator value) {
  switch (value) {
    case TextOperator::is: return "is";
    case TextOperator::contains: return "contains";
    case TextOperator::starts_with: return "startsWith";
    case TextOperator::ends_with: return "endsWith";
    case TextOperator::matches: return "matches";
  }
  return "is";
}

std::string_view enum_name(NumberOperator value) {
  switch (value) {
    case NumberOperator::greater_than: return "greaterThan";
    case NumberOperator::less_than: return "lessThan";
  }
  return "greaterThan";
}

// The variant indices are compared first, so each later std::get on `b` is only reached when `b`
// holds the same alternative as `a` and cannot throw.
bool condition_eq(const Condition& a, const Condition& b) {
  if (a.body.index() != b.body.index()) return false;
  if (auto* x = std::get_if<Condition::Name>(&a.body)) {
    auto& y = std::get<Condition::Name>(b.body);
    return x->op == y.op && x->case_sensitive == y.case_sensitive && x->value == y.value;
  }
  if (auto* x = std::get_if<Condition::Extension>(&a.body)) {
    return x->value == std::get<Condition::Extension>(b.body).value;
  }
  if (auto* x = std::get_if<Condition::Size>(&a.body)) {
    auto& y = std::get<Condition::Size>(b.body);
    return x->op == y.op && x->value == y.value;
  }
  // Reached only when both sides hold ModifiedAge, because the indices matched and the other three
  // alternatives were ruled out above.
  auto& x = std::get<Condition::ModifiedAge>(a.body);
  auto& y = std::get<Condition::ModifiedAge>(b.body);
  return x.op == y.op && x.value == y.value;
}

// Follows condition_eq: equal indices first, then the one field of the alternative; Trash has no
// fields, so the final return covers it.
bool action_eq(const Action& a, const Action& b) {
  if (a.body.index() != b.body.index()) return false;
  if (auto* x = std::get_if<Action::Move>(&a.body)) return x->destination == std::get<Action::Move>(b.body).destination;
  if (auto* x = std::get_if<Action::Copy>(&a.body)) return x->destination == std::get<Action::Copy>(b.body).destination;
  if (auto* x = std::get_if<Action::Rename>(&a.body))
    return x->template_text == std::get<Action::Rename>(b.body).template_text;
  return true;  // any two trash actions are equal
}

namespace {

// Equal only with the same length and pairwise-equal elements in order: two empty lists are equal,
// while [a, b] and [b, a] are not.
template <typename T, typename Eq>
bool lists_eq(const std::vector<T>& a, const std::vector<T>& b, Eq eq) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!eq(a[i], b[i])) return false;
  return true;
}

}  // namespace

// A linear scan, so with repeated ids the earlier folder wins; the pointer stays usable only while
// `config.folders` is not resized or destroyed.
const Folder* folder_with_id(const Config& config, std::string_view id) {
  for (const Folder& folder : config.folders) {
    if (folder.id == id) return &folder;
  }
  return nullptr;
}

const Rule* rule_with_id(const Config& config, std::string_view id) {
  for (const Rule& rule : config.rules) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

// Compares every field of Folder, the id included, so two folders that differ only in id are
// unequal.
bool folder_eq(const Folder& a, const Folder& b) {
  return a.id == b.id && a.name == b.name && a.path == b.path && a.recursive == b.recursive;
}

bool rule_eq(const Rule& a, const Rule& b) {
  return a.id == b.id && a.folder_id == b.folder_id && a.name == b.name && a.enabled == b.enabled &&
         a.match_mode == b.match_mode && lists_eq(a.conditions, b.conditions, condition_eq) &&
         lists_eq(a.actions, b.actions, action_eq) && a.collision == b.collision;
}

// Compares all five Config fields; the folder and rule lists must match element by element in
// order.
bool config_eq(const Config& a, const Config& b) {
  return a.schema_version == b.schema_version && a.paused == b.paused && a.theme == b.theme &&
         lists_eq(a.folders, b.folders, folder_eq) && lists_eq(a.rules, b.rules, rule_eq);
}

// The records own all their data by value, so a copy shares nothing.
Rule clone_rule(const Rule& rule) { return rule; }
// Copies of the vectors themselves, since every element owns its strings and lists.
std::vector<Rule> clone_rules(const std::vector<Rule>& rules) { return rules; }
std::vector<Folder> clone_folders(const std::vector<Folder>& folders) { return folders; }

}  // namespace tf
