// The ranks of the shared state's locks (checked in debug builds; see
// platform/lock_order.h), which write down their order:
//   - the request lock comes before every other lock;
//   - the store, preview-table and status locks are each held briefly and
//     never two at a time, except that the snapshot takes the status lock
//     while it holds the store lock (store first, then status): the store
//     and the preview table share an order, so they are never held
//     together, and the preview-table and status locks are innermost;
//   - the engine-thread lock and the watcher-issues lock are never held
//     together with any other lock: order 0 and innermost.
// The platform's innermost locks (the wake channel, the watcher's) may be
// taken while any of the non-innermost ones is held.
#pragma once

#include "platform/lock_order.h"
#include "store/profile_store.h"  // kStoreLockRank

namespace tf {

inline constexpr LockRank kEngineThreadLockRank{0, true, "engine thread"};
inline constexpr LockRank kWatcherIssuesLockRank{0, true, "watcher issues"};
inline constexpr LockRank kRequestLockRank{1, false, "request"};
inline constexpr LockRank kPreviewsLockRank{2, true, "preview table"};
inline constexpr LockRank kStatusLockRank{3, true, "status"};

}  // namespace tf
