// Condition compilation and matching, the rule revision, and the enabled
// rules of one watched folder.
#include "model/match.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include "model/config_json.h"
#include "model/json.h"
#include "model/rename_template.h"
#include "model/sha256.h"
#include "model/text.h"
#include "platform/path_parts.h"

namespace tf {
namespace {

constexpr double kSecondsPerDay = 86400.0;

// a - b, clamped to the signed 64-bit range instead of overflowing.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  // The builtin reports overflow by returning true; only then is the result clamped below.
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  // Overflow means the true difference lies outside the range: subtracting a negative b overshoots
  // upward (max - (-1) gives max), and subtracting a positive b overshoots downward.
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test comes first so the substr offset can never wrap below zero.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Without case sensitivity both sides are lower-cased into local strings that outlive the views,
// so "Report.PDF" contains "pdf" holds.
bool text_holds(const NameCondition& condition, std::string_view file_name) {
  std::string name_folded;
  std::string value_folded;
  std::string_view name = file_name;
  std::string_view value = condition.value;
  if (!condition.case_sensitive) {
    name_folded = to_lower(file_name);
    value_folded = to_lower(condition.value);
    name = name_folded;
    value = value_folded;
  }
  switch (condition.op) {
    case TextOperator::is:
      return name == value;
    case TextOperator::contains:
      return name.find(value) != std::string_view::npos;
    case TextOperator::starts_with:
      // substr clamps to the name's length, so a name shorter than the value compares unequal
      // rather than failing.
      return name.substr(0, value.size()) == value;
    case TextOperator::ends_with:
      return ends_with(name, value);
    case TextOperator::matches:
      break;
  }
  // `matches` never reaches here in normal use, because condition_holds sends it to the compiled
  // expression first.
  assert(false && "matches is handled by the compiled expression");
  return false;
}

// The suffixes of an extension list: for each comma-separated item, "."
// and the item without surrounding white space and leading dots,
// lower-cased.
std::vector<std::string> extension_suffixes(const ExtensionCondition& condition) {
  // Empty items still yield ".", so an empty value gives one suffix and the list is never empty; "
  // .PDF, txt,," gives ".pdf", ".txt", "." and ".".
  std::vector<std::string> suffixes;
  std::string_view rest = condition.value;
  while (true) {
    const std::size_t comma = rest.find(',');
    std::string_view item = trim_white_space(rest.substr(0, comma));
    while (!item.empty() && item.front() == '.') item.remove_prefix(1);
    suffixes.push_back("." + to_lower(item));
    if (comma == std::string_view::npos) return suffixes;
    rest.remove_prefix(comma + 1);
  }
}

bool extension_holds(const std::vector<std::string>& suffixes, std::string_view file_name) {
  // The name is lower-cased once and then tested against every suffix; any single match is enough.
  const std::string name = to_lower(file_name);
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&name](const std::string& suffix) { return ends_with(name, suffix); });
}

// Comparisons are strict, so a limit equal to the actual value holds under neither operator; an
// operator outside the two cases gives false.
bool number_holds(NumberOperator op, auto actual, auto limit) {
  switch (op) {
    case NumberOperator::greater_than:
      return actual > limit;
    case NumberOperator::less_than:
      return actual < limit;
  }
  return false;
}

Result<bool> condition_holds(const CompiledCondition& compiled, std::string_view file_name, double age_days,
                             std::uint64_t length) {
  // Dispatches on the alternative held by the condition body; the static_assert makes any new
  // alternative fail to compile here.
  return std::visit(
      [&](const auto& body) -> Result<bool> {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, NameCondition>) {
          if (body.op != TextOperator::matches) return text_holds(body, file_name);
          if (!compiled.expression) return make_error("Missing compiled filename expression.");
          // PartialMatch searches anywhere in the file name, not the full path; anchors in the
          // pattern are needed for whole-name matching.
          return RE2::PartialMatch(file_name, *compiled.expression);
        } else if constexpr (std::is_same_v<T, ExtensionCondition>) {
          // A list always gives at least one suffix; none means the
          // condition was not compiled with compile_condition.
          if (compiled.extension_suffixes.empty()) return extension_holds(extension_suffixes(body), file_name);
          // Suffixes prepared by compile_condition avoid re-splitting the list for every file.
          return extension_holds(compiled.extension_suffixes, file_name);
        } else if constexpr (std::is_same_v<T, SizeCondition>) {
          // Size conditions compare the fingerprint's length against the stored limit.
          return number_holds(body.op, length, body.value);
        } else {
          static_assert(std::is_same_v<T, ModifiedAgeCondition>);
          // Age is fractional and may be negative for a modification time in the future.
          return number_holds(body.op, age_days, body.value);
        }
      },
      compiled.condition.body);
}

}  // namespace

