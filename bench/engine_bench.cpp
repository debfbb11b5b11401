// Hand-run benchmark of the engine: arrival-to-handled latency, a burst of
// 10,000 files against the machine's own durable floor, the CPU cost of a
// pass over a handled folder against a plain listing, idle cost, shutdown
// during a large copy, and the time and disk use of large copies. Prints
// one block of figures per scenario.
//
//   tidyframe_bench [--dir BASE] [--idle-seconds N] [--cache-kib N] [scenario...]
//   scenarios: latency burst pass pass-wide idle shutdown copy (default: all
//   but copy)
//   tidyframe_bench make-profile DIR FOLDERS FILES
//
// make-profile writes a profile for the whole-program measurements
// (program_bench.py): DIR/profile with FOLDERS watched folders
// DIR/watched/wNNN of FILES files each, one enabled rule per folder, every
// file recorded as handled, and a full activity log.
//
// BASE (default /var/tmp) should be on the disk the figures are meant for:
// a memory file system makes every flush free.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/app_state.h"
#include "engine/engine_loop.h"
#include "files/execute.h"
#include "files/scan.h"
#include "model/config.h"
#include "model/config_json.h"
#include "model/match.h"
#include "platform/thread.h"
#include "store/profile_store.h"
#include "store/records.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tf::AppState;

constexpr char kFolderId[] = "6a1c8e5e-2f43-4b1e-9f0e-3c9c1f0d2a11";
constexpr char kRuleId[] = "0b7f6a0e-8c57-4a4f-9a0d-5b1e2c3d4e51";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

void check(const tf::Status& status, const char* what) {
  if (!status.ok()) die(std::string(what) + ": " + status.error().full_text());
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double cpu_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }

void write_bytes(const std::string& path, std::size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot create " + path);
  std::vector<char> block(std::min<std::size_t>(bytes, 1 << 20), 'x');
  std::size_t left = bytes;
  while (left > 0) {
    const std::size_t n = std::min(left, block.size());
    if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) die("cannot write " + path);
    left -= n;
  }
  ::close(fd);
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entries of `dir` whose names start with `prefix`; without a prefix,
// every entry whose name does not start with ".".
std::size_t count_entries(const std::string& dir, const char* prefix = nullptr) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return 0;
  std::size_t count = 0;
  while (dirent* entry = ::readdir(stream)) {
    const bool wanted = prefix != nullptr ? std::strncmp(entry->d_name, prefix, std::strlen(prefix)) == 0
                                          : entry->d_name[0] != '.';
    if (wanted) ++count;
  }
  ::closedir(stream);
  return count;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const double rank = p * static_cast<double>(values.size() - 1);
  const auto low = static_cast<std::size_t>(rank);
  const std::size_t high = std::min(low + 1, values.size() - 1);
  return values[low] + (values[high] - values[low]) * (rank - static_cast<double>(low));
}

// A scratch folder with a profile, a watched folder and a destination, and
// an engine started on it.
class Bench {
 public:
  explicit Bench(const std::string& base, const char* name) {
    std::string pattern = base + "/tidyframe-bench-" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) die("cannot create a folder under " + base);
    char* resolved = ::realpath(pattern.c_str(), nullptr);
    root_ = resolved;
    std::free(resolved);
    inbox = root_ + "/inbox";
    sorted = root_ + "/sorted";
    staging = root_ + "/staging";
    for (const std::string& dir : {inbox, sorted, staging}) std::filesystem::create_directory(dir);
  }

  ~Bench() {
    if (state != nullptr && !state->shutting_down.load()) (void)tf::stop_engine(*state);
    state.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  // Starts the engine. With `test_clock`, the monotonic clock only moves
  // when advance() moves it.
  void start(bool test_clock, tf::LoopTiming timing = {}) {
    loop_options_.timing = timing;
    loop_options_.after_pass = [this] {
      std::lock_guard hold(mutex_);
      ++passes_;
      pass_cpu_.push_back(cpu_seconds(CLOCK_THREAD_CPUTIME_ID));
      passed_.notify_all();
    };
    tf::EngineOptions options;
    if (test_clock) {
      options.clock.now = [this] { return tf::MonotonicInstant{std::chrono::nanoseconds(now_ns_.load())}; };
    }
    options.loop = [this](AppState& s, tf::WakeReceiver& r) { return tf::run_engine_loop(s, r, loop_options_); };
    auto started = tf::start_engine(root_ + "/profile", false, std::move(options));
    if (!started.ok()) die(started.error().full_text());
    state = std::move(started).value();
    wait_for_passes(1);
  }

  void store(const tf::Config& config) {
    {
      auto store = state->store.lock();
      check(store.ok() ? tf::store_config(**store, config) : tf::Status(store.error()), "store configuration");
      ++(*store)->generation;
    }
    tf::wake_engine(*state);
  }

  tf::Config move_config(const std::string& extension, tf::Action action) const {
    tf::Config config;
    config.folders = {tf::Folder{kFolderId, "Inbox", inbox, false}};
    tf::Rule rule;
    rule.id = kRuleId;
    rule.folder_id = kFolderId;
    rule.name = "Bench";
    rule.enabled = true;
    rule.conditions = {tf::Condition{tf::Condition::Extension{extension}}};
    rule.actions = {std::move(action)};
    config.rules = {rule};
    return config;
  }

  int passes() {
    std::lock_guard hold(mutex_);
    return passes_;
  }

  void wait_for_passes(int count) {
    std::unique_lock hold(mutex_);
    if (!passed_.wait_for(hold, 600s, [&] { return passes_ >= count; })) die("the engine stopped passing");
  }

  // With the test clock: moves it on, wakes the engine and waits for the
  // one pass this allows.
  void advance(std::chrono::milliseconds by) {
    const int before = passes();
    now_ns_ += std::chrono::nanoseconds(by).count();
    tf::wake_engine(*state);
    wait_for_passes(before + 1);
  }

  // Engine-thread CPU seconds at the end of each pass so far.
  std::vector<double> pass_cpu() {
    std::lock_guard hold(mutex_);
    return pass_cpu_;
  }

  std::string inbox, sorted, staging;
  std::shared_ptr<AppState> state;

 private:
  std::string root_;
  tf::EngineLoopOptions loop_options_;
  std::atomic<std::int64_t> now_ns_{std::chrono::nanoseconds(1000s).count()};
  std::mutex mutex_;
  std::condition_variable passed_;
  int passes_ = 0;
  std::vector<double> pass_cpu_;
};

