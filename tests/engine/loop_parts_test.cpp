// The pure parts of the engine loop: the turn decision, the settle cache
// and keeping the native watches in line with the watched folders.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/settle_cache.h"
#include "engine/turn.h"
#include "engine/watch_sync.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each case gives the facts in the order wake received, wake carried, generation changed,
// follow-up wanted, and time since the last pass. With the default timing the table pins the
// boundaries: a wake runs a pass from 750 ms after the last one (749 ms carries it instead), and a
// quiet turn runs one at 60 s but waits at 5 s. A changed generation empties the settle cache even
// when the pass itself must wait. A follow-up inside the gap is dropped rather than carried. A
// negative elapsed time counts as zero, so it falls inside the gap.
TEST(TurnDecisionTest, FollowsTheTurnRules) {
  struct Case {
    const char* name;
    TurnFacts facts;
    TurnDecision expected;  // run_pass, empty_settle_cache, wake_carried
  };
  // No time since the last pass means no pass has run yet; both first-turn cases run whatever the
  // other facts say.
  const std::optional<std::chrono::nanoseconds> first = std::nullopt;
  const Case cases[] = {
      {"first turn runs the first pass", {false, true, true, false, first}, {true, true, true}},
      {"first turn without a wake still runs", {false, false, false, false, first}, {true, false, false}},
      {"quiet turn soon after a pass waits", {false, false, false, false, seconds(5)}, {false, false, false}},
      {"quiet turn within the gap waits", {false, false, false, false, milliseconds(100)},
       {false, false, false}},
      {"wake after the gap runs", {true, false, false, false, milliseconds(750)}, {true, false, false}},
      {"wake within the gap is carried", {true, false, false, false, milliseconds(749)}, {false, false, true}},
      {"carried wake within the gap stays carried", {false, true, false, false, milliseconds(100)},
       {false, false, true}},
      {"carried wake after the gap runs and is spent", {false, true, false, false, seconds(1)}, {true, false, false}},
      {"follow-up after the gap runs", {false, false, false, true, milliseconds(800)}, {true, false, false}},
      {"follow-up within the gap is not carried", {false, false, false, true, milliseconds(300)},
       {false, false, false}},
      {"changed generation wakes and empties the cache", {false, false, true, false, seconds(2)}, {true, true, false}},
      {"changed generation within the gap is carried", {false, false, true, false, milliseconds(10)},
       {false, true, true}},
      {"reconciliation runs without a wake", {false, false, false, false, seconds(60)}, {true, false, false}},
      {"reconciliation keeps a carried wake", {false, true, false, false, seconds(61)}, {true, false, true}},
      {"clock gone backwards counts as no time", {true, false, false, false, milliseconds(-5000)},
       {false, false, true}},
  };
  // The trace puts the case name on any failing expectation, since the loop itself gives no other
  // way to tell the cases apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A default-constructed timing supplies the 750 ms gap and the 60 s reconciliation that the
    // table above is built on.
    EXPECT_EQ(decide_turn(c.facts, LoopTiming{}), c.expected);
  }
}

// Both limits are inclusive. A wake runs at exactly the 20 ms gap and not at 19 ms, and a quiet
// turn runs at exactly the 200 ms interval and not at 199 ms.
TEST(TurnDecisionTest, UsesTheGivenTiming) {
  LoopTiming fast;
  fast.min_pass_gap = milliseconds(20);
  fast.reconcile_interval = milliseconds(200);
  EXPECT_TRUE(decide_turn({true, false, false, false, milliseconds(20)}, fast).run_pass);
  EXPECT_FALSE(decide_turn({true, false, false, false, milliseconds(19)}, fast).run_pass);
  EXPECT_TRUE(decide_turn({false, false, false, false, milliseconds(200)}, fast).run_pass);
  EXPECT_FALSE(decide_turn({false, false, false, false, milliseconds(199)}, fast).run_pass);
}

// Builds a fingerprint from its length, seconds, nanoseconds and identity string, in the
// aggregate's field order, so each test can vary one field at a time.
Fingerprint print(std::uint64_t length, std::int64_t seconds, std::uint32_t nanos, std::string id) {
  return Fingerprint{length, seconds, nanos, std::move(id)};
}

