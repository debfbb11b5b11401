// Building, bounding and keeping previews; see preview.h.
#include "engine/preview.h"

#include <cassert>
#include <string>
#include <unordered_set>
#include <utility>

#include "engine/requests.h"
#include "files/destination.h"
#include "files/plan.h"
#include "files/recovery.h"
#include "files/scan.h"
#include "model/match.h"
#include "model/uuid.h"
#include "model/validate.h"
#include "store/journal.h"
#include "store/profile_store.h"
#include "store/records.h"

namespace tf {
namespace {

PreviewEntry entry_from_plan(FilePlan plan) {
  PreviewEntry entry;
  entry.source = std::move(plan.source);
  entry.steps = std::move(plan.steps);
  entry.fingerprint = std::move(plan.fingerprint);
  entry.blocked = std::move(plan.blocked);
  entry.bytes = plan.bytes;
  return entry;
}

// An entry for a scanned file that is not planned (known, or planning
// failed): no steps, the scanned version.
PreviewEntry unplanned_entry(const ScannedFile& file) {
  PreviewEntry entry;
  entry.source = file.path;
  entry.fingerprint = file.fingerprint;
  entry.bytes = file.fingerprint.length;
  return entry;
}

// The stored configuration with `rule` in place of every stored rule of
// its id, appended at the end.
Config candidate_with(const Config& stored, const Rule& rule) {
  Config candidate = stored;
  std::erase_if(candidate.rules, [&](const Rule& existing) { return existing.id == rule.id; });
  candidate.rules.push_back(clone_rule(rule));
  return candidate;
}

// What one preview plans against: the stored configuration, the rule as
// the editor holds it, its folder, its compiled conditions and revision.
struct PreviewScope {
  const Config& stored;
  const Rule& rule;
  const Folder& folder;
  const CompiledConditions& compiled;
  const std::string& revision;
};

// The resume step: each interrupted run of the rule's revision, its
// destination checked again, offered as a resuming entry. Gives the
// fingerprint keys those runs hold; the scan leaves those files to them.
Result<std::unordered_set<std::string>> offer_pending_runs(AppState& state, const PreviewScope& scope,
                                                           PreviewCollector& collector, ReservedNames& reserved) {
  std::vector<PendingRun> pending;
  {
    TF_TRY(store, state.store.lock());
    TF_TRY(runs, pending_runs_for(*store, scope.rule.id, scope.revision));
    pending = std::move(runs);
  }
  std::unordered_set<std::string> pending_keys;
  for (const PendingRun& run : pending)
    for (const std::string& key : run.progress.fingerprints) pending_keys.insert(key);

  for (PendingRun& run : pending) {
    PreviewEntry entry = entry_from_plan(check_recovery_destination(run.progress, scope.stored.folders, reserved));
    entry.pending_run = std::move(run);
    entry.resuming = true;
    if (!collect_preview_entry(collector, std::move(entry))) break;
  }
  return pending_keys;
}

// The scan step: each file of the folder that matches the rule and that no
// pending run holds, as a previously processed entry when the revision
// knows it, else planned (or blocked when it cannot be planned). Stops
// when the collector refuses an entry.
Status offer_scanned_files(AppState& state, const PreviewScope& scope,
                           const std::unordered_set<std::string>& pending_keys, PreviewCollector& collector,
                           ReservedNames& reserved) {
  TF_TRY(scanned, scan_folder(scope.folder, {state.profile.identity}));
  for (const ScannedFile& file : scanned) {
    TF_TRY(matched, matches_conditions(scope.compiled, file.path, file.fingerprint, std::chrono::system_clock::now()));
    if (!matched) continue;

    TF_TRY(key, fingerprint_key(file.fingerprint));
    if (pending_keys.contains(key)) continue;

    bool known = false;
    {
      TF_TRY(store, state.store.lock());
      TF_TRY(found, is_known_file(*store, scope.rule.id, scope.revision, key));
      known = found;
    }

    PreviewEntry entry;
    if (known) {
      entry = unplanned_entry(file);
      entry.previously_processed = true;
    } else {
      Result<FilePlan> plan = plan_file(scope.stored, scope.rule, file.path, file.fingerprint,
                                                state.profile, reserved);
      if (plan.ok()) {
        entry = entry_from_plan(std::move(plan).value());
      } else {
        entry = unplanned_entry(file);
        entry.blocked = plan.error().full_text();
      }
    }
    if (!collect_preview_entry(collector, std::move(entry))) break;
  }
  return ok_status();
}

// The store step: the collected entries, actionable first, as a preview
// under a new token, kept among the open previews with the rule and the
// configuration generation it was planned against.
Result<RulePreview> store_preview(AppState& state, const Rule& rule, std::uint64_t generation,
                                  PreviewCollector collector) {
  TF_TRY(token, new_uuid_v4());
  RulePreview preview;
  preview.token = std::move(token);
  preview.rule_name = rule.name;
  preview.entries = std::move(collector.actionable);
  for (PreviewEntry& entry : collector.blocked_or_no_op) preview.entries.push_back(std::move(entry));
  for (PreviewEntry& entry : collector.previously_processed) preview.entries.push_back(std::move(entry));
  preview.truncated = collector.truncated;
  preview.omitted_entries = collector.omitted;

  {
    TF_TRY(previews, state.previews.lock());
    OpenPreviewTable& table = *previews;
    const MonotonicInstant now = state.clock.now();
    prune_expired_previews(table, now);
    if (table.size() >= kMaxOpenPreviews) return make_error("Close older previews before opening another.");
    OpenPreview open;
    open.preview = preview;
    open.rule = clone_rule(rule);
    open.created = now;
    open.generation = generation;
    const bool inserted = table.emplace(preview.token, std::move(open)).second;
    assert(inserted && "a new random token is never already open");
    (void)inserted;
  }
  return preview;
}

}  // namespace

bool is_actionable_entry(const PreviewEntry& entry) {
  if (entry.blocked.has_value()) return false;
  if (entry.resuming) return true;
  for (const PlannedStep& step : entry.steps)
    if (!step.no_op) return true;
  return false;
}

bool collect_preview_entry(PreviewCollector& collector, PreviewEntry entry) {
  if (entry.previously_processed) {
    if (collector.previously_processed.size() < kMaxProcessedPreviewEntries)
      collector.previously_processed.push_back(std::move(entry));
    return true;
  }
  if (is_actionable_entry(entry)) {
    if (collector.actionable.size() >= kMaxActionablePreviewEntries) {
      collector.truncated = true;
      return false;
    }
    collector.actionable.push_back(std::move(entry));
    return true;
  }
  if (collector.blocked_or_no_op.size() < kMaxBlockedPreviewEntries) {
    collector.blocked_or_no_op.push_back(std::move(entry));
  } else {
    ++collector.omitted;
  }
  return true;
}

bool preview_expired(const OpenPreview& preview, MonotonicInstant now) {
  if (preview.created > now) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - preview.created) >= kPreviewLifetime;
}