// ---- Arrival-to-handled latency ------------------------------------------

void bench_latency(const std::string& base) {
  Bench bench(base, "latency");
  bench.start(false);
  bench.store(bench.move_config("dat", tf::Action{tf::Action::Move{bench.sorted}}));
  std::this_thread::sleep_for(2s);

  std::vector<double> latencies;
  unsigned spacing = 12345;
  for (int i = 0; i < 30; ++i) {
    // Arrivals at varied phases of the engine's pass rhythm.
    spacing = spacing * 1103515245u + 12345u;
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + (spacing >> 16) % 1300));
    const std::string name = "arrival-" + std::to_string(i) + ".dat";
    write_bytes(bench.inbox + "/" + name, 4096);
    const Clock::time_point written = Clock::now();
    while (!exists(bench.sorted + "/" + name)) {
      if (seconds_since(written) > 120) die("a file was never handled");
      std::this_thread::sleep_for(1ms);
    }
    latencies.push_back(seconds_since(written));
  }
  std::printf("latency (30 arrivals, move by extension, settle 3 s):\n");
  std::printf("  min %.3f s  median %.3f s  p95 %.3f s  max %.3f s\n", percentile(latencies, 0),
              percentile(latencies, 0.5), percentile(latencies, 0.95), percentile(latencies, 1));
  std::printf("  never before 3.0 s: %s\n", percentile(latencies, 0) >= 3.0 ? "yes" : "NO");
}

// ---- Burst of 10,000 files against the durable floor ---------------------

std::atomic<std::uint64_t> g_commits{0};
int count_commit(void*) {
  ++g_commits;
  return 0;
}

// WAL frames (pages) written by the commits of one connection, counted by a
// WAL hook that also checkpoints at 1,000 frames as SQLite's own hook,
// which it replaces, would.
struct WalFrames {
  std::atomic<std::uint64_t> frames{0};
  int last = 0;
};

int count_wal_frames(void* context, sqlite3* db, const char* name, int pages) {
  auto* counter = static_cast<WalFrames*>(context);
  counter->frames += static_cast<std::uint64_t>(pages > counter->last ? pages - counter->last : pages);
  counter->last = pages;
  if (pages >= 1000) sqlite3_wal_checkpoint(db, name);
  return SQLITE_OK;
}

WalFrames g_engine_frames;

