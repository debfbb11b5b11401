// Rule bundle export and import with the shared state; see bundles.h.
#include "engine/bundles.h"

#include <utility>

#include "engine/requests.h"

namespace tf {

Status export_rule_bundle(AppState& state, std::string_view target) {
  TF_TRY_STATUS(check_export_path(target));
  Result<Config> config = load_stored_config(state);
  if (!config.ok()) return std::move(config).error();
  return write_rule_bundle_file(*config, target);
}

Status import_rule_bundle(AppState& state, const RuleBundle& bundle, bool replace, std::uint64_t generation) {
  auto request = state.request_lock.lock();
  if (!request.ok()) return std::move(request).error();
  TF_TRY_STATUS(check_generation_and_shutdown(state, generation));
  TF_TRY_STATUS(check_bundle_format(bundle, true));
  Result<Config> stored = load_stored_config(state);
  if (!stored.ok()) return std::move(stored).error();
  Result<Config> merged = merge_rule_bundle(*stored, bundle, replace);
  if (!merged.ok()) return std::move(merged).error();
  return persist_config_and_wake(state, *merged);
}

}  // namespace tf