void prune_expired_previews(OpenPreviewTable& table, MonotonicInstant now) {
  std::erase_if(table, [&](const auto& item) { return preview_expired(item.second, now); });
}

Result<RulePreview> build_preview(AppState& state, const Rule& rule) {
  TF_TRY(request, state.request_lock.lock());

  TF_TRY(stored, load_stored_config(state));
  TF_TRY(generation, current_generation(state));
  TF_TRY_STATUS(validate_config(candidate_with(stored, rule), true, state.profile.path));
  TF_TRY(folder, find_folder(stored, rule.folder_id));
  TF_TRY(compiled, compile_conditions(rule));
  TF_TRY(revision, rule_revision(rule, *folder));
  const PreviewScope scope{stored, rule, *folder, compiled, revision};

  PreviewCollector collector;
  ReservedNames reserved;
  TF_TRY(pending_keys, offer_pending_runs(state, scope, collector, reserved));
  // A refused entry (the collector full) ends the offering.
  if (!collector.truncated) TF_TRY_STATUS(offer_scanned_files(state, scope, pending_keys, collector, reserved));
  return store_preview(state, rule, generation, std::move(collector));
}

json::Value rule_preview_to_json(const RulePreview& preview) {
  json::Value object = json::Value::make_object();
  object.add("token", json::Value::from_string(preview.token));
  object.add("ruleName", json::Value::from_string(preview.rule_name));
  json::Value entries = json::Value::make_array();
  for (const PreviewEntry& entry : preview.entries) {
    json::Value item = json::Value::make_object();
    item.add("source", json::Value::from_string(entry.source));
    item.add("bytes", json::Value::from_u64(entry.bytes));
    write_planned_steps(item, entry.steps);
    item.add("blocked", entry.blocked.has_value() ? json::Value::from_string(*entry.blocked) : json::Value::null());
    item.add("previouslyProcessed", json::Value::from_bool(entry.previously_processed));
    item.add("resuming", json::Value::from_bool(entry.resuming));
    entries.push(std::move(item));
  }
  object.add("entries", std::move(entries));
  object.add("truncated", json::Value::from_bool(preview.truncated));
  object.add("omittedEntries", json::Value::from_u64(preview.omitted_entries));
  return object;
}

}  // namespace tf