// Per file: one refusing rename, a flush of the destination folder and of
// the source folder (as a durable move between folders does) and `commits`
// FULL commits in a WAL database. Each commit inserts a journal-sized row
// into one table, or, with `tables` above 1, into each of that many tables,
// so that it writes about `tables` WAL pages.
double durable_floor_files_per_second(const std::string& base, int files, double commits,
                                      double* frames_per_commit = nullptr, int tables = 1) {
  Bench scratch(base, "floor");
  sqlite3* db = nullptr;
  if (sqlite3_open((scratch.staging + "/floor.sqlite3").c_str(), &db) != SQLITE_OK) die("cannot open floor db");
  std::string setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";
  std::string commit = "BEGIN;";
  for (int t = 0; t < tables; ++t) {
    const std::string table = t == 0 ? "t" : "t" + std::to_string(t);
    setup += "CREATE TABLE " + table + "(k INTEGER PRIMARY KEY, v TEXT);";
    commit += "INSERT INTO " + table +
              "(v) VALUES('journal row of a typical length, about one hundred bytes of JSON text for the run "
              "progress');";
  }
  commit += "COMMIT;";
  sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
  WalFrames frames;
  sqlite3_wal_hook(db, &count_wal_frames, &frames);
  std::uint64_t floor_commits = 0;
  for (int i = 0; i < files; ++i) write_bytes(scratch.inbox + "/f" + std::to_string(i), 1024);
  const int sorted_fd = ::open(scratch.sorted.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int inbox_fd = ::open(scratch.inbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int whole = static_cast<int>(commits);
  const double fraction = commits - whole;
  double carried = 0;
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < files; ++i) {
    const std::string name = "f" + std::to_string(i);
    if (::renameat2(AT_FDCWD, (scratch.inbox + "/" + name).c_str(), AT_FDCWD, (scratch.sorted + "/" + name).c_str(),
                    RENAME_NOREPLACE) != 0) {
      die("floor rename failed");
    }
    ::fsync(sorted_fd);
    ::fsync(inbox_fd);
    carried += fraction;
    const int n = whole + (carried >= 1 ? 1 : 0);
    if (carried >= 1) carried -= 1;
    for (int c = 0; c < n; ++c) {
      sqlite3_exec(db, commit.c_str(), nullptr, nullptr, nullptr);
      ++floor_commits;
    }
  }
  const double elapsed = seconds_since(start);
  if (frames_per_commit != nullptr) *frames_per_commit = static_cast<double>(frames.frames) / floor_commits;
  ::close(sorted_fd);
  ::close(inbox_fd);
  sqlite3_close(db);
  return files / elapsed;
}

// The engine thread's time on a CPU and waiting for one (run queue), in
// seconds, from /proc/self/task/TID/schedstat; the thread is found by its
// name as the system keeps it.
struct ThreadTimes {
  double on_cpu = 0;
  double waiting_for_cpu = 0;
};

ThreadTimes engine_thread_times() {
  const std::string_view engine_name = tf::kEngineThreadName.substr(0, tf::kSystemThreadNameLimit);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != engine_name) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu_ns = 0;
    double waiting_ns = 0;
    if (!(schedstat >> on_cpu_ns >> waiting_ns)) break;
    return ThreadTimes{on_cpu_ns / 1e9, waiting_ns / 1e9};
  }
  die("cannot find the engine thread");
}

// Whether `dir` holds any entry whose name does not start with ".".
bool holds_any_entry(const std::string& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return false;
  bool found = false;
  while (dirent* entry = ::readdir(stream)) {
    if (entry->d_name[0] != '.') {
      found = true;
      break;
    }
  }
  ::closedir(stream);
  return found;
}

