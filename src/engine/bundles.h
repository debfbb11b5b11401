// Exporting and importing rule bundles with the shared state: the export
// reads the stored configuration under the store lock and writes the file
// without any lock held; the import merges a reviewed bundle into the
// stored configuration under the request lock and stores it like a save.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/app_state.h"
#include "model/bundle.h"
#include "platform/error.h"

namespace tf {

// Writes the stored configuration's folders and rules as a new bundle file
// at `target` (absolute; never replacing an existing file). "Export path
// must be absolute." comes before anything is loaded; then the lock error
// or load_config's error; then the errors of write_rule_bundle_file. Takes
// neither the request lock nor the shutting-down flag into account and
// leaves the generation alone.
Status export_rule_bundle(AppState& state, std::string_view target);

// Under the request lock: the generation check ("Configuration changed
// elsewhere. ..."), the shutting-down check ("Tidyframe is shutting
// down."), check_bundle_format with path checks (the profile folder
// included), the stored configuration loaded under the store lock,
// merge_rule_bundle (with `replace`, every current folder and rule goes
// first), and persist_config_and_wake. Any failure stores nothing.
Status import_rule_bundle(AppState& state, const RuleBundle& bundle, bool replace, std::uint64_t generation);

}  // namespace tf
