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

  TF_TRY(loaded, load_stored_config(state));
  const Config stored = std::move(loaded);
  TF_TRY(current, current_generation(state));
  const std::uint64_t generation = current;

  TF_TRY_STATUS(validate_config(candidate_with(stored, rule), true));

  TF_TRY(found, find_folder(stored, rule.folder_id));
  const Folder* folder = found;

  TF_TRY(compiled, compile_conditions(rule));
  TF_TRY(revision, rule_revision(rule, *folder));

  PreviewCollector collector;
  ReservedNames reserved;

  std::vector<PendingRun> pending;
  {
    TF_TRY(store, state.store.lock());
    TF_TRY(runs, pending_runs_for(*store, rule.id, revision));
    pending = std::move(runs);
  }
  std::unordered_set<std::string> pending_keys;
  for (const PendingRun& run : pending)
    for (const std::string& key : run.progress.fingerprints) pending_keys.insert(key);

  bool offering = true;
  for (PendingRun& run : pending) {
    PreviewEntry entry = entry_from_plan(check_recovery_destination(run.progress, stored.folders, reserved));
    entry.pending_run = std::move(run);
    entry.resuming = true;
    if (!collect_preview_entry(collector, std::move(entry))) {
      offering = false;
      break;
    }
  }

  if (offering && !collector.truncated) {
    TF_TRY(scanned, scan_folder(*folder));
    for (const ScannedFile& file : scanned) {
      TF_TRY(matched, matches_conditions(compiled, file.path, file.fingerprint, std::chrono::system_clock::now()));
      if (!matched) continue;

      TF_TRY(key, fingerprint_key(file.fingerprint));
      if (pending_keys.contains(key)) continue;

      bool known = false;
      {
        TF_TRY(store, state.store.lock());
        TF_TRY(found, is_known_file(*store, rule.id, revision, key));
        known = found;
      }

      PreviewEntry entry;
      if (known) {
        entry = unplanned_entry(file);
        entry.previously_processed = true;
      } else {
        Result<FilePlan> plan = plan_file(stored, rule, file.path, file.fingerprint, reserved);
        if (plan.ok()) {
          entry = entry_from_plan(std::move(plan).value());
        } else {
          entry = unplanned_entry(file);
          entry.blocked = plan.error().full_text();
        }
      }
      if (!collect_preview_entry(collector, std::move(entry))) break;
    }
  }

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