void bench_burst(const std::string& base) {
  constexpr int kFiles = 10000;
  Bench bench(base, "burst");
  bench.start(false);
  bench.store(bench.move_config("dat", tf::Action{tf::Action::Move{bench.sorted}}));
  std::this_thread::sleep_for(2s);
  {
    auto store = bench.state->store.lock();
    if (!store.ok()) die("store lock");
    sqlite3_commit_hook((*store)->db.handle(), &count_commit, nullptr);
    sqlite3_wal_hook((*store)->db.handle(), &count_wal_frames, &g_engine_frames);
  }
  for (int i = 0; i < kFiles; ++i) write_bytes(bench.staging + "/b" + std::to_string(i) + ".dat", 1024);
  // Dropped at once: moved in within a fraction of a second.
  const Clock::time_point dropped = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "/b" + std::to_string(i) + ".dat";
    if (::renameat2(AT_FDCWD, (bench.staging + name).c_str(), AT_FDCWD, (bench.inbox + name).c_str(),
                    RENAME_NOREPLACE) != 0) {
      die("cannot drop a file");
    }
  }
  const double drop_seconds = seconds_since(dropped);
  const std::uint64_t commits_before = g_commits.load();
  const std::uint64_t frames_before = g_engine_frames.frames.load();
  const double cpu_before = process_cpu_seconds();
  const ThreadTimes engine_before = engine_thread_times();

  // The first handled file is looked for every 10 ms with a listing that
  // stops at the first name; the count of handled files, a listing of up
  // to 10,000 names, only every 100 ms, so that the benchmark's own CPU
  // stays small beside the engine's.
  while (!holds_any_entry(bench.sorted)) {
    if (seconds_since(dropped) > 3600) die("the burst was never handled");
    std::this_thread::sleep_for(10ms);
  }
  const Clock::time_point first_handled = Clock::now();
  const ThreadTimes engine_from_first = engine_thread_times();
  while (count_entries(bench.sorted) < kFiles) {
    if (seconds_since(dropped) > 3600) die("the burst was never handled");
    std::this_thread::sleep_for(100ms);
  }
  const ThreadTimes engine_after = engine_thread_times();
  const double cpu_per_file = (process_cpu_seconds() - cpu_before) / kFiles;
  const double processing = seconds_since(first_handled);
  const double total = seconds_since(dropped);
  const double commits_per_file = static_cast<double>(g_commits.load() - commits_before) / kFiles;
  const double engine_frames_per_commit =
      static_cast<double>(g_engine_frames.frames.load() - frames_before) / static_cast<double>(g_commits.load() - commits_before);
  const double rate = kFiles / processing;
  // Twice, 2,000 files each: on a disk that others use too the floor moves
  // from one minute to the next.
  double floor_frames_per_commit = 0;
  const double floor_first = durable_floor_files_per_second(base, 2000, commits_per_file, &floor_frames_per_commit);
  const double floor_second = durable_floor_files_per_second(base, 2000, commits_per_file);
  const double floor = (floor_first + floor_second) / 2;
  // The same floor with commits that write about as many pages as the
  // engine's.
  const int tables = std::max(1, static_cast<int>(engine_frames_per_commit + 0.5));
  double heavy_frames_per_commit = 0;
  const double heavy_floor = durable_floor_files_per_second(base, 2000, commits_per_file, &heavy_frames_per_commit, tables);
  std::printf("burst (10,000 files dropped in %.2f s, move by extension, WAL synchronous=FULL):\n", drop_seconds);
  std::printf("  handled after settling: %.0f files/s (%.1f s from first to last; %.1f s from the drop)\n", rate,
              processing, total);
  const double on_cpu = (engine_after.on_cpu - engine_from_first.on_cpu) / kFiles;
  const double waiting = (engine_after.waiting_for_cpu - engine_from_first.waiting_for_cpu) / kFiles;
  std::printf("  process CPU per handled file: %.0f us; engine thread, per file from the first handled one: "
              "%.0f us on a CPU, %.0f us waiting for one, %.0f us blocked (disk, locks); over the whole burst "
              "%.0f us on a CPU\n",
              cpu_per_file * 1e6, on_cpu * 1e6, waiting * 1e6, (processing / kFiles - on_cpu - waiting) * 1e6,
              (engine_after.on_cpu - engine_before.on_cpu) / kFiles * 1e6);
  std::printf("  journal commits per file: %.2f, WAL pages written per commit: %.1f (the floor's: %.1f)\n",
              commits_per_file, engine_frames_per_commit, floor_frames_per_commit);
  std::printf("  durable floor (renameat2 + fsync of both folders + %.2f FULL commits): %.0f and %.0f files/s\n",
              commits_per_file, floor_first, floor_second);
  std::printf("  ratio: %.0f %% of the mean floor\n", 100.0 * rate / floor);
  std::printf("  the floor with commits of %d rows in %d tables (%.1f WAL pages per commit): %.0f files/s; ratio "
              "%.0f %%\n",
              tables, tables, heavy_frames_per_commit, heavy_floor, 100.0 * rate / heavy_floor);
}

// ---- One pass over 10,000 handled files ----------------------------------

// CPU of the calling thread alone, as the engine's passes are measured: the
// process's would count the watcher's and the engine's wake-ups too.
double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }

double listing_cpu_seconds(const std::string& dir) {
  const double start = thread_cpu_seconds();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = ::fdopendir(fd);
  std::size_t seen = 0;
  while (dirent* entry = ::readdir(stream)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st{};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) ++seen;
  }
  ::closedir(stream);
  if (seen == 0) die("nothing listed");
  return thread_cpu_seconds() - start;
}

std::string folder_id(int index) {
  char id[64];
  std::snprintf(id, sizeof id, "6a1c8e5e-2f43-4b1e-9f0e-3c9c1f%06d", index % 1000000);
  return id;
}

std::string rule_id(int index) {
  char id[64];
  std::snprintf(id, sizeof id, "0b7f6a0e-8c57-4a4f-9a0d-5b1e2c%06d", index % 1000000);
  return id;
}

// A configuration of `folders` watched folders under `parent` (wNNN), each
// with one enabled rule that moves ".dat" files to `destination`.
tf::Config wide_config(const std::string& parent, int folders, const std::string& destination) {
  tf::Config config;
  for (int i = 0; i < folders; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "w%03d", i);
    config.folders.push_back(tf::Folder{folder_id(i), std::string("Folder ") + name, parent + "/" + name, false});
    tf::Rule rule;
    rule.id = rule_id(i);
    rule.folder_id = folder_id(i);
    rule.name = std::string("Sort ") + name;
    rule.enabled = true;
    rule.conditions = {tf::Condition{tf::Condition::Extension{"dat"}}};
    rule.actions = {tf::Action{tf::Action::Move{destination}}};
    config.rules.push_back(rule);
  }
  return config;
}

