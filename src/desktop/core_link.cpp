// The engine calls of the desktop program. Every request marked with
// not_available_yet() waits for its engine function; wire it here.
#include "desktop/core_link.h"

#if __has_include("engine/app_state.h")
#include "engine/app_state.h"
#define TIDYFRAME_HAS_ENGINE 1
#else
#define TIDYFRAME_HAS_ENGINE 0
namespace tf {
struct AppState {
  bool isolated = false;
};
}  // namespace tf
#endif

namespace tf {
namespace {

Error not_available_yet() { return make_error(std::string(kNotAvailableYet)); }

}  // namespace

struct BundleArgument {};

Result<std::shared_ptr<AppState>> core_start_engine(const std::string& profile_dir, bool isolated) {
#if TIDYFRAME_HAS_ENGINE
  return start_engine(profile_dir, isolated);
#else
  if (profile_dir.empty() || profile_dir.front() != '/') return make_error("The profile directory must be absolute.");
  (void)isolated;
  return std::shared_ptr<AppState>{};
#endif
}

Status core_stop_engine(AppState& state) {
#if TIDYFRAME_HAS_ENGINE
  return stop_engine(state);
#else
  (void)state;
  return ok_status();
#endif
}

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
Result<json::Value> core_read_import(const std::string&) { return not_available_yet(); }

bool core_import_available() { return false; }
Result<std::shared_ptr<BundleArgument>> core_read_bundle_argument(const json::Value&) { return not_available_yet(); }
Status core_import_rules(AppState&, const BundleArgument&, bool, std::uint64_t) { return not_available_yet(); }

}  // namespace tf