// The stable time counts from the first observation of an unchanged fingerprint: 2999 ms after t0
// is not settled, 3000 ms is. Later observations of the same fingerprint stay settled.
TEST(SettleCacheTest, AFileSettlesAfterStayingTheSameForTheSettleTime) {
  const MonotonicInstant t0{seconds(100)};
  const auto settle = seconds(3);
  SettleCache cache;
  const Fingerprint a = print(10, 5, 0, "inode 1");
  EXPECT_FALSE(cache.observe("/w/a", a, t0, settle));
  EXPECT_FALSE(cache.observe("/w/a", a, t0 + milliseconds(2999), settle));
  EXPECT_TRUE(cache.observe("/w/a", a, t0 + seconds(3), settle));
  EXPECT_TRUE(cache.observe("/w/a", a, t0 + seconds(10), settle));
  // A clock that went backwards never settles a file early.
  EXPECT_FALSE(cache.observe("/w/a", a, t0 - seconds(1), settle));
}

// Each of the four fingerprints differs from the base in one field: length, seconds, nanoseconds
// or identity. The change at t0+5 s restarts the count, so t0+7 s (2 s stable) is not settled and
// t0+8 s (3 s) is. A fresh cache per variant keeps the runs independent.
TEST(SettleCacheTest, AnyChangedFieldRestartsTheStableTime) {
  const MonotonicInstant t0{seconds(100)};
  const auto settle = seconds(3);
  const Fingerprint base = print(10, 5, 7, "inode 1");
  const Fingerprint changed[] = {print(11, 5, 7, "inode 1"), print(10, 6, 7, "inode 1"), print(10, 5, 8, "inode 1"),
                                 print(10, 5, 7, "inode 2")};
  // A new cache for every variant, so that no stable time carries over from the previous field's
  // run.
  for (const Fingerprint& other : changed) {
    SettleCache cache;
    cache.observe("/w/a", base, t0, settle);
    // This first sight of the changed fingerprint resets the stable start to t0+5 s. The 5 s that
    // the base had already been stable do not count.
    EXPECT_FALSE(cache.observe("/w/a", other, t0 + seconds(5), settle));
    EXPECT_FALSE(cache.observe("/w/a", other, t0 + seconds(7), settle));
    EXPECT_TRUE(cache.observe("/w/a", other, t0 + seconds(8), settle));
  }
}

// A settled file found still open for writing starts its stable time again
// from that moment; its version, and so its key, stay.
TEST(SettleCacheTest, ARestartedFileSettlesAgainFromTheRestart) {
  // The file settles at t0+4 s. Then restart moves its stable start to t0+4 s, so t0+6 s (2 s) is
  // not settled again and t0+7 s (3 s) is. The fingerprint is unchanged throughout, so the key
  // read before the restart must still match.
  const MonotonicInstant t0{seconds(100)};
  const auto settle = seconds(3);
  SettleCache cache;
  const Fingerprint a = print(10, 5, 0, "inode 1");
  cache.observe("/w/a", a, t0, settle);
  EXPECT_TRUE(cache.observe("/w/a", a, t0 + seconds(4), settle));
  const Result<Sha256Digest> key = cache.key_of("/w/a");
  ASSERT_TRUE(key.ok());
  // Restarting takes the instant of the restart, not the earlier first sighting, as the new start
  // of the stable time.
  cache.restart("/w/a", t0 + seconds(4));
  EXPECT_FALSE(cache.observe("/w/a", a, t0 + seconds(6), settle));
  EXPECT_TRUE(cache.observe("/w/a", a, t0 + seconds(7), settle));
  EXPECT_EQ(*cache.key_of("/w/a"), *key);
}

// All three paths are first seen at t0. After begin_pass, only the paths observed again survive
// prune. Those survivors keep their original start: /w/c settles at t0+3 s even though it was
// re-observed at t0+1 s.
TEST(SettleCacheTest, PruneRemoveAndClearForgetPaths) {
  const MonotonicInstant t0{seconds(100)};
  const auto settle = seconds(3);
  SettleCache cache;
  for (const char* path : {"/w/a", "/w/b", "/w/c"}) cache.observe(path, print(1, 1, 0, "i"), t0, settle);
  // Only the paths observed since the pass began stay.
  cache.begin_pass();
  // Re-observing with an unchanged fingerprint marks each path as seen in this pass without
  // resetting its stable time.
  for (const char* path : {"/w/a", "/w/c"}) cache.observe(path, print(1, 1, 0, "i"), t0 + seconds(1), settle);
  cache.prune();
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_FALSE(cache.contains("/w/b"));
  // Their stable time was kept.
  EXPECT_TRUE(cache.observe("/w/c", print(1, 1, 0, "i"), t0 + seconds(3), settle));
  // Removing a path forgets its stable time entirely, so its next observation at t0+10 s begins
  // from scratch and reports unsettled.
  cache.remove("/w/a");
  EXPECT_FALSE(cache.contains("/w/a"));
  // A forgotten path starts settling again from scratch.
  EXPECT_FALSE(cache.observe("/w/a", print(1, 1, 0, "i"), t0 + seconds(10), settle));
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
}