// Creates the folders of `config` with `files` files of 256 bytes each.
void fill_folders(const tf::Config& config, int files) {
  for (const tf::Folder& folder : config.folders) {
    std::filesystem::create_directories(folder.path);
    for (int f = 0; f < files; ++f) write_bytes(folder.path + "/h" + std::to_string(f) + ".dat", 256);
  }
}

void exec_sql(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    die(std::string("sql: ") + (message != nullptr ? message : "?"));
  }
}

sqlite3_stmt* prepare_or_die(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) die(std::string("prepare: ") + sql);
  return statement;
}

// Stores `config` and records every current file of its folders as handled
// by its folder's rule, in one transaction straight into the table.
void record_all_handled(tf::ProfileStore& store, const tf::Config& config) {
  check(tf::store_config(store, config), "store configuration");
  sqlite3* db = store.db.handle();
  exec_sql(db, "BEGIN");
  sqlite3_stmt* insert = prepare_or_die(db,
                                        "INSERT INTO processed(rule_id,revision,fingerprint,outcome,processed_at) "
                                        "VALUES(?1,?2,?3,'success','2024-01-01T00:00:00+00:00')");
  for (std::size_t i = 0; i < config.folders.size(); ++i) {
    auto revision = tf::rule_revision(config.rules[i], config.folders[i]);
    auto scanned = tf::scan_folder(config.folders[i].path, false);
    if (!revision.ok() || !scanned.ok()) die("cannot prepare the handled folder");
    for (const tf::ScannedFile& file : *scanned) {
      auto key = tf::fingerprint_key(file.fingerprint);
      if (!key.ok()) die("fingerprint key");
      sqlite3_bind_text(insert, 1, config.rules[i].id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, revision->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, key->c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) die("insert handled record");
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insert);
  exec_sql(db, "COMMIT");
}

int g_cache_kib = 0;  // --cache-kib: the store connection's page cache, when set

// Ways of asking which of a folder's files are handled, each over every
// folder of `config` (median CPU of `rounds`): one lookup per file in key
// order in one read transaction; a set of every key the rule revision has
// recorded, read once, then asked per file; and are_known_files, which the
// engine uses (the set while the revision knows at most four keys per file
// asked about, else the lookups).
void compare_known_lookups(Bench& bench, const tf::Config& config, int rounds) {
  struct FolderKeys {
    std::string rule_id, revision;
    std::vector<std::string> keys;
  };
  std::vector<FolderKeys> folders;
  for (std::size_t i = 0; i < config.folders.size(); ++i) {
    auto revision = tf::rule_revision(config.rules[i], config.folders[i]);
    auto scanned = tf::scan_folder(config.folders[i].path, false);
    if (!revision.ok() || !scanned.ok()) die("cannot list the handled folder");
    FolderKeys entry{config.rules[i].id, *revision, {}};
    for (const tf::ScannedFile& file : *scanned) entry.keys.push_back(*tf::fingerprint_key(file.fingerprint));
    folders.push_back(std::move(entry));
  }
  auto store = bench.state->store.lock();
  if (!store.ok()) die("store lock");
  std::vector<double> lookups, engine, sets;
  std::size_t known = 0;
  for (int round = 0; round < rounds; ++round) {
    double start = thread_cpu_seconds();
    for (FolderKeys& folder : folders) {
      std::sort(folder.keys.begin(), folder.keys.end());
      check((*store)->db.execute("BEGIN DEFERRED"), "begin");
      for (const std::string& key : folder.keys) known += *tf::is_known_file(**store, folder.rule_id, folder.revision, key);
      check((*store)->db.execute("COMMIT"), "commit");
    }
    lookups.push_back(thread_cpu_seconds() - start);
    start = thread_cpu_seconds();
    for (const FolderKeys& folder : folders) {
      std::vector<tf::KnownFileLookup> asked;
      for (const std::string& key : folder.keys) asked.push_back({folder.rule_id, folder.revision, key});
      auto answers = tf::are_known_files(**store, asked);
      if (!answers.ok()) die("lookups failed");
      known += static_cast<std::size_t>(std::count(answers->begin(), answers->end(), true));
    }
    engine.push_back(thread_cpu_seconds() - start);
    start = thread_cpu_seconds();
    for (const FolderKeys& folder : folders) {
      sqlite3_stmt* query = prepare_or_die((*store)->db.handle(),
                                           "SELECT fingerprint FROM processed WHERE rule_id=?1 AND revision=?2");
      sqlite3_bind_text(query, 1, folder.rule_id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(query, 2, folder.revision.c_str(), -1, SQLITE_TRANSIENT);
      std::unordered_set<std::string> recorded;
      while (sqlite3_step(query) == SQLITE_ROW) {
        recorded.emplace(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)),
                         static_cast<std::size_t>(sqlite3_column_bytes(query, 0)));
      }
      sqlite3_finalize(query);
      for (const std::string& key : folder.keys) known += recorded.count(key);
    }
    sets.push_back(thread_cpu_seconds() - start);
  }
  if (known == 0) die("nothing was known");
  std::printf("  handled-file lookups alone: one per file in key order in one read transaction %.1f ms; "
              "a set of the revision's keys %.1f ms; as the engine asks %.1f ms\n",
              percentile(lookups, 0.5) * 1e3, percentile(sets, 0.5) * 1e3, percentile(engine, 0.5) * 1e3);
}

