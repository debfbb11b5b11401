// Rule bundle records, files, checks and merging.
#include "model/bundle.h"

#include <optional>
#include <unordered_map>
#include <utility>

#include "model/config_json.h"
#include "model/path_rules.h"
#include "model/text.h"
#include "model/time_text.h"
#include "model/uuid.h"
#include "model/validate.h"
#include "platform/file_ops.h"
#include "platform/read_file.h"

namespace tf {
namespace {

// The order of these keys is the index that read_rule_bundle_record switches on: 0 format, 1
// schemaVersion, 2 exportedAt, 3 folders, and 4 rules through its default branch. Reordering them
// would send values into the wrong fields.
constexpr std::string_view kBundleKeys[] = {"format", "schemaVersion", "exportedAt", "folders", "rules"};

// Moves a successful result into `out`. On failure it returns the error and leaves `out` as it
// was.
template <typename T>
Status assign(Result<T> result, T& out) {
  if (!result.ok()) return std::move(result).error();
  out = std::move(result).value();
  return ok_status();
}

Error bundle_too_large() { return make_error("Rule exports must be at most 2 MiB."); }

// The parent folder and the last component of an absolute export target,
// trailing slashes ignored; nullopt when the target has no parent (a root).
struct ExportTarget {
  std::string parent;
  std::string name;
};
// Worked examples: "/home/a/x.json/" trims to "/home/a/x.json", giving parent "/home/a" and name
// "x.json". "/x.json" leaves an empty parent, which becomes "/". "/a//b" gives parent "/a". "///"
// and a target with no slash give nullopt.
std::optional<ExportTarget> split_export_target(std::string_view target) {
  std::size_t end = target.find_last_not_of('/');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view trimmed = target.substr(0, end + 1);
  std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view parent = trimmed.substr(0, slash);
  std::size_t parent_end = parent.find_last_not_of('/');
  parent = parent_end == std::string_view::npos ? std::string_view("/") : parent.substr(0, parent_end + 1);
  return ExportTarget{std::string(parent), std::string(trimmed.substr(slash + 1))};
}

}  // namespace

// The comparison depends on order: folders and rules are compared position by position, so the
// same items in another order are unequal.
bool rule_bundle_eq(const RuleBundle& a, const RuleBundle& b) {
  if (a.format != b.format || a.schema_version != b.schema_version || a.exported_at != b.exported_at ||
      a.folders.size() != b.folders.size() || a.rules.size() != b.rules.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.folders.size(); ++i) {
    if (!folder_eq(a.folders[i], b.folders[i])) return false;
  }
  for (std::size_t i = 0; i < a.rules.size(); ++i) {
    if (!rule_eq(a.rules[i], b.rules[i])) return false;
  }
  return true;
}

// Keys are added in the same order as kBundleKeys.
json::Value rule_bundle_to_json(const RuleBundle& bundle) {
  json::Value value = json::Value::make_object();
  value.add("format", json::Value::from_string(bundle.format));
  value.add("schemaVersion", json::Value::from_u64(bundle.schema_version));
  value.add("exportedAt", json::Value::from_string(bundle.exported_at));
  value.add("folders", folders_to_json(bundle.folders));
  value.add("rules", rules_to_json(bundle.rules));
  return value;
}

std::string write_rule_bundle_text(const RuleBundle& bundle) {
  return json::to_indented(rule_bundle_to_json(bundle));
}

// The callback gets the index in kBundleKeys of each key read, and stores the parsed value into
// the matching bundle field.
Result<RuleBundle> read_rule_bundle_record(strict::Source& source) {
  RuleBundle bundle;
  TF_TRY_STATUS(strict::read_record(source, "RuleBundle", kBundleKeys,
                                    [&](strict::Source& s, std::size_t i) -> Status {
                                      switch (i) {
                                        case 0: return assign(strict::read_string(s), bundle.format);
                                        case 1: return assign(strict::read_u32(s), bundle.schema_version);
                                        case 2: return assign(strict::read_string(s), bundle.exported_at);
                                        case 3: return assign(read_folder_list(s), bundle.folders);
                                        default: return assign(read_rule_list(s), bundle.rules);
                                      }
                                    }));
  return bundle;
}

// The text form must also pass source.finish() after the record. If reading the record fails, its
// error is returned without calling finish.
Result<RuleBundle> read_rule_bundle_json(std::string_view text) {
  strict::TextSource source(text);
  Result<RuleBundle> bundle = read_rule_bundle_record(source);
  if (!bundle.ok()) return bundle;
  TF_TRY_STATUS(source.finish());
  return bundle;
}

// The value form skips finish() and reads its keys as sorted.
Result<RuleBundle> read_rule_bundle_json(const json::Value& value) {
  strict::ValueSource source(value, /*sorted_keys=*/true);
  return read_rule_bundle_record(source);
}

namespace {

// Format and schema version come from the constants, not from config.schema_version. Folders and
// rules are cloned, so the bundle does not share them with `config`.
RuleBundle build_rule_bundle_with(const Config& config, std::string exported_at) {
  RuleBundle bundle;
  bundle.format = std::string(kRuleBundleFormat);
  bundle.schema_version = kSupportedSchemaVersion;
  bundle.exported_at = std::move(exported_at);
  bundle.folders = clone_folders(config.folders);
  bundle.rules = clone_rules(config.rules);
  return bundle;
}

}  // namespace

// Gives a fixed timestamp where build_rule_bundle uses the current time.
RuleBundle build_rule_bundle_at(const Config& config, std::int64_t seconds, std::uint32_t nanos) {
  return build_rule_bundle_with(config, format_rfc3339_utc(seconds, nanos));
}

RuleBundle build_rule_bundle(const Config& config) { return build_rule_bundle_with(config, utc_now_rfc3339()); }

// The format is checked first. Then a Config carrying only the bundle's schema version, folders
// and rules goes through validate_config; its other fields keep their defaults.
Status check_bundle_format(const RuleBundle& bundle, bool check_paths, std::string_view profile_folder) {
  if (bundle.format != kRuleBundleFormat) return make_error("This is not a Tidyframe rule export.");
  Config config;
  config.schema_version = bundle.schema_version;
  config.folders = bundle.folders;
  config.rules = bundle.rules;
  return validate_config(config, check_paths, profile_folder);
}

// Reading at most one byte past the limit lets a file of exactly kMaxRuleBundleBytes pass while
// any larger file is caught without reading all of it. An empty optional is reported as a symbolic
// link. Paths are not checked here.
Result<RuleBundle> read_rule_bundle(std::string_view path) {
  TF_TRY(read, read_regular_file_prefix(path, kMaxRuleBundleBytes + 1));
  if (!read.has_value()) return make_error("Choose a regular JSON export, not a symbolic link.");
  const std::string& bytes = *read;
  if (bytes.size() > kMaxRuleBundleBytes) return bundle_too_large();
  Result<RuleBundle> bundle = read_rule_bundle_json(bytes);
  if (!bundle.ok()) return wrap_error(std::move(bundle).error(), "Invalid Tidyframe rule JSON.");
  TF_TRY_STATUS(check_bundle_format(*bundle, /*check_paths=*/false));
  return bundle;
}

// Only the leading "/" is checked; the rest is left to split_export_target and resolve_folder.
Status check_export_path(std::string_view target) {
  if (target.empty() || target.front() != '/') return make_error("Export path must be absolute.");
  return ok_status();
}

// The order is path check, text built and size checked, target split, then parent resolved. Every
// failure before write_new_file returns with nothing written.
Status write_rule_bundle_file(const Config& config, std::string_view target) {
  TF_TRY_STATUS(check_export_path(target));
  // Built before anything touches the disk, so a failure here leaves
  // nothing behind.
  const std::string text = write_rule_bundle_text(build_rule_bundle(config));
  if (text.size() > kMaxRuleBundleBytes) return bundle_too_large();

  // For example "/" or "///" has no parent and fails here.
  std::optional<ExportTarget> split = split_export_target(target);
  if (!split) return make_error("Export needs a parent directory.");
  if (!is_valid_utf8(split->parent)) return make_error("Invalid export folder.");
  TF_TRY(folder, resolve_folder(split->parent, /*must_exist=*/true));

  // The file is published in the folder that was resolved, opened once
  // without links, where its temporary file is made too.
  FileOpStatus written = write_new_file(folder, split->name, text);
  if (written.ok()) return ok_status();
  FileOpError failure = std::move(written).error();
  // Only a failed publish gets the overwrite message. Any other stage not listed below returns its
  // error unchanged.
  switch (failure.stage) {
    case FileOpStage::publish:
      return wrap_error(std::move(failure.error),
                        "Export was not saved. Choose a new filename; existing files are never overwritten.");
    case FileOpStage::remove_temp:
    case FileOpStage::flush_folder:
      // The export landed complete and flushed under its name; only
      // removing a leftover name or flushing the folder entry failed.
      return ok_status();
    default:
      break;
  }
  return std::move(failure.error);
}

// `stored` is copied, so any failure leaves it untouched and the caller gets only an error.
Result<Config> merge_rule_bundle(const Config& stored, const RuleBundle& bundle, bool replace,
                                 std::string_view profile_folder) {
  Config result = stored;
  // Replacing clears only folders and rules; every other field of the stored Config is kept.
  if (replace) {
    result.folders.clear();
    result.rules.clear();
  }

  // Path keys of the result's folders as resolved, filled in order as the
  // search reaches them.
  std::vector<std::string> resolved_keys;
  std::unordered_map<std::string, std::string> folder_mapping;
  for (const Folder& incoming : bundle.folders) {
    TF_TRY(resolved, resolve_folder(incoming.path, /*must_exist=*/false));
    const std::string key = path_key(resolved);

    std::optional<std::size_t> found;
    // resolved_keys[i] is resolved only when the search first reaches index i, then reused.
    // Folders appended by earlier incoming entries are resolved too once reached. So two incoming
    // folders with the same path map to one folder, and the second must have the same recursive
    // flag.
    for (std::size_t i = 0; i < result.folders.size(); ++i) {
      if (i == resolved_keys.size()) {
        TF_TRY(existing, resolve_folder(result.folders[i].path, /*must_exist=*/false));
        resolved_keys.push_back(path_key(existing));
      }
      if (resolved_keys[i] == key) {
        found = i;
        break;
      }
    }

    if (found) {
      const Folder& existing = result.folders[*found];
      if (existing.recursive != incoming.recursive) {
        return make_error("Folder '" + existing.name + "' is already watched with different recursion settings.");
      }
      // A later incoming folder with the same id overwrites the earlier mapping.
      folder_mapping.insert_or_assign(incoming.id, existing.id);
      continue;
    }
    TF_TRY(id, new_uuid_v4());
    folder_mapping.insert_or_assign(incoming.id, id);
    // A new folder gets a fresh id and the incoming name, and stores the resolved path as lossy
    // UTF-8.
    result.folders.push_back(Folder{std::move(id), incoming.name, lossy_utf8(resolved), incoming.recursive});
  }

  // Every imported rule gets a fresh id and the mapped folder id, and is disabled. A rule naming a
  // folder absent from the bundle fails the whole merge.
  for (const Rule& incoming : bundle.rules) {
    auto mapped = folder_mapping.find(incoming.folder_id);
    if (mapped == folder_mapping.end()) return make_error("Import folder mapping is incomplete.");
    TF_TRY(id, new_uuid_v4());
    Rule rule = clone_rule(incoming);
    rule.id = std::move(id);
    rule.folder_id = mapped->second;
    rule.enabled = false;
    result.rules.push_back(std::move(rule));
  }

  // Validation checks paths against the merged result, so a conflict between stored and imported
  // entries fails the merge.
  TF_TRY_STATUS(validate_config(result, /*check_paths=*/true, profile_folder));
  return result;
}

}  // namespace tf
