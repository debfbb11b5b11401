// Keeping the native watches in line with the watched folders.
#include "engine/watch_sync.h"

#include <cassert>

#include "model/path_rules.h"

namespace tf {

WantedWatches wanted_watches(const Config& config, std::vector<std::string>& issues) {
  WantedWatches wanted;
  for (const Folder& folder : config.folders) {
    // true requires the folder to exist; an unresolvable folder is left out of the map and
    // reported.
    Result<std::string> canonical = resolve_folder(folder.path, true);
    if (!canonical.ok()) {
      issues.push_back(folder.name + ": " + canonical.error().full_text());
      continue;
    }
    // Keyed by canonical path, so two folders that resolve to one path share a single watch.
    wanted[std::move(canonical).value()] = folder.recursive;
  }
  return wanted;
}

void reconcile_watches(const WantedWatches& wanted, WatchedPaths& watched, const WatchOps& ops,
                       std::vector<std::string>& issues) {
  assert(ops.watch && ops.unwatch && ops.current);
  // This first loop releases what is no longer wanted; erase returns the next iterator, and the
  // path is forgotten even when unwatching fails.
  for (auto it = watched.begin(); it != watched.end();) {
    if (wanted.count(*it) != 0) {
      ++it;
      continue;
    }
    Status released = ops.unwatch(*it);
    if (!released.ok()) issues.push_back("Could not detach watcher for " + *it + ": " + released.error().full_text());
    it = watched.erase(it);
  }
  for (const auto& [path, recursive] : wanted) {
    if (watched.count(path) != 0) {
      // A watch that is still current keeps its mode even if the recursive flag changed.
      if (ops.current(path)) continue;
      // Its folder was moved away, deleted or replaced: the old watch would
      // follow the old folder, or nothing.
      Status released = ops.unwatch(path);
      if (!released.ok()) issues.push_back("Could not detach watcher for " + path + ": " + released.error().full_text());
      watched.erase(path);
    }
    // This is reached for a path never watched and for one whose stale watch was just released.
    Status added = ops.watch(path, recursive);
    if (!added.ok()) {
      issues.push_back(path + ": native watching unavailable (" + added.error().full_text() +
                       "); using 60-second reconciliation.");
      continue;
    }
    // Only a successful watch is recorded, so a failed one is tried again on the next call.
    watched.insert(path);
  }
}

}  // namespace tf
