// The one place where the desktop program meets the engine: every core call
// of setup, the handlers and the twelve commands goes through here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/config.h"
#include "model/json.h"
#include "platform/error.h"

namespace tf {

struct AppState;

// Starts the engine on the profile folder.
Result<std::shared_ptr<AppState>> core_start_engine(const std::string& profile_dir, bool isolated);
Status core_stop_engine(AppState& state);
Status core_toggle_paused(AppState& state);
bool core_isolated(const AppState& state);

// The snapshot reply without its "startup" key, which the command adds.
Result<json::Value> core_build_snapshot(AppState& state);
Status core_save_configuration(AppState& state, Config config, std::uint64_t generation);
Result<json::Value> core_build_preview(AppState& state, Rule rule);
Result<json::Value> core_run_approved_preview(AppState& state, const std::string& token);
Status core_discard_preview(AppState& state, const std::string& token);
Status core_clear_activity(AppState& state);
Status core_retry_failures(AppState& state);
Status core_export_rules(AppState& state, const std::string& path);
Result<json::Value> core_read_import(const std::string& path);

// import_rules: the decoded bundle argument is kept opaque here, so that the
// command frame needs no bundle type of its own.
struct BundleArgument;
Result<std::shared_ptr<BundleArgument>> core_read_bundle_argument(const json::Value& value);
Status core_import_rules(AppState& state, const BundleArgument& bundle, bool replace, std::uint64_t generation);

}  // namespace tf
