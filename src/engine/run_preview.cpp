// Running an approved preview entry by entry.
#include "engine/run_preview.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "engine/preview.h"
#include "engine/requests.h"
#include "files/execute.h"
#include "files/plan.h"
#include "files/recovery.h"
#include "model/match.h"
#include "store/profile_store.h"
#include "store/records.h"

namespace tf {
namespace {

// The plan the entry was previewed with.
FilePlan plan_of(const PreviewEntry& entry) {
  FilePlan plan;
  plan.source = entry.source;
  plan.steps = entry.steps;
  plan.fingerprint = entry.fingerprint;
  plan.blocked = entry.blocked;
  plan.bytes = entry.bytes;
  return plan;
}

Result<OpenPreview> take_preview(AppState& state, std::string_view token) {
  auto previews = state.previews.lock();
  if (!previews.ok()) return std::move(previews).error();
  auto it = (*previews)->find(std::string(token));
  if (it == (*previews)->end()) return make_error("Preview expired or was already used. Preview again.");
  OpenPreview taken = std::move(it->second);
  (*previews)->erase(it);
  return taken;
}

Result<bool> is_known_to_store(AppState& state, const Rule& rule, const std::string& revision,
                               const Fingerprint& fingerprint) {
  auto store = state.store.lock();
  if (!store.ok()) return std::move(store).error();
  Result<std::string> key = fingerprint_key(fingerprint);
  if (!key.ok()) return std::move(key).error();
  return is_known_file(**store, rule.id, revision, *key);
}

Result<std::vector<PendingRun>> stored_runs(AppState& state, const Rule& rule, const std::string& revision) {
  auto store = state.store.lock();
  if (!store.ok()) return std::move(store).error();
  return pending_runs_for(**store, rule.id, revision);
}

bool changes_something(const PreviewEntry& entry) {
  return entry.resuming || entry.pending_run.has_value() ||
         std::any_of(entry.steps.begin(), entry.steps.end(), [](const PlannedStep& step) { return !step.no_op; });
}

}  // namespace

json::Value run_summary_to_json(const RunSummary& summary) {
  json::Value object = json::Value::make_object();
  object.add("succeeded", json::Value::from_u64(summary.succeeded));
  object.add("skipped", json::Value::from_u64(summary.skipped));
  object.add("failed", json::Value::from_u64(summary.failed));
  return object;
}

bool has_matching_pending_run(const std::vector<PendingRun>& stored, const PendingRun& approved) {
  return std::any_of(stored.begin(), stored.end(), [&approved](const PendingRun& run) {
    return run.id == approved.id && run_progress_eq(run.progress, approved.progress);
  });
}

Result<RunSummary> run_approved_preview(AppState& state, std::string_view token) {
  auto request = state.request_lock.lock();
  if (!request.ok()) return std::move(request).error();

  Result<OpenPreview> taken = take_preview(state, token);
  if (!taken.ok()) return std::move(taken).error();
  const OpenPreview preview = std::move(taken).value();
  if (preview_expired(preview, state.clock.now())) return make_error("Preview expired. Preview again.");
  Result<std::uint64_t> generation = current_generation(state);
  if (!generation.ok()) return std::move(generation).error();
  if (*generation != preview.generation) return stale_generation_error();
  if (state.shutting_down.load()) return shutting_down_error();

  Result<Config> config = load_stored_config(state);
  if (!config.ok()) return std::move(config).error();
  Result<const Folder*> folder = find_folder(*config, preview.rule.folder_id);
  if (!folder.ok()) return std::move(folder).error();
  Result<std::string> revision = rule_revision(preview.rule, **folder);
  if (!revision.ok()) return std::move(revision).error();

  RunSummary summary;
  for (const PreviewEntry& entry : preview.preview.entries) {
    if (state.shutting_down.load()) return make_error("Run cancelled because Tidyframe is quitting.");
    if (!entry.pending_run.has_value()) {
      if (entry.previously_processed) {
        ++summary.skipped;
        continue;
      }
      Result<bool> known = is_known_to_store(state, preview.rule, *revision, entry.fingerprint);
      if (!known.ok()) return std::move(known).error();
      if (*known) {
        ++summary.skipped;
        continue;
      }
    } else {
      Result<std::vector<PendingRun>> runs = stored_runs(state, preview.rule, *revision);
      if (!runs.ok()) return std::move(runs).error();
      if (!has_matching_pending_run(*runs, *entry.pending_run)) {
        return make_error("Recovery changed since approval. Preview again before continuing.");
      }
    }

    Result<std::string> outcome =
        execute_planned_entry({state.store, state.shutting_down}, preview.rule, *revision, plan_of(entry),
                              entry.pending_run);
    if (!outcome.ok()) return std::move(outcome).error();
    if (*outcome == kOutcomeSuccess) {
      ++(changes_something(entry) ? summary.succeeded : summary.skipped);
    } else if (*outcome == kOutcomeSkipped) {
      ++summary.skipped;
    } else {
      ++summary.failed;
    }
  }
  wake_engine(state);
  return summary;
}

}  // namespace tf