Result<CompiledCondition> compile_condition(const Condition& condition) {
  // Other condition kinds keep a null expression and no suffixes.
  CompiledCondition compiled{condition, nullptr, {}};
  if (const auto* name = std::get_if<NameCondition>(&condition.body); name && name->op == TextOperator::matches) {
    // A build failure returns the expression engine's error unchanged and ends compilation.
    TF_TRY(expression, compile_name_expression(name->value, name->case_sensitive));
    compiled.expression = std::move(expression);
  }
  if (const auto* extension = std::get_if<ExtensionCondition>(&condition.body)) {
    compiled.extension_suffixes = extension_suffixes(*extension);
  }
  return compiled;
}

// The rule's condition order is kept, since matching stops at the first deciding condition.
Result<CompiledConditions> compile_conditions(const Rule& rule) {
  CompiledConditions compiled;
  compiled.match_mode = rule.match_mode;
  compiled.conditions.reserve(rule.conditions.size());
  for (const Condition& condition : rule.conditions) {
    TF_TRY(one, compile_condition(condition));
    compiled.conditions.push_back(std::move(one));
  }
  return compiled;
}

Result<bool> matches_conditions(const CompiledConditions& compiled, std::string_view file_path,
                                const Fingerprint& fingerprint, std::chrono::system_clock::time_point now) {
  const std::optional<std::string_view> name = last_path_component(file_path);
  // Only the last path component is matched, and it must be valid UTF-8 for the text and
  // expression tests.
  if (!name || !is_valid_utf8(*name)) return make_error("Invalid filename.");

  // duration_cast truncates the sub-second part of `now`.
  const std::int64_t now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // E.g. now 1,000,000 s and modified 870,400 s give 129,600 / 86,400 = 1.5 days.
  const double age_days =
      static_cast<double>(saturating_sub(now_seconds, fingerprint.modified_seconds)) / kSecondsPerDay;

  // Under `any` a true result decides, under `all` a false one; running out of conditions returns
  // the opposite value.
  const bool decided_by = compiled.match_mode == MatchMode::any;
  for (const CompiledCondition& condition : compiled.conditions) {
    // A failing condition aborts the whole match with its error.
    TF_TRY(holds, condition_holds(condition, *name, age_days, fingerprint.length));
    if (holds == decided_by) return decided_by;
  }
  return !decided_by;
}

std::string rule_revision_text(const Rule& rule, const Folder& folder) {
  // Field order is part of the digest input: reordering these writes changes every revision. E.g.
  // folder "/data", not recursive, begins ["/data",false,.
  std::string text = "[";
  json::write_string(text, folder.path);
  text += folder.recursive ? ",true," : ",false,";
  write_conditions_json(rule.conditions, text);
  text += ',';
  json::write_string(text, enum_name(rule.match_mode));
  text += ',';
  write_actions_json(rule.actions, text);
  text += ',';
  json::write_string(text, enum_name(rule.collision));
  text += ']';
  return text;
}

Result<std::string> rule_revision(const Rule& rule, const Folder& folder) {
  // The digest covers exactly the text above, so only edits to those fields change the revision.
  return sha256_hex(rule_revision_text(rule, folder));
}

Result<std::vector<ActiveRule>> rules_for_folder(const Config& config, const Folder& folder) {
  std::vector<ActiveRule> active;
  for (const Rule& rule : config.rules) {
    if (!rule.enabled || rule.folder_id != folder.id) continue;
    TF_TRY(compiled, compile_conditions(rule));
    TF_TRY(revision, rule_revision(rule, folder));
    // `&rule` points into config.rules, so that vector must stay unchanged while the result is in
    // use.
    active.push_back(ActiveRule{std::move(compiled), &rule, std::move(revision)});
  }
  return active;
}

}  // namespace tf
