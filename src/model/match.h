// Condition matching and the rule revision. A rule's conditions are compiled
// once (regular expressions built with a compiled-size limit) and then tested
// against each file's name, size and age. The revision is a digest of
// everything that decides what a rule does to a file; it keys the processed
// records and pending runs, so an edit that changes the rule's effect makes
// the rule act again while renaming or toggling it does not.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/config.h"
#include "model/fingerprint.h"
#include "model/name_expression.h"
#include "platform/error.h"

namespace tf {

// One condition ready for matching: a copy of the condition and, for a name
// condition with the operator `matches`, its compiled expression (shared, as
// a compiled expression is immutable and safe to use from several threads);
// for an extension condition, each listed extension as the suffix a file
// name ends with (".", the extension trimmed of white space and of leading
// dots, lower-cased; made at match time when absent). Letter case of file
// names is folded at match time.
struct CompiledCondition {
  Condition condition;
  std::shared_ptr<const RE2> expression;
  std::vector<std::string> extension_suffixes;
};

// A rule's compiled conditions in the rule's order, with its match mode.
struct CompiledConditions {
  std::vector<CompiledCondition> conditions;
  MatchMode match_mode = MatchMode::all;
};

// One enabled rule of one watched folder, prepared for the engine. `rule`
// points into the configuration, which the caller keeps alive meanwhile.
struct ActiveRule {
  CompiledConditions compiled;
  const Rule* rule = nullptr;
  std::string revision;
};

// A copy of the condition, with its expression built for `matches` by
// compile_name_expression (the same build validation checks); a build
// failure returns the expression engine's error text alone.
Result<CompiledCondition> compile_condition(const Condition& condition);

// Each condition compiled in order; the first failure ends the call.
Result<CompiledConditions> compile_conditions(const Rule& rule);

// Whether the file at `file_path` with `fingerprint` satisfies the compiled
// conditions at the instant `now` (UTC). Under `all` the first condition that
// does not hold decides false, under `any` the first that holds decides true;
// later conditions are not evaluated. An empty list gives true under `all`
// and false under `any`.
// Failures: "Invalid filename." when the path has no last component or that
// component is not valid UTF-8; "Missing compiled filename expression." for a
// `matches` condition without its expression.
// The age in days is (whole seconds of `now` minus the fingerprint's
// modification seconds, saturated to the signed 64-bit range) / 86400.0;
// nanoseconds are ignored on both sides, and a future time gives a negative
// age. Name texts compare by bytes after full lower-casing unless the
// condition is case-sensitive; extensions always compare without case.
Result<bool> matches_conditions(const CompiledConditions& compiled, std::string_view file_path,
                                const Fingerprint& fingerprint,
                                std::chrono::system_clock::time_point now);

// The revision text of a rule in its own watched folder: the compact JSON
// array [path, recursive, conditions, matchMode, actions, collision], with
// the folder path as written in the configuration and the conditions and
// actions in the configuration writer's form. The rule's id, folder id, name
// and enabled flag and the folder's id and name do not enter it.
std::string rule_revision_text(const Rule& rule, const Folder& folder);

// The rule revision: the lowercase hexadecimal SHA-256 of the revision text.
Result<std::string> rule_revision(const Rule& rule, const Folder& folder);

// An ActiveRule for each rule of `config` whose `enabled` is true and whose
// `folderId` equals `folder.id` byte for byte, in configuration order. Each
// is compiled and then given its revision; the first failure replaces the
// whole list.
Result<std::vector<ActiveRule>> rules_for_folder(const Config& config, const Folder& folder);

}  // namespace tf