// Each version differs from the one before in length or in identity, and every new observation
// replaces the stored key. key_of returns the raw digest, whose hex text must equal
// fingerprint_key for the same version. The second read checks that asking again gives the same
// digest.
TEST(SettleCacheTest, KeepsTheRawKeyOfTheVersionLastObserved) {
  const MonotonicInstant t0{seconds(100)};
  const auto settle = seconds(3);
  SettleCache cache;
  for (const Fingerprint& version : {print(1, 1, 0, "inode 1"), print(2, 1, 0, "inode 1"), print(2, 1, 0, "inode 9")}) {
    cache.observe("/w/a", version, t0, settle);
    Result<Sha256Digest> key = cache.key_of("/w/a");
    ASSERT_TRUE(key.ok());
    EXPECT_EQ(digest_hex(*key), *fingerprint_key(version));
    EXPECT_EQ(digest_hex(*cache.key_of("/w/a")), *fingerprint_key(version));  // kept, same answer
  }
}

// A watcher that records calls and refuses the paths it is told to.
struct FakeWatcher {
  // Maps each held path to whether it was watched recursively. A refused watch leaves the map
  // unchanged.
  std::map<std::string, bool> watching;
  // Every call is logged in order as "watch <path> recursive|flat" or "unwatch <path>", so tests
  // can compare the exact sequence.
  std::vector<std::string> calls;
  // Paths whose watch call returns the mapped error instead of being recorded.
  std::map<std::string, Error> refuse_watch;
  // Paths whose release returns the mapped error. The path has already been erased from the watch
  // map by then.
  std::map<std::string, Error> refuse_unwatch;
  // Paths whose folder was moved away, deleted or replaced since watched.
  std::set<std::string> stale;

  // The returned operations capture this fake by pointer, so the fake must outlive every use of
  // them.
  WatchOps ops() {
    // The watch operation logs the call first, so a refused attempt still shows in the call log.
    return WatchOps{[this](const std::string& path, bool recursive) -> Status {
                      calls.push_back("watch " + path + (recursive ? " recursive" : " flat"));
                      if (auto it = refuse_watch.find(path); it != refuse_watch.end()) return it->second;
                      watching[path] = recursive;
                      return ok_status();
                    },
                    [this](const std::string& path) -> Status {
                      // The release is logged and erased before the refusal check. A failed
                      // release therefore still leaves the path unwatched in the fake.
                      calls.push_back("unwatch " + path);
                      watching.erase(path);
                      // A refused release still returns its error, which is what reconcile_watches
                      // turns into an issue.
                      if (auto it = refuse_unwatch.find(path); it != refuse_unwatch.end()) return it->second;
                      return ok_status();
                    },
                    [this](const std::string& path) { return watching.count(path) != 0 && stale.count(path) == 0; }};
  }
};

// /old is no longer wanted and is released first. The new paths are then watched in sorted order,
// /flat before /new. /kept is wanted recursive but is already held flat, and it is neither watched
// again nor changed.
TEST(WatchSyncTest, WatchesWantedPathsAndReleasesTheRest) {
  FakeWatcher fake;
  WatchedPaths watched{"/old", "/kept"};
  fake.watching = {{"/old", true}, {"/kept", false}};
  std::vector<std::string> issues;
  // Each wanted path maps to its recursive flag.
  reconcile_watches({{"/kept", true}, {"/new", true}, {"/flat", false}}, watched, fake.ops(), issues);
  EXPECT_TRUE(issues.empty());
  EXPECT_EQ(watched, (WatchedPaths{"/flat", "/kept", "/new"}));
  // A path already watched keeps the mode it was watched with.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"unwatch /old", "watch /flat flat", "watch /new recursive"}));
  // Still false: the wanted recursive mode was not applied to a watch that still follows its
  // folder.
  EXPECT_FALSE(fake.watching.at("/kept"));
}

