// Rule bundle export and import with the shared state; see bundles.h.
#include "engine/bundles.h"

#include <utility>

#include "engine/requests.h"

namespace tf {

Status export_rule_bundle(AppState& state, std::string_view target) {
  // The path is checked first, so a relative target fails before any lock is taken or anything is
  // loaded.
  TF_TRY_STATUS(check_export_path(target));
  TF_TRY(config, load_stored_config(state));
  return write_rule_bundle_file(config, target);
}

Status import_rule_bundle(AppState& state, const RuleBundle& bundle, bool replace, std::uint64_t generation) {
  // The request lock is held until return. No other state-changing request can run between the
  // generation check and the store, so the merge works on a configuration that cannot move.
  TF_TRY(request, state.request_lock.lock());
  TF_TRY_STATUS(check_generation_and_shutdown(state, generation));
  TF_TRY_STATUS(check_bundle_format(bundle, true, state.profile.path));
  TF_TRY(stored, load_stored_config(state));
  TF_TRY(merged, merge_rule_bundle(stored, bundle, replace, state.profile.path));
  return persist_config_and_wake(state, merged);
}

}  // namespace tf
