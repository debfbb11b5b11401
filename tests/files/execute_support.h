// Helpers for tests of the executor: a profile store under its lock with a
// shutting-down flag, as the executor reaches them in the running program,
// scratch folders on the disk and on a second file system (/dev/shm), plans
// made from real files, and readers of what the store and the folders hold
// afterwards.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files/execute.h"
#include "files/scan.h"
#include "platform/app_lock.h"
#include "store/profile_store.h"
#include "store/records.h"
#include "support/temp_folder.h"

namespace tf::testing {

// What the executor reaches of the running program: the store under its
// lock and the shutting-down flag.
struct ExecutorState {
  explicit ExecutorState(ProfileStore opened) : store(kStoreLockRank, GuardedStore{std::move(opened)}) {}

  ExecutorContext context() { return {store, shutting_down}; }

  AppLock<GuardedStore> store;
  std::atomic<bool> shutting_down{false};
};

// The executor's state over the profile database in `profile_dir`.
struct StateHolder {
  std::unique_ptr<ExecutorState> state;
};

inline StateHolder open_state(const std::string& profile_dir) {
  StateHolder holder;
  Result<ProfileStore> store = open_profile_database(profile_dir);
  EXPECT_TRUE(store.ok()) << store.error().full_text();
  if (!store.ok()) return holder;
  holder.state = std::make_unique<ExecutorState>(std::move(store).value());
  return holder;
}

inline PlannedStep step(std::string kind, std::string source, std::optional<std::string> destination,
                        bool no_op = false) {
  return PlannedStep{std::move(kind), std::move(source), std::move(destination), no_op};
}

// The plan of the file at `source` as it is now.
inline FilePlan plan_for(const std::string& source, std::vector<PlannedStep> steps) {
  Result<Fingerprint> fingerprint = inspect_source(source);
  EXPECT_TRUE(fingerprint.ok()) << fingerprint.error().full_text();
  FilePlan plan;
  plan.source = source;
  plan.steps = std::move(steps);
  if (fingerprint.ok()) plan.fingerprint = *fingerprint;
  plan.bytes = plan.fingerprint.length;
  return plan;
}

inline std::string key_of(const Fingerprint& fingerprint) {
  Result<std::string> key = fingerprint_key(fingerprint);
  EXPECT_TRUE(key.ok());
  return key.ok() ? *key : std::string();
}

inline std::vector<PendingRun> pending_runs(ExecutorState& state, const std::string& rule_id,
                                            const std::string& revision) {
  auto store = state.store.lock();
  EXPECT_TRUE(store.ok());
  if (!store.ok()) return {};
  Result<std::vector<PendingRun>> runs = pending_runs_for(**store, rule_id, revision);
  EXPECT_TRUE(runs.ok()) << runs.error().full_text();
  return runs.ok() ? std::move(runs).value() : std::vector<PendingRun>{};
}

inline std::vector<ActivityEntry> activity(ExecutorState& state) {
  auto store = state.store.lock();
  EXPECT_TRUE(store.ok());
  if (!store.ok()) return {};
  Result<std::vector<ActivityEntry>> rows = recent_activity(**store);
  EXPECT_TRUE(rows.ok()) << rows.error().full_text();
  return rows.ok() ? std::move(rows).value() : std::vector<ActivityEntry>{};
}

inline bool known(ExecutorState& state, const std::string& rule_id, const std::string& revision,
                  const std::string& key) {
  auto store = state.store.lock();
  EXPECT_TRUE(store.ok());
  if (!store.ok()) return false;
  Result<bool> is_known = is_known_file(**store, rule_id, revision, key);
  EXPECT_TRUE(is_known.ok());
  return is_known.ok() && *is_known;
}

// What one file is: its bytes, modification time and permission bits.
struct FileState {
  std::string content;
  std::int64_t modified_seconds = 0;
  long modified_nanos = 0;
  unsigned mode = 0;
  ino_t inode = 0;

  bool same_version(const FileState& other) const {
    return content == other.content && modified_seconds == other.modified_seconds &&
           modified_nanos == other.modified_nanos && mode == other.mode;
  }
};

inline std::optional<FileState> file_state(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string content(static_cast<std::size_t>(st.st_size), '\0');
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::size_t got = std::fread(content.data(), 1, content.size(), file);
  std::fclose(file);
  if (got != content.size()) return std::nullopt;
  return FileState{std::move(content), st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_mode & 07777u, st.st_ino};
}

// Every regular file below `folder`, by path (hidden ones included).
inline std::map<std::string, FileState> files_below(const std::string& folder) {
  std::map<std::string, FileState> files;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    if (std::optional<FileState> state = file_state(it->path().string())) files[it->path().string()] = *state;
  }
  return files;
}

// The names beginning with ".tmp" below `folder`.
inline std::vector<std::string> temporary_files_below(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& [path, state] : files_below(folder)) {
    if (std::filesystem::path(path).filename().string().rfind(".tmp", 0) == 0) found.push_back(path);
  }
  return found;
}

// Sets the modification time of `path` to a time with a nanosecond part.
inline void set_modified(const std::string& path, std::int64_t seconds, long nanos) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = nanos;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// A scratch folder on /dev/shm when that is another file system than
// `here`; null otherwise.
inline std::unique_ptr<TempFolder> other_volume_than(const std::string& here) {
  auto shm = std::make_unique<TempFolder>("/dev/shm");
  if (!shm->ok() || device_of(shm->path()) == device_of(here)) return nullptr;
  return shm;
}

}  // namespace tf::testing
