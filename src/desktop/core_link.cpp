// The engine calls of the desktop program. Every request marked with
// not_available_yet() waits for its engine function; wire it here.
#include "desktop/core_link.h"

#include "engine/app_state.h"
#include "model/bundle.h"

namespace tf {
namespace {

Error not_available_yet() { return make_error(std::string(kNotAvailableYet)); }

}  // namespace

struct BundleArgument {
  RuleBundle bundle;
};

Result<std::shared_ptr<AppState>> core_start_engine(const std::string& profile_dir, bool isolated) {
  return start_engine(profile_dir, isolated);
}

Status core_stop_engine(AppState& state) { return stop_engine(state); }

bool core_isolated(const AppState& state) { return state.isolated; }

Status core_toggle_paused(AppState&) { return not_available_yet(); }
Result<json::Value> core_build_snapshot(AppState&) { return not_available_yet(); }
Status core_save_configuration(AppState&, Config, std::uint64_t) { return not_available_yet(); }
Result<json::Value> core_build_preview(AppState&, Rule) { return not_available_yet(); }
Result<json::Value> core_run_approved_preview(AppState&, const std::string&) { return not_available_yet(); }
Status core_discard_preview(AppState&, const std::string&) { return not_available_yet(); }
Status core_clear_activity(AppState&) { return not_available_yet(); }
Status core_retry_failures(AppState&) { return not_available_yet(); }
Status core_export_rules(AppState&, const std::string&) { return not_available_yet(); }
Result<json::Value> core_read_import(const std::string& path) {
  Result<RuleBundle> bundle = read_rule_bundle(path);
  if (!bundle.ok()) return std::move(bundle).error();
  return rule_bundle_to_json(*bundle);
}

Result<std::shared_ptr<BundleArgument>> core_read_bundle_argument(const json::Value& value) {
  Result<RuleBundle> bundle = read_rule_bundle_json(value);
  if (!bundle.ok()) return std::move(bundle).error();
  return std::make_shared<BundleArgument>(BundleArgument{std::move(*bundle)});
}
Status core_import_rules(AppState&, const BundleArgument&, bool, std::uint64_t) { return not_available_yet(); }

}  // namespace tf