// One pass over `folders` x `files` handled files against one readdir +
// fstatat walk of the same folders.
void bench_pass(const std::string& base, int folders, int files) {
  Bench bench(base, "pass");
  const tf::Config config = wide_config(bench.inbox, folders, bench.sorted);
  fill_folders(config, files);
  bench.start(true);
  {
    auto store = bench.state->store.lock();
    if (!store.ok()) die("store lock");
    check((*store)->db.execute("PRAGMA synchronous=OFF"), "pragma");
    record_all_handled(**store, config);
    check((*store)->db.execute("PRAGMA synchronous=FULL"), "pragma");
    if (g_cache_kib > 0) {
      const std::string pragma = "PRAGMA cache_size=-" + std::to_string(g_cache_kib);
      exec_sql((*store)->db.handle(), pragma.c_str());
    }
    ++(*store)->generation;
  }
  bench.advance(1000ms);  // files seen
  bench.advance(4000ms);  // settled, known
  if (count_entries(bench.sorted) != 0) die("a handled file was handled again");

  constexpr int kPasses = 10;
  const std::size_t first = bench.pass_cpu().size();
  for (int i = 0; i < kPasses; ++i) bench.advance(1000ms);
  const std::vector<double> cpu = bench.pass_cpu();
  if (count_entries(bench.sorted) != 0) die("a handled file was handled again");
  std::vector<double> per_pass;
  for (std::size_t i = first; i < cpu.size(); ++i) per_pass.push_back(cpu[i] - cpu[i - 1]);
  std::vector<double> listing;
  for (int i = 0; i < kPasses; ++i) {
    double sum = 0;
    for (const tf::Folder& folder : config.folders) sum += listing_cpu_seconds(folder.path);
    listing.push_back(sum);
  }
  std::vector<double> scans;
  for (int i = 0; i < kPasses; ++i) {
    const double start = thread_cpu_seconds();
    for (const tf::Folder& folder : config.folders) {
      if (!tf::scan_folder(folder.path, false).ok()) die("scan failed");
    }
    scans.push_back(thread_cpu_seconds() - start);
  }
  const double pass = percentile(per_pass, 0.5);
  const double plain = percentile(listing, 0.5);
  std::printf("pass over %d x %d handled files (median of %d%s):\n", folders, files, kPasses,
              g_cache_kib > 0 ? (", page cache " + std::to_string(g_cache_kib) + " KiB").c_str() : "");
  std::printf("  engine pass CPU %.1f ms (%.1f us per file); readdir + fstatat CPU %.1f ms; ratio %.1fx\n",
              pass * 1e3, pass * 1e6 / (folders * files), plain * 1e3, pass / plain);
  std::printf("  of which scan_folder alone: %.1f ms (%.1fx the listing)\n", percentile(scans, 0.5) * 1e3,
              percentile(scans, 0.5) / plain);
  compare_known_lookups(bench, config, kPasses);
}

// ---- A profile for the whole-program measurements ------------------------

