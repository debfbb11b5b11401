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
  // The executor gets the steps, fingerprint, blocked reason and size exactly as the preview
  // recorded them, so nothing is planned again before running.
  FilePlan plan;
  plan.source = entry.source;
  plan.steps = entry.steps;
  plan.fingerprint = entry.fingerprint;
  plan.blocked = entry.blocked;
  plan.bytes = entry.bytes;
  return plan;
}

// The preview is erased while the table's lock is held, so a second call with the same token finds
// nothing and gets the "already used" error; the table's lock is released on return, before any
// later check.
Result<OpenPreview> take_preview(AppState& state, std::string_view token) {
  TF_TRY(previews, state.previews.lock());
  auto it = previews->find(std::string(token));
  if (it == previews->end()) return make_error("Preview expired or was already used. Preview again.");
  OpenPreview taken = std::move(it->second);
  previews->erase(it);
  return taken;
}

// The fingerprint key is computed and looked up under one hold of the store lock, which is
// released on return so that the executor can take it.
Result<bool> is_known_to_store(AppState& state, const Rule& rule, const std::string& revision,
                               const Fingerprint& fingerprint) {
  TF_TRY(store, state.store.lock());
  TF_TRY(key, fingerprint_key(fingerprint));
  return is_known_file(*store, rule.id, revision, key);
}

// The pending runs of the rule and revision are read fresh from the store, so a journal that
// changed after approval is noticed before the entry runs.
Result<std::vector<PendingRun>> stored_runs(AppState& state, const Rule& rule, const std::string& revision) {
  TF_TRY(store, state.store.lock());
  return pending_runs_for(*store, rule.id, revision);
}

// A successful entry counts as succeeded only when it resumes, continues a pending run or has at
// least one step that is not a no-op. For example, an entry whose two steps are both no-ops and
// that has no pending run is counted as skipped.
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
  // The request lock is held for the whole run, so no save or other request can advance the
  // generation while entries run.
  TF_TRY(request, state.request_lock.lock());

  // The token is consumed before any check, so an expired or stale preview is gone as well and
  // must be previewed again.
  TF_TRY(preview, take_preview(state, token));
  if (preview_expired(preview, state.clock.now())) return make_error("Preview expired. Preview again.");
  TF_TRY(generation, current_generation(state));
  if (generation != preview.generation) return stale_generation_error();
  if (state.shutting_down.load()) return shutting_down_error();

  // The configuration is loaded again to find the rule's folder as stored now; the revision comes
  // from the previewed rule and that folder.
  TF_TRY(config, load_stored_config(state));
  TF_TRY(folder, find_folder(config, preview.rule.folder_id));
  TF_TRY(revision, rule_revision(preview.rule, *folder));

  RunSummary summary;
  for (const PreviewEntry& entry : preview.preview.entries) {
    // This is checked before each entry, so entries already executed stay done and recorded when
    // the run stops here.
    if (state.shutting_down.load()) return make_error("Run cancelled because Tidyframe is quitting.");
    if (!entry.pending_run.has_value()) {
      if (entry.previously_processed) {
        ++summary.skipped;
        continue;
      }
      // A fresh entry is looked up in the store again because it may have been processed between
      // the preview and now.
      TF_TRY(known, is_known_to_store(state, preview.rule, revision, entry.fingerprint));
      if (known) {
        ++summary.skipped;
        continue;
      }
    } else {
      TF_TRY(runs, stored_runs(state, preview.rule, revision));
      if (!has_matching_pending_run(runs, *entry.pending_run)) {
        return make_error("Recovery changed since approval. Preview again before continuing.");
      }
    }

    TF_TRY(outcome,
        execute_planned_entry({state.store, state.shutting_down}, preview.rule, revision, plan_of(entry),
                              entry.pending_run));
    if (outcome == kOutcomeSuccess) {
      // The counter incremented is chosen by the ternary before ++ applies.
      ++(changes_something(entry) ? summary.succeeded : summary.skipped);
    } else if (outcome == kOutcomeSkipped) {
      ++summary.skipped;
    } else {
      ++summary.failed;
    }
  }
  // This is reached only when every entry was handled; each early return above leaves the engine
  // unwoken.
  wake_engine(state);
  return summary;
}

}  // namespace tf
