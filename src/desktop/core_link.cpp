// The engine calls of the desktop program.
#include "desktop/core_link.h"

#include "engine/app_state.h"
#include "engine/bundles.h"
#include "engine/preview.h"
#include "engine/requests.h"
#include "engine/run_preview.h"
#include "model/bundle.h"

namespace tf {
// The only complete definition of the bundle argument. Other code holds it only through a shared
// pointer and hands it back to core_import_rules.
struct BundleArgument {
  RuleBundle bundle;
};

Result<std::shared_ptr<AppState>> core_start_engine(const std::string& profile_dir, bool isolated) {
  return start_engine(profile_dir, isolated);
}

Status core_stop_engine(AppState& state) { return stop_engine(state); }

// Reads the flag straight from the state; no engine call or lock is involved.
bool core_isolated(const AppState& state) { return state.isolated; }

Status core_toggle_paused(AppState& state) { return toggle_paused(state); }

// An engine error passes through TF_TRY unchanged; only a successful snapshot is converted to
// JSON.
Result<json::Value> core_build_snapshot(AppState& state) {
  TF_TRY(snapshot, build_snapshot(state));
  return snapshot_to_json(snapshot);
}

Status core_save_configuration(AppState& state, Config config, std::uint64_t generation) {
  return save_configuration(state, config, generation);
}

Result<json::Value> core_build_preview(AppState& state, Rule rule) {
  TF_TRY(preview, build_preview(state, rule));
  return rule_preview_to_json(preview);
}

// The token selects a preview built earlier; the engine's run summary is returned as JSON.
Result<json::Value> core_run_approved_preview(AppState& state, const std::string& token) {
  TF_TRY(summary, run_approved_preview(state, token));
  return run_summary_to_json(summary);
}

Status core_discard_preview(AppState& state, const std::string& token) { return discard_preview_token(state, token); }
Status core_clear_activity(AppState& state) { return clear_activity_log(state); }
Status core_retry_failures(AppState& state) { return retry_failed_files(state); }
Status core_export_rules(AppState& state, const std::string& path) { return export_rule_bundle(state, path); }

Result<json::Value> core_read_import(const std::string& path) {
  TF_TRY(bundle, read_rule_bundle(path));
  return rule_bundle_to_json(bundle);
}

// On a decode failure the error is returned before anything is allocated. On success the decoded
// bundle is moved into a newly allocated BundleArgument.
Result<std::shared_ptr<BundleArgument>> core_read_bundle_argument(const json::Value& value) {
  TF_TRY(bundle, read_rule_bundle_json(value));
  return std::make_shared<BundleArgument>(BundleArgument{std::move(bundle)});
}
// Unwraps the opaque argument and passes the bundle, the replace flag and the generation to the
// engine.
Status core_import_rules(AppState& state, const BundleArgument& bundle, bool replace, std::uint64_t generation) {
  return import_rule_bundle(state, bundle.bundle, replace, generation);
}

}  // namespace tf