void make_profile(const std::string& dir, int folders, int files) {
  std::filesystem::create_directories(dir + "/sorted");
  const tf::Config config = wide_config(dir + "/watched", folders, dir + "/sorted");
  fill_folders(config, files);
  auto store = tf::open_profile_store(dir + "/profile");
  if (!store.ok()) die(store.error().full_text());
  check(store->db.execute("PRAGMA synchronous=OFF"), "pragma");
  record_all_handled(*store, config);
  if (folders > 0) {
    // A full activity log of paths of a typical length.
    sqlite3* db = store->db.handle();
    exec_sql(db, "BEGIN");
    sqlite3_stmt* insert = prepare_or_die(db,
                                          "INSERT INTO activity(timestamp,rule_name,source,outcome,message,"
                                          "destinations) VALUES('2024-01-01T00:00:00.123+00:00',?1,?2,'success',"
                                          "'Moved.',?3)");
    for (int i = 0; i < tf::kActivityRowsKept; ++i) {
      const tf::Rule& rule = config.rules[static_cast<std::size_t>(i % folders)];
      const tf::Folder& folder = config.folders[static_cast<std::size_t>(i % folders)];
      const std::string source = folder.path + "/document-" + std::to_string(i) + ".dat";
      const std::string destinations = "[\"" + dir + "/sorted/document-" + std::to_string(i) + ".dat\"]";
      sqlite3_bind_text(insert, 1, rule.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, source.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, destinations.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) die("insert activity");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec_sql(db, "COMMIT");
  }
  auto recent = tf::recent_activity(*store);
  if (!recent.ok()) die("recent activity");
  std::size_t activity_bytes = 0;
  for (const tf::ActivityEntry& entry : *recent) activity_bytes += tf::json::to_compact(tf::activity_entry_to_json(entry)).size();
  std::printf("profile %s/profile: %d folders x %d handled files; snapshot text about %.1f KiB "
              "(configuration %.1f KiB, %zu activity entries %.1f KiB)\n",
              dir.c_str(), folders, files, (tf::write_config_json(config).size() + activity_bytes) / 1024.0,
              tf::write_config_json(config).size() / 1024.0, recent->size(), activity_bytes / 1024.0);
}

// ---- Idle ------------------------------------------------------------------

void bench_idle(const std::string& base, int seconds) {
  Bench bench(base, "idle");
  tf::Config config;
  for (int i = 0; i < 10; ++i) {
    const std::string dir = bench.inbox + "/w" + std::to_string(i);
    std::filesystem::create_directory(dir);
    for (int f = 0; f < 20; ++f) write_bytes(dir + "/resting-" + std::to_string(f) + ".txt", 100);
    char id[40];
    std::snprintf(id, sizeof id, "6a1c8e5e-2f43-4b1e-9f0e-3c9c1f0d2a%02d", i);
    char rule_id[40];
    std::snprintf(rule_id, sizeof rule_id, "0b7f6a0e-8c57-4a4f-9a0d-5b1e2c3d4e%02d", i);
    config.folders.push_back(tf::Folder{id, "Folder " + std::to_string(i), dir, false});
    tf::Rule rule;
    rule.id = rule_id;
    rule.folder_id = id;
    rule.name = "Idle " + std::to_string(i);
    rule.enabled = true;
    rule.conditions = {tf::Condition{tf::Condition::Extension{"dat"}}};
    rule.actions = {tf::Action{tf::Action::Move{bench.sorted}}};
    config.rules.push_back(rule);
  }
  bench.start(false);
  bench.store(config);
  std::this_thread::sleep_for(5s);  // the files settle and are matched
  const int passes_before = bench.passes();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const double elapsed = seconds_since(start);
  auto seconds_of = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; };
  const double cpu = (seconds_of(after.ru_utime) + seconds_of(after.ru_stime)) -
                     (seconds_of(before.ru_utime) + seconds_of(before.ru_stime));
  std::printf("idle (10 watched folders of 20 resting files, %.0f s):\n", elapsed);
  std::printf("  CPU %.3f s = %.3f %% of one core; %d passes (%.2f per minute)\n", cpu, 100.0 * cpu / elapsed,
              bench.passes() - passes_before, (bench.passes() - passes_before) * 60.0 / elapsed);
}

// ---- Copies: 1 GiB of data and a sparse 4 GiB file -------------------------

std::uint64_t allocated_bytes(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) die("cannot stat " + path);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Writes `length` bytes of varied data at `offset` of the open `fd`.
void write_data(int fd, std::uint64_t offset, std::uint64_t length) {
  std::vector<char> chunk(1 << 20);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  for (std::uint64_t done = 0; done < length;) {
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
    chunk[0] = static_cast<char>(done >> 20);  // no two chunks alike
    if (::pwrite(fd, chunk.data(), part, static_cast<off_t>(offset + done)) != static_cast<ssize_t>(part)) {
      die("cannot write test data");
    }
    done += part;
  }
}

