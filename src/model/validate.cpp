// Configuration validation in its fixed order.
#include "model/validate.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "model/name_expression.h"
#include "model/path_rules.h"
#include "model/rename_template.h"
#include "model/text.h"
#include "model/uuid.h"

namespace tf {
namespace {

// A watched folder as resolved on disk, for the overlap and destination
// checks.
struct ResolvedFolder {
  // path is the canonical form from resolve_folder, and recursive is copied from the folder so
  // same_or_inside can tell the two kinds of watched folder apart.
  std::string path;
  bool recursive = false;
};

// Blankness trims White_Space first, but the byte limit applies to the untrimmed text as written.
bool is_nonblank_within(std::string_view text, std::size_t max_bytes) {
  return !is_blank(text) && text.size() <= max_bytes;
}

// The parsed bytes are dropped: only well-formedness matters here, and identifiers are still
// compared as exact text.
Status check_id(const std::string& id) {
  Result<UuidBytes> parsed = parse_uuid(id);
  if (!parsed.ok()) return wrap_error(std::move(parsed).error(), "Folder and rule IDs must be UUIDs.");
  return ok_status();
}

// ASCII only; every byte of a multibyte UTF-8 character is 0x80 or above and fails.
bool is_extension_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

Status check_condition(const Condition& condition) {
  if (const auto* name = std::get_if<Condition::Name>(&condition.body)) {
    if (!byte_length_within(name->value, 1, kMaxNameValueBytes)) {
      return make_error("A filename condition needs 1 to 512 bytes of text.");
    }
    // Only matches compiles the value; every other operator accepts any text of 1 to 512 bytes.
    if (name->op == TextOperator::matches) {
      auto compiled = compile_name_expression(name->value, name->case_sensitive);
      if (!compiled.ok()) {
        return wrap_error(std::move(compiled).error(),
                          "Invalid or excessively complex filename expression.");
      }
    }
    return ok_status();
  }
  if (const auto* extension = std::get_if<Condition::Extension>(&condition.body)) {
    if (!byte_length_within(extension->value, 1, kMaxExtensionListBytes) ||
        !is_valid_extension_list(extension->value)) {
      return make_error("Use a comma-separated list of extensions, such as pdf, jpg, tar.gz.");
    }
    return ok_status();
  }
  if (const auto* size = std::get_if<Condition::Size>(&condition.body)) {
    // The limit itself, 2^53 - 1, passes; only larger sizes are refused.
    if (size->value > kMaxPortableInteger) {
      return make_error("File size exceeds the portable integer range.");
    }
    return ok_status();
  }
  // Any body that is not Name, Extension or Size is read as ModifiedAge; positive infinity fails
  // the upper bound below and negative infinity the lower one.
  const auto& age = std::get<Condition::ModifiedAge>(condition.body);
  // NaN fails both comparisons, so it is refused by the negated test;
  // negative zero compares equal to zero and passes.
  if (!(age.value >= 0.0 && age.value <= kMaxAgeDays)) {
    return make_error("File age must be between 0 and 36,500 days.");
  }
  return ok_status();
}

// True when the canonical path `resolved` is the profile folder or lies
// inside it; never without a profile folder.
bool inside_profile(std::string_view resolved, std::string_view profile_folder) {
  return !profile_folder.empty() && is_inside(resolved, profile_folder);
}

Status check_destination(const std::string& destination, bool check_paths,
                         const std::vector<ResolvedFolder>& watched, std::string_view profile_folder) {
  // The blank and length checks run even with check_paths off; only resolution and the path
  // comparisons below need the disk.
  if (!is_nonblank_within(destination, kMaxFolderPathBytes)) {
    return make_error("Choose a destination for every move/copy action.");
  }
  if (!check_paths) return ok_status();
  // must_exist false lets a destination that has not been created yet be checked; a resolution
  // failure is returned unchanged.
  TF_TRY(resolved, resolve_folder(destination, /*must_exist=*/false));
  for (const ResolvedFolder& folder : watched) {
    // watched holds every folder of the configuration, not only the rule's own, so a destination
    // inside any watched folder fails.
    if (same_or_inside(resolved, folder.path, folder.recursive)) {
      return make_error(
          "Move/copy destinations cannot be watched folders or recursively watched subfolders.");
    }
  }
  if (inside_profile(resolved, profile_folder)) {
    return make_error(profile_folder_message("Move/copy destinations", profile_folder));
  }
  return ok_status();
}

Status check_actions(const std::vector<Action>& actions, bool check_paths,
                     const std::vector<ResolvedFolder>& watched, std::string_view profile_folder) {
  // An empty list fails here before the loop, so every rule reaching the loop has at least one
  // action.
  if (actions.empty() || actions.size() > kMaxActions) {
    return make_error("A rule needs between 1 and 8 actions.");
  }
  for (std::size_t i = 0; i < actions.size(); ++i) {
    const Action& action = actions[i];
    if (const auto* move = std::get_if<Action::Move>(&action.body)) {
      TF_TRY_STATUS(check_destination(move->destination, check_paths, watched, profile_folder));
    } else if (const auto* copy = std::get_if<Action::Copy>(&action.body)) {
      TF_TRY_STATUS(check_destination(copy->destination, check_paths, watched, profile_folder));
    } else if (const auto* rename = std::get_if<Action::Rename>(&action.body)) {
      TF_TRY_STATUS(validate_rename_template(rename->template_text));
    } else {
      assert(std::holds_alternative<Action::Trash>(action.body));
      // Trash at the last index passes and at any earlier index fails, so at most one Trash can
      // pass.
      if (i + 1 != actions.size()) return make_error("Trash must be the final action.");
    }
  }
  return ok_status();
}

}  // namespace

std::string profile_folder_message(std::string_view what, std::string_view profile_folder) {
  // lossy_utf8 keeps the message valid UTF-8 even when the profile path holds ill-formed bytes.
  return std::string(what) + " cannot be inside Tidyframe's profile folder " + lossy_utf8(profile_folder) + ".";
}

bool is_valid_extension_list(std::string_view list) {
  std::size_t start = 0;
  for (;;) {
    // With no further comma, npos makes substr take the rest; a leading or trailing comma yields
    // an empty piece, so ",pdf" and "pdf," both fail.
    std::size_t comma = list.find(',', start);
    std::string_view piece = trim_white_space(
        list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Strips every leading dot: " .tar.gz" becomes "tar.gz" and passes, while "..." becomes empty
    // and fails; find_first_not_of returns npos for an all-dot piece, and min clamps it to the
    // size.
    piece.remove_prefix(std::min(piece.find_first_not_of('.'), piece.size()));
    if (piece.empty()) return false;
    for (char c : piece) {
      if (!is_extension_character(c)) return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

Status validate_config(const Config& config, bool check_paths, std::string_view profile_folder) {
  // The limits also appear as literal text in the messages below, so changing a constant means
  // changing its message too.
  if (config.schema_version != kSupportedSchemaVersion) {
    return make_error("Unsupported rule schema " + std::to_string(config.schema_version) +
                      ". This build supports version 1.");
  }
  if (config.folders.size() > kMaxFolders || config.rules.size() > kMaxRules) {
    return make_error("A configuration may contain at most 100 folders and 500 rules.");
  }

  // The sets hold views into config's strings, which outlive this call, so no identifier is
  // copied.
  std::unordered_set<std::string_view> folder_ids;
  std::vector<ResolvedFolder> watched;
  for (const Folder& folder : config.folders) {
    TF_TRY_STATUS(check_id(folder.id));
    // A false second from insert means the exact text was seen before; the same UUID in other
    // letter case counts as a different id.
    if (!folder_ids.insert(folder.id).second) return make_error("Duplicate folder ID.");
    if (!is_nonblank_within(folder.name, kMaxNameBytes)) {
      return make_error("Folder names must contain between 1 and 120 bytes.");
    }
    if (!is_nonblank_within(folder.path, kMaxFolderPathBytes)) {
      return make_error("A folder path is missing or too long.");
    }
    // With check_paths off, watched stays empty, and check_destination returns before it would
    // read it.
    if (!check_paths) continue;
    TF_TRY(resolved, resolve_folder(folder.path, /*must_exist=*/false));
    if (inside_profile(resolved, profile_folder)) {
      return make_error(profile_folder_message("Watched folders", profile_folder));
    }
    for (const ResolvedFolder& earlier : watched) {
      // Nesting in either direction counts as overlap whatever the recursive flags; testing each
      // folder against all earlier ones covers every pair once.
      if (is_inside(resolved, earlier.path) || is_inside(earlier.path, resolved)) {
        return make_error("Watched folders must not overlap: " + folder.path);
      }
    }
    watched.push_back(ResolvedFolder{std::move(resolved), folder.recursive});
  }

  std::unordered_set<std::string_view> rule_ids;
  for (const Rule& rule : config.rules) {
    TF_TRY_STATUS(check_id(rule.id));
    if (!rule_ids.insert(rule.id).second) return make_error("Duplicate rule ID.");
    // All folder ids are collected before any rule, so a rule may name a folder listed anywhere;
    // this runs before the name check, so the message may quote a blank or overlong name.
    if (!folder_ids.contains(rule.folder_id)) {
      return make_error("Rule '" + rule.name + "' refers to a missing watched folder.");
    }
    if (!is_nonblank_within(rule.name, kMaxNameBytes)) {
      return make_error("Rule names must contain between 1 and 120 bytes.");
    }
    if (rule.conditions.empty() || rule.conditions.size() > kMaxConditions) {
      return make_error("A rule needs between 1 and 20 conditions.");
    }
    // Every condition of a rule is checked before any of its actions.
    for (const Condition& condition : rule.conditions) TF_TRY_STATUS(check_condition(condition));
    TF_TRY_STATUS(check_actions(rule.actions, check_paths, watched, profile_folder));
  }
  return ok_status();
}

}  // namespace tf