// Stale watches are released and watched again with the mode now wanted, so /moved turns
// recursive. /kept is not stale and is left alone despite its mode differing. The release of
// /stuck fails, but /stuck is still watched anew and stays in the watched set.
TEST(WatchSyncTest, AWatchThatNoLongerFollowsItsFolderIsMadeAnewWithTheCurrentMode) {
  FakeWatcher fake;
  WatchedPaths watched{"/moved", "/kept", "/stuck"};
  fake.watching = {{"/moved", false}, {"/kept", false}, {"/stuck", false}};
  fake.stale = {"/moved", "/stuck"};
  fake.refuse_unwatch.emplace("/stuck", make_error("Cannot release the watch"));
  std::vector<std::string> issues;
  // The wanted modes differ from the held ones on purpose, so the calls show which watches were
  // renewed and which were left as they are.
  reconcile_watches({{"/moved", true}, {"/kept", true}, {"/stuck", false}}, watched, fake.ops(), issues);
  // Each stale path is released and then watched again before the next path is handled.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"unwatch /moved", "watch /moved recursive", "unwatch /stuck",
                                                  "watch /stuck flat"}));
  EXPECT_EQ(watched, (WatchedPaths{"/kept", "/moved", "/stuck"}));
  // A release that fails is reported; the path is watched anew all the same.
  EXPECT_EQ(issues, std::vector<std::string>{"Could not detach watcher for /stuck: Cannot release the watch"});
}

// /big cannot be watched. Its issue puts the error and each of its causes, joined by ": ", in
// parentheses, and names the 60-second fallback. /gone is not wanted and its release fails, but it
// leaves the watched set anyway. Release issues come before watch issues. On the second call /big
// is tried again and succeeds, while /gone is not touched again.
TEST(WatchSyncTest, FailuresBecomeIssuesAndFailedWatchesAreTriedAgain) {
  FakeWatcher fake;
  fake.refuse_watch.emplace("/big", Error{"Cannot watch /big/deep",
                                          {"The per-user limit of inotify watches (fs.inotify.max_user_watches) is "
                                           "reached",
                                           "No space left on device (os error 28)"}});
  fake.refuse_unwatch.emplace("/gone", make_error("No watch is held for /gone."));
  WatchedPaths watched{"/gone"};
  std::vector<std::string> issues;
  // /gone is held but not wanted, so the call releases it; /big is wanted but not held, so the
  // call watches it.
  reconcile_watches({{"/big", true}}, watched, fake.ops(), issues);
  EXPECT_EQ(issues, (std::vector<std::string>{
                        "Could not detach watcher for /gone: No watch is held for /gone.",
                        "/big: native watching unavailable (Cannot watch /big/deep: The per-user limit of inotify "
                        "watches (fs.inotify.max_user_watches) is reached: No space left on device (os error 28)); "
                        "using 60-second reconciliation."}));
  // The refused /big was never added, and the failed release still removed /gone.
  EXPECT_TRUE(watched.empty());

  // With the refusals cleared, the same wanted set is reconciled again: /big is retried because it
  // never entered the watched set.
  fake.refuse_watch.clear();
  issues.clear();
  // The expected set holds only /big, so this second call makes no further attempt on /gone.
  reconcile_watches({{"/big", true}}, watched, fake.ops(), issues);
  EXPECT_TRUE(issues.empty());
  EXPECT_EQ(watched, (WatchedPaths{"/big"}));
}

// Folders 1 and 3 name the same directory, one with a trailing slash, and collapse to one wanted
// entry. Folder 3 comes later and is recursive, so the entry is recursive. The missing folder
// yields no entry and exactly one issue.
TEST(WatchSyncTest, WantedWatchesResolveFoldersAndReportTheUnresolvable) {
  testing::TempFolder temp;
  ASSERT_TRUE(temp.ok());
  std::filesystem::create_directory(temp / "inbox");
  Config config;
  config.folders = {Folder{"1", "Inbox", temp / "inbox", false}, Folder{"2", "Missing", temp / "missing", true},
                    Folder{"3", "Inbox again", temp / "inbox/", true}};
  std::vector<std::string> issues;
  // Resolution failures are appended to the issues rather than failing the whole call.
  const WantedWatches wanted = wanted_watches(config, issues);
  // The later folder with the same canonical path sets the flag.
  EXPECT_EQ(wanted, (WantedWatches{{temp / "inbox", true}}));
  ASSERT_EQ(issues.size(), 1u);
  // rfind from position 0 returning 0 is a prefix test, so only the start of the message, with the
  // folder name and its path, is pinned.
  EXPECT_EQ(issues[0].rfind("Missing: Folder is unavailable: " + (temp / "missing") + ": No such file or directory", 0),
            0u)
      << issues[0];
}

}  // namespace
}  // namespace tf