bool same_bytes(const std::string& a, const std::string& b) {
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<char> ba(1 << 20);
  std::vector<char> bb(1 << 20);
  bool same = fa >= 0 && fb >= 0;
  while (same) {
    const ssize_t ga = ::read(fa, ba.data(), ba.size());
    const ssize_t gb = ::read(fb, bb.data(), bb.size());
    if (ga != gb || ga < 0) same = false;
    if (ga <= 0) break;
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(ga)) != 0) same = false;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// Copies `source` into `folder` with publish_no_overwrite (every check and
// flush of a copy step) `runs` times; prints wall time, process CPU and the
// blocks the copy holds.
void time_copies(const std::string& label, const std::string& source, const std::string& folder, int runs) {
  auto approved = tf::inspect_source(source);
  if (!approved.ok()) die(approved.error().full_text());
  std::vector<double> walls;
  std::vector<double> cpus;
  std::uint64_t allocated = 0;
  bool identical = true;
  for (int run = 0; run < runs; ++run) {
    const std::string destination = folder + "/copy-" + std::to_string(run);
    std::atomic<bool> cancel{false};
    const double cpu_before = process_cpu_seconds();
    const Clock::time_point start = Clock::now();
    check(tf::publish_no_overwrite(source, destination, *approved, cancel), "copy");
    walls.push_back(seconds_since(start));
    cpus.push_back(process_cpu_seconds() - cpu_before);
    allocated = allocated_bytes(destination);
    if (run == 0) identical = same_bytes(source, destination);
    ::unlink(destination.c_str());
  }
  std::printf("  %s: wall %.2f s (runs %.2f to %.2f), process CPU %.2f s; source holds %.1f MiB on disk, "
              "the copy %.1f MiB; bytes identical: %s\n",
              label.c_str(), percentile(walls, 0.5), percentile(walls, 0), percentile(walls, 1),
              percentile(cpus, 0.5), allocated_bytes(source) / 1048576.0, allocated / 1048576.0,
              identical ? "yes" : "NO");
}

void bench_copy(const std::string& base) {
  Bench bench(base, "copy");
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const std::string dense = bench.staging + "/dense.bin";
  const std::string sparse = bench.staging + "/sparse.bin";
  {
    const int fd = ::open(dense.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) die("cannot create " + dense);
    write_data(fd, 0, kGiB);
    ::fsync(fd);
    ::close(fd);
  }
  {
    // 4 GiB: 1 MiB of data at 0, 1 GiB and 2 GiB, the rest holes (the
    // last GiB a hole to the end).
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) die("cannot create " + sparse);
    if (::ftruncate(fd, static_cast<off_t>(4 * kGiB)) != 0) die("cannot size " + sparse);
    for (std::uint64_t at : {std::uint64_t{0}, kGiB, 2 * kGiB}) write_data(fd, at, kMiB);
    ::fsync(fd);
    ::close(fd);
  }
  std::printf("copy (publish_no_overwrite: temporary file, contents, mode, time, fsync, publish, folder flush; "
              "the source in the page cache; median of 3):\n");
  time_copies("1 GiB of data", dense, bench.sorted, 3);
  time_copies("sparse 4 GiB (3 MiB of data)", sparse, bench.sorted, 3);
}

// ---- Shutdown during a 1 GiB copy -------------------------------------------

void bench_shutdown(const std::string& base) {
  Bench bench(base, "shutdown");
  bench.start(false);
  bench.store(bench.move_config("bin", tf::Action{tf::Action::Copy{bench.sorted}}));
  write_bytes(bench.staging + "/large.bin", std::size_t{1} << 30);
  ::sync();
  if (::rename((bench.staging + "/large.bin").c_str(), (bench.inbox + "/large.bin").c_str()) != 0) {
    die("cannot drop the large file");
  }
  const Clock::time_point dropped = Clock::now();
  while (count_entries(bench.sorted, ".tmp") == 0) {
    if (seconds_since(dropped) > 120) die("the copy never started");
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(100ms);  // well into the copy
  const Clock::time_point asked = Clock::now();
  check(tf::stop_engine(*bench.state), "stop");
  const double took = seconds_since(asked);
  const bool copy_finished = exists(bench.sorted + "/large.bin");
  std::printf("shutdown during a 1 GiB copy:\n");
  std::printf("  stop_engine returned after %.3f s; copy %s; temporary files left: %zu\n", took,
              copy_finished ? "had finished" : "was cancelled", count_entries(bench.sorted, ".tmp"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "make-profile") {
    make_profile(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    return 0;
  }
  std::string base = "/var/tmp";
  int idle_seconds = 180;
  std::vector<std::string> scenarios;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      base = argv[++i];
    } else if (arg == "--idle-seconds" && i + 1 < argc) {
      idle_seconds = std::atoi(argv[++i]);
    } else if (arg == "--cache-kib" && i + 1 < argc) {
      g_cache_kib = std::atoi(argv[++i]);
    } else {
      scenarios.push_back(arg);
    }
  }
  if (scenarios.empty()) scenarios = {"latency", "burst", "pass", "pass-wide", "idle", "shutdown"};
  for (const std::string& scenario : scenarios) {
    if (scenario == "latency") {
      bench_latency(base);
    } else if (scenario == "burst") {
      bench_burst(base);
    } else if (scenario == "pass") {
      bench_pass(base, 1, 10000);
    } else if (scenario == "pass-wide") {
      bench_pass(base, 100, 1000);
    } else if (scenario == "idle") {
      bench_idle(base, idle_seconds);
    } else if (scenario == "shutdown") {
      bench_shutdown(base);
    } else if (scenario == "copy") {
      bench_copy(base);
    } else {
      die("unknown scenario " + scenario);
    }
    std::fflush(stdout);
  }
  return 0;
}
