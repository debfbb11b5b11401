// Keeping the native watches in line with the watched folders: which
// canonical folder paths should be watched, and watching and unwatching
// until the table of watched paths matches, with an issue for each folder
// that cannot be resolved, watched or released.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/config.h"
#include "platform/error.h"

namespace tf {

// Canonical folder path to the folder's recursive flag.
using WantedWatches = std::map<std::string, bool>;
// The canonical folder paths that hold a native watch.
using WatchedPaths = std::set<std::string>;

// The watcher operations the reconciliation uses.
struct WatchOps {
  std::function<Status(const std::string& path, bool recursive)> watch;
  std::function<Status(const std::string& path)> unwatch;
  // Whether the watch held for `path` still follows the folder now at it
  // (not moved away, deleted or replaced since it was made).
  std::function<bool(const std::string& path)> current;
};

// Resolves each watched folder of `config` (resolve_folder, must exist), in
// configuration order; a later folder with the same canonical path replaces
// the flag. A folder that cannot be resolved adds the issue "{name}: {error
// with causes}".
WantedWatches wanted_watches(const Config& config, std::vector<std::string>& issues);

// Unwatches every watched path that is not wanted ("Could not detach
// watcher for {path}: {error}" on failure; the path is forgotten either
// way), then watches every wanted path that is not watched yet, recursively
// as its flag says. A failed watch adds "{path}: native watching
// unavailable ({error}); using 60-second reconciliation." and leaves the
// path out, so that the next call tries again. A path already watched is
// left as it is, with the mode it was watched with, while its watch is
// current; a watch that no longer follows the folder at its path is released
// and the path watched anew, as its flag now says.
void reconcile_watches(const WantedWatches& wanted, WatchedPaths& watched, const WatchOps& ops,
                       std::vector<std::string>& issues);

}  // namespace tf
