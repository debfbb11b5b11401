// Rule bundles: the JSON file that carries watched folders and rules from
// one installation or profile to another. The record with its strict reader
// and two-space indented writer; building a bundle from a configuration;
// checking one; reading a bundle file for review; writing an export file
// that never replaces an existing file; and merging a bundle into a
// configuration, where imported rules always arrive disabled.
//
// The engine wraps the export and the import with the shared state (store
// lock, request lock, generation); everything here works on a Config.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/config.h"
#include "model/json.h"
#include "model/strict_json.h"
#include "platform/error.h"

namespace tf {

// The format tag every bundle carries, compared byte for byte.
inline constexpr std::string_view kRuleBundleFormat = "tidyframe.rules";
// The largest bundle file read, and the largest export written, in bytes.
inline constexpr std::size_t kMaxRuleBundleBytes = 2 * 1024 * 1024;

struct RuleBundle {
  std::string format;
  std::uint32_t schema_version = 1;
  // RFC 3339 UTC text when written; never examined when read.
  std::string exported_at;
  std::vector<Folder> folders;
  std::vector<Rule> rules;
};

// Field-by-field equality, as config_eq.
bool rule_bundle_eq(const RuleBundle& a, const RuleBundle& b);

// The record as a JSON value with the keys format, schemaVersion,
// exportedAt, folders, rules (in this order, and the configuration records'
// key order within).
json::Value rule_bundle_to_json(const RuleBundle& bundle);

// The bundle file text: the JSON indented by two spaces, no final line
// break.
std::string write_rule_bundle_text(const RuleBundle& bundle);

// Strict readers: all five keys required, unknown and repeated keys refused,
// the positional form (an array of the five values) accepted; messages of
// the configuration readers, with "struct RuleBundle" and "struct
// RuleBundle with 5 elements". The text reader reads one document (white
// space around it allowed); the value reader takes parsed command
// arguments. Neither checks the format tag or any limit.
Result<RuleBundle> read_rule_bundle_json(std::string_view text);
Result<RuleBundle> read_rule_bundle_json(const json::Value& value);
Result<RuleBundle> read_rule_bundle_record(strict::Source& source);

// A bundle of copies of every folder and rule of `config` exactly as stored
// (identifiers, names, paths and enabled flags included), format
// "tidyframe.rules", schema version 1, exported now.
RuleBundle build_rule_bundle(const Config& config);
// The same with the export instant given (seconds since the Unix epoch).
RuleBundle build_rule_bundle_at(const Config& config, std::int64_t seconds, std::uint32_t nanos);

// A format tag other than "tidyframe.rules" fails with "This is not a
// Tidyframe rule export."; then validate_config of the bundle's schema
// version, folders and rules with `check_paths` and `profile_folder`, its
// error unchanged.
Status check_bundle_format(const RuleBundle& bundle, bool check_paths, std::string_view profile_folder = {});

// Reads the bundle file at `path` for review:
//   - a failure to read the entry, open it or read it: the system error
//     alone (a missing file: "No such file or directory (os error 2)");
//   - anything but a regular file (a directory, a link, a FIFO, socket or
//     device, which is never opened or waited on): "Choose a regular JSON
//     export, not a symbolic link.";
//   - more than 2,097,152 bytes (at most one byte more is read): "Rule
//     exports must be at most 2 MiB.";
//   - not one JSON RuleBundle: "Invalid Tidyframe rule JSON." with the
//     reader's error as cause;
//   - then check_bundle_format without path checks, its error unchanged.
Result<RuleBundle> read_rule_bundle(std::string_view path);

// "Export path must be absolute." unless `target` starts with "/". The
// engine runs this before it loads the configuration to export.
Status check_export_path(std::string_view target);

// Writes the bundle of `config` as a new file at `target`; never replaces
// an existing file and leaves no temporary file behind when it fails. In
// order: check_export_path; the text is built in memory and must be at most
// 2,097,152 bytes ("Rule exports must be at most 2 MiB."), so that every
// export can be imported again; the target's parent ("Export needs a parent
// directory." when there is none; "Invalid export folder." when it is not
// valid UTF-8) must pass resolve_folder with must_exist (its error
// unchanged); an exclusive temporary file in it is written and flushed (the
// system error unchanged, or "too many temporary files exist"); the refusing
// move to the target name failing gives "Export was not saved. Choose a new
// filename; existing files are never overwritten." with the system error as
// cause.
Status write_rule_bundle_file(const Config& config, std::string_view target);

// The configuration that importing `bundle` into `stored` gives; `stored`
// itself is not changed. The caller has already run check_bundle_format
// with path checks. With `replace` every stored folder and rule is dropped
// first (schema version, paused flag and theme stay). Each bundle folder,
// resolved with resolve_folder (must_exist false), is mapped to the first
// folder of the result whose resolved path has the same path key, when the
// recursive flags agree ("Folder '{name}' is already watched with different
// recursion settings." naming that folder, when they do not), or else is
// appended with a new version-4 id and its resolved path. Each bundle rule
// is appended with a new id, its mapped folder id ("Import folder mapping is
// incomplete." when there is none) and enabled false. The result must pass
// validate_config with path checks and `profile_folder`; resolution and
// validation errors are returned unchanged.
Result<Config> merge_rule_bundle(const Config& stored, const RuleBundle& bundle, bool replace,
                                 std::string_view profile_folder = {});

}  // namespace tf
