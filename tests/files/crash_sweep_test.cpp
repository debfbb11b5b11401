// The crash sweep: a run executes in a child process that dies at one
// point: just before or just after its k-th journal save, or just before
// its n-th file-system call, for every k and n. Two runs are swept: a copy,
// a move to another file system and a rename; and a move to another folder
// of the same file system followed by a trash (into the home trash of a
// scratch XDG_DATA_HOME, whose Trash folder the run creates), the latter
// also where the file system refuses renameat2's RENAME_NOREPLACE, as NFS
// and FUSE file systems do (links stand in for the refusing move). Each in
// two modes:
//   - exit: the child dies with _exit; what it wrote stays in the page
//     cache, as after a crash of the program alone;
//   - power cut: the child runs under a power-cut recording (every call
//     through the system-call table, and the profile database's writes
//     through the database test VFS); after its death the parent cuts the
//     power, discarding what no flush made durable, as a machine that lost
//     power would, before it reopens the profile.
// After each death the profile is reopened as the program would reopen it,
// and the files must tell the same story as the journal:
//   - no original content lost: it is where the journal says the file is
//     (in the trash once the journal says the trash step is done), or, for
//     the step the journal marks uncertain, at that step's destination (in
//     the trash for a trash step) or, for a move, under the hidden name it
//     sets its source aside under before removing it;
//   - nothing duplicated by a move outside an uncertain step;
//   - no file that existed before the run changed;
//   - a temporary file only in the folder of an uncertain step;
//   - the trash holds nothing but the file, there only with its
//     information file, which names the path it came from, while nothing
//     else took that path (so it can be restored); an information file
//     without its file only while the trash step is uncertain;
//   - an uncertain step is never run again, but resuming its run clears
//     what the step provably left (its temporary file, an information file
//     without its file) and puts a source it had set aside back under its
//     name, and changes nothing else. A run whose journal is not uncertain
//     resumes to the end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "files/destination.h"
#include "files/execute.h"
#include "files/execute_support.h"
#include "files/leftovers.h"
#include "files/recovery.h"
#include "platform/file_ops.h"
#include "support/call_hooks.h"
#include "support/database_faults.h"
#include "support/power_cut.h"
#include "support/trash_scene.h"

namespace tf {
namespace {

using namespace tf::testing;

constexpr const char* kRevision = "revision-1";
constexpr int kCrashedStatus = 86;

enum class Sweep { copy_move_rename, move_trash, move_trash_without_flag };
enum class Mode { exit, power_cut };
enum class CrashAt { before_save, after_save, file_call, never };

struct CrashCase {
  Sweep sweep;
  Mode mode;
  CrashAt at;
  std::uint64_t n;
};

// The components of the canonical scratch folder base: the trash walks the
// home data folder below it one component at a time.
std::uint64_t components_of_scratch_base() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::canonical(TempFolder::default_base(), error);
  if (error) return 0;
  return static_cast<std::uint64_t>(std::distance(base.begin(), base.end())) - 1;  // without the root
}

// Saves of a run: the first, then two per step.
std::uint64_t saves_of(Sweep sweep) { return sweep == Sweep::copy_move_rename ? 7 : 5; }

// Where the file system lacks RENAME_NOREPLACE, renameat2 refuses it
// (EINVAL) and the run links instead.
int refused_by_file_system(Sweep sweep, const CallInfo& call) {
  const bool without_flag = sweep == Sweep::move_trash_without_flag;
  return without_flag && call.call == Call::renameat2 && (call.flags & RENAME_NOREPLACE) != 0 ? EINVAL : 0;
}

// Calls a run makes through the system-call table: every check, open, read,
// write, flush, rename, removal and close of its steps and of the checks
// before them, and the leases taken and released by the probes for
// writers: of each copy (the copy step and the move to another file
// system) before it starts and before it is published, and of the moved
// file's source (opened, read and closed again) before it is removed. The
// uninterrupted case checks the count.
std::uint64_t file_calls_of(Sweep sweep) {
  if (sweep == Sweep::copy_move_rename) return 130;
  // The trash walks to the home data folder through the scratch base, the
  // scratch folder and its data folder: for each component it opens the
  // next folder and closes the one before. Without RENAME_NOREPLACE each
  // refused renameat2 is followed by a link, a look at it, flushes, and the
  // source set aside, looked at and removed.
  const std::uint64_t walk = 2 * (components_of_scratch_base() + 2);
  return (sweep == Sweep::move_trash ? 64 : 78) + walk;
}

std::vector<CrashCase> every_crash_case() {
  std::vector<CrashCase> cases;
  for (Sweep sweep : {Sweep::copy_move_rename, Sweep::move_trash, Sweep::move_trash_without_flag}) {
    for (Mode mode : {Mode::exit, Mode::power_cut}) {
      for (std::uint64_t k = 1; k <= saves_of(sweep); ++k) {
        cases.push_back({sweep, mode, CrashAt::before_save, k});
        cases.push_back({sweep, mode, CrashAt::after_save, k});
      }
      for (std::uint64_t n = 1; n <= file_calls_of(sweep); ++n) cases.push_back({sweep, mode, CrashAt::file_call, n});
      cases.push_back({sweep, mode, CrashAt::never, 0});
    }
  }
  return cases;
}

std::string crash_case_name(const ::testing::TestParamInfo<CrashCase>& info) {
  const CrashCase& c = info.param;
  const char* sweeps[] = {"copy_move_rename_", "move_trash_", "move_trash_without_flag_"};
  std::string name = sweeps[static_cast<int>(c.sweep)];
  name += c.mode == Mode::exit ? "exit_" : "power_cut_";
  switch (c.at) {
    case CrashAt::before_save:
      return name + "before_save" + std::to_string(c.n);
    case CrashAt::after_save:
      return name + "after_save" + std::to_string(c.n);
    case CrashAt::file_call:
      return name + "file_call" + std::to_string(c.n);
    case CrashAt::never:
      break;
  }
  return name + "never";
}

// Shown by name, in failure messages and the test list.
void PrintTo(const CrashCase& c, std::ostream* out) {
  *out << crash_case_name(::testing::TestParamInfo<CrashCase>(c, 0));
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

bool is_temporary(const std::string& path) {
  return std::filesystem::path(path).filename().string().rfind(".tmp", 0) == 0;
}

std::string parent_of(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

std::vector<std::string> sorted_keys(const std::map<std::string, FileState>& files) {
  std::vector<std::string> keys;
  for (const auto& [path, file] : files) keys.push_back(path);
  return keys;
}

// The hidden name under which the journal's step of run `run_id` sets its
// source aside to check it before removing it.
std::string source_aside_of(const std::string& run_id, const RunProgress& journal) {
  Result<std::string> name = source_aside_name(StepNames{run_id, journal.completed});
  EXPECT_TRUE(name.ok());
  return parent_of(journal.source) + "/" + (name.ok() ? *name : std::string());
}

// "%XX" sequences of a trash information file's Path value undone.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// What one swept run is and what it leaves when it runs to its end.
struct Scenario {
  FilePlan plan;
  std::vector<std::string> final_holders;
  std::vector<std::string> final_destinations;
  std::string final_message;
  std::string final_file;
};

class CrashSweepTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(disk_.ok());
    shm_ = other_volume_than(disk_.path());
    if (!shm_) GTEST_SKIP() << "no second file system at /dev/shm";
    profile_ = std::make_unique<TempFolder>("/dev/shm");
    ASSERT_TRUE(profile_->ok());
    for (const char* folder : {"in", "out", "data", "graveyard"}) {
      ASSERT_EQ(::mkdir((disk_ / folder).c_str(), 0700), 0);
    }
    ASSERT_EQ(::mkdir((*profile_ / "graveyard").c_str(), 0700), 0);
    site_ = PowerCutSite{disk_ / "power-cut.log", {disk_ / "graveyard", *profile_ / "graveyard"}};
    data_home_.emplace("XDG_DATA_HOME", disk_ / "data");
    rule_.id = "rule-1";
    rule_.name = "Archive reports";
    // The profile exists before the run, as it does once the program has
    // started: its creation is not part of what is swept.
    StateHolder created = open_state(profile_->path());
    ASSERT_NE(created.state, nullptr);
  }

  std::string trash() const { return disk_ / "data/Trash"; }

  std::vector<std::string> folders() const { return {disk_ / "in", disk_ / "out", shm_->path(), disk_ / "data"}; }

  // Every regular file of the folders, temporary ones and the trash's
  // included.
  std::map<std::string, FileState> all_files() const {
    std::map<std::string, FileState> files;
    for (const std::string& folder : folders()) files.merge(files_below(folder));
    return files;
  }

  // The paths other than temporary files whose content is `content`, sorted.
  std::vector<std::string> holders_of(const std::string& content) const {
    std::vector<std::string> paths;
    for (const auto& [path, file] : all_files()) {
      if (file.content == content && !is_temporary(path)) paths.push_back(path);
    }
    return paths;
  }

  std::vector<std::string> temporary_files() const {
    std::vector<std::string> found;
    for (const std::string& folder : folders()) {
      for (const std::string& path : temporary_files_below(folder)) found.push_back(path);
    }
    return found;
  }

  // Checks the trash: every file in it has its information file, which
  // names `trashed_from`; an information file without its file is allowed
  // only when `trash_uncertain`. Returns the files in the trash.
  std::vector<std::string> check_trash(const std::string& trashed_from, bool trash_uncertain) const {
    std::vector<std::string> in_trash;
    for (const std::string& name : names_in(trash() + "/files")) {
      in_trash.push_back(trash() + "/files/" + name);
      std::optional<std::string> info = read_file(trash() + "/info/" + name + ".trashinfo");
      if (!info) {
        ADD_FAILURE() << "a file in the trash without its information file: " << name;
        continue;
      }
      const std::string path_line = "\nPath=";
      std::size_t at = info->find(path_line);
      std::size_t end = at == std::string::npos ? at : info->find('\n', at + 1);
      EXPECT_TRUE(info->starts_with("[Trash Info]\n") && end != std::string::npos) << *info;
      if (end == std::string::npos) continue;
      EXPECT_EQ(percent_decoded(std::string_view(*info).substr(at + path_line.size(), end - at - path_line.size())),
                trashed_from);
      EXPECT_NE(info->find("\nDeletionDate="), std::string::npos) << *info;
    }
    for (const std::string& name : names_in(trash() + "/info")) {
      const std::string suffix = ".trashinfo";
      const bool described = name.ends_with(suffix) &&
                             entry_exists(trash() + "/files/" + name.substr(0, name.size() - suffix.size()));
      EXPECT_TRUE(described || trash_uncertain) << "an information file without its file: " << name;
    }
    return in_trash;
  }

  Scenario scenario(Sweep sweep, const std::string& source) const {
    const std::string copy = disk_ / "out/report.pdf";
    if (sweep == Sweep::copy_move_rename) {
      const std::string moved = *shm_ / "report.pdf";
      const std::string renamed = *shm_ / "report-2024.pdf";
      return Scenario{
          plan_for(source, {step("copy", source, copy), step("move", source, moved), step("rename", moved, renamed)}),
          sorted({copy, renamed}),
          {copy, moved, renamed},
          "3 actions completed.",
          renamed};
    }
    const std::string moved = disk_ / "out/report.pdf";
    const std::string trashed = trash() + "/files/report.pdf";
    return Scenario{plan_for(source, {step("move", source, moved), step("trash", moved, std::nullopt)}),
                    {trashed},
                    {moved},
                    "2 actions completed.",
                    trashed};
  }

  // Runs `plan` in a child process that dies at `crash`; its exit status.
  int run_in_child(const FilePlan& plan, const CrashCase& crash) {
    pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      std::optional<ScopedPowerCutRecording> recording;
      if (crash.mode == Mode::power_cut) {
        use_database_test_vfs();
        recording.emplace(site_);
      }
      StateHolder own = open_state(profile_->path());
      if (!own.state) ::_exit(2);
      ScopedJournalSaveHook die_at_save([crash](std::uint64_t save, JournalSavePhase phase) {
        bool before = phase == JournalSavePhase::before;
        if (save == crash.n && ((before && crash.at == CrashAt::before_save) ||
                                (!before && crash.at == CrashAt::after_save))) {
          ::_exit(kCrashedStatus);
        }
      });
      std::uint64_t calls = 0;
      Result<std::string> outcome = make_error("not run");
      {
        ScopedCallHook die_at_call([&calls, crash](const CallInfo& call) {
          if (++calls == crash.n && crash.at == CrashAt::file_call) ::_exit(kCrashedStatus);
          return refused_by_file_system(crash.sweep, call);
        });
        outcome = execute_planned_entry(own.state->context(), rule_, kRevision, plan, std::nullopt);
      }
      write_file(disk_ / "calls-made", std::to_string(calls));
      // Ends as a crash would, also after success: the cut decides what of
      // the run is left.
      ::_exit(outcome.ok() && *outcome == "success" ? 0 : 255);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  TempFolder disk_;
  std::unique_ptr<TempFolder> shm_;
  std::unique_ptr<TempFolder> profile_;
  PowerCutSite site_;
  std::optional<ScopedEnv> data_home_;
  Rule rule_;
};

TEST_P(CrashSweepTest, NoContentIsLostOrDuplicatedAndNoUncertainStepIsRepeated) {
  const CrashCase crash = GetParam();
  std::string content;
  for (int i = 0; i < 2 * 131072 + 99; ++i) content += static_cast<char>('a' + i % 23);

  const std::string source = disk_ / "in/report.pdf";
  write_file(source, content);
  set_modified(source, 1700000000, 250000001);
  // Files that were there before the run and must never change.
  write_file(disk_ / "in/bystander.txt", "in bystander");
  write_file(disk_ / "out/existing.pdf", "out existing");
  write_file(*shm_ / "existing.pdf", "shm existing");
  const std::map<std::string, FileState> before = all_files();
  const Scenario scenario = this->scenario(crash.sweep, source);
  const FilePlan& plan = scenario.plan;
  const bool ends_in_trash = plan.steps.back().kind == "trash";
  const std::string trashed_from = plan.steps.back().source;

  // No database connection of this process is open while the child runs.
  int status = run_in_child(plan, crash);
  ASSERT_EQ(status, crash.at == CrashAt::never ? 0 : kCrashedStatus);
  if (crash.at == CrashAt::never) {
    EXPECT_EQ(read_file(disk_ / "calls-made"), std::to_string(file_calls_of(crash.sweep)));
  }
  std::string undone;
  if (crash.mode == Mode::power_cut) {
    Result<std::vector<std::string>> cut = apply_power_cut(site_);
    ASSERT_TRUE(cut.ok()) << cut.error().full_text();
    for (const std::string& line : *cut) undone += "\n  " + line;
  }
  SCOPED_TRACE("what the power cut undid:" + (undone.empty() ? std::string(" nothing") : undone));

  StateHolder reopened = open_state(profile_->path());
  ASSERT_NE(reopened.state, nullptr);
  ExecutorState& state = *reopened.state;
  std::vector<PendingRun> runs = pending_runs(state, rule_.id, kRevision);

  // No file that existed before the run was changed.
  const std::map<std::string, FileState> after = all_files();
  for (const auto& [path, file] : before) {
    if (path == source) continue;
    ASSERT_TRUE(after.count(path)) << path;
    EXPECT_TRUE(after.at(path).same_version(file)) << path;
    EXPECT_EQ(after.at(path).inode, file.inode) << path;
  }

  if (crash.at == CrashAt::never) {
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(holders_of(content), scenario.final_holders);
    EXPECT_TRUE(temporary_files().empty());
    if (ends_in_trash) {
      EXPECT_EQ(check_trash(trashed_from, false), std::vector<std::string>{scenario.final_file});
    }
    ASSERT_EQ(activity(state).size(), 1u);
    EXPECT_EQ(activity(state)[0].message, scenario.final_message);
    return;
  }
  EXPECT_TRUE(activity(state).empty());

  std::optional<PendingRun> pending;
  std::optional<std::string> set_aside;  // where an uncertain move may have set its source aside
  if (runs.empty()) {
    // Died before the first save (in it, or in the checks before it):
    // nothing may have been touched.
    ASSERT_TRUE((crash.at == CrashAt::before_save && crash.n == 1) || crash.at == CrashAt::file_call);
    EXPECT_EQ(holders_of(content), std::vector<std::string>{source});
    EXPECT_TRUE(temporary_files().empty());
    EXPECT_TRUE(check_trash(trashed_from, false).empty());
  } else {
    ASSERT_EQ(runs.size(), 1u);
    pending = runs[0];
    const RunProgress& journal = pending->progress;
    EXPECT_TRUE(known(state, rule_.id, kRevision, key_of(plan.fingerprint)));
    // Where the journal says the file is: at its source, or in the trash
    // once the trash step is done. Where an uncertain step may have put it:
    // at its destination, or in the trash.
    const bool trash_done = ends_in_trash && journal.completed == plan.steps.size();
    const std::string trash_file = trash() + "/files/report.pdf";
    const std::string place = trash_done ? trash_file : journal.source;
    std::optional<std::string> uncertain_destination;
    bool trash_uncertain = false;
    if (journal.uncertain) {
      ASSERT_FALSE(journal.steps.empty());
      trash_uncertain = journal.steps.front().kind == "trash";
      uncertain_destination = trash_uncertain ? std::optional<std::string>(trash_file) : journal.steps.front().destination;
      // An uncertain move may have set its source aside, under the hidden
      // name it checks the source under before removing it.
      if (journal.steps.front().kind != "copy") set_aside = source_aside_of(pending->id, journal);
    }

    // The content is where the journal says the file is (as the version it
    // names) or, for an uncertain step, at that step's destination; beyond
    // that only as the copies the journal lists. Two places for one move
    // only while that move is uncertain.
    std::vector<std::string> holders = holders_of(content);
    std::set<std::string> allowed{place};
    for (const CompletedCopy& made : journal.copies) {
      allowed.insert(made.path);
      EXPECT_TRUE(verify_source_unchanged(made.path, made.fingerprint).ok()) << made.path;
      EXPECT_TRUE(std::count(holders.begin(), holders.end(), made.path)) << made.path;
    }
    if (uncertain_destination) allowed.insert(*uncertain_destination);
    if (set_aside) allowed.insert(*set_aside);
    for (const std::string& holder : holders) EXPECT_TRUE(allowed.count(holder)) << "unexpected copy " << holder;
    bool at_place = std::count(holders.begin(), holders.end(), place) > 0;
    bool aside = set_aside && std::count(holders.begin(), holders.end(), *set_aside) > 0;
    bool at_destination =
        uncertain_destination && std::count(holders.begin(), holders.end(), *uncertain_destination) > 0;
    EXPECT_TRUE(at_place || aside || at_destination) << "the content is lost";
    if (at_place && !trash_done && !journal.steps.empty()) {
      EXPECT_TRUE(verify_source_unchanged(journal.source, journal.fingerprint).ok());
    }
    if (!journal.uncertain) {
      std::vector<std::string> expected{place};
      for (const CompletedCopy& made : journal.copies) expected.push_back(made.path);
      EXPECT_EQ(holders, sorted(expected));
    }

    // A temporary file only in the folder of the uncertain step.
    for (const std::string& temporary : temporary_files()) {
      ASSERT_TRUE(uncertain_destination) << temporary;
      EXPECT_EQ(parent_of(temporary), parent_of(*uncertain_destination)) << temporary;
    }

    // The trash: the file only with its information file, restorable to
    // where it came from, which nothing else took.
    std::vector<std::string> in_trash = check_trash(trashed_from, trash_uncertain);
    if (trash_done) {
      EXPECT_EQ(in_trash, std::vector<std::string>{trash_file});
    }
    if (!in_trash.empty() && !trash_uncertain) {
      EXPECT_FALSE(entry_exists(trashed_from));
    }
  }

  // Resume as the engine does after a retry request: the journal is planned
  // again through the recovery checks of its destinations. With nothing
  // journalled, the file is simply run afresh.
  const bool uncertain = pending && pending->progress.uncertain;
  const std::map<std::string, FileState> before_resume = all_files();
  FilePlan again = plan;
  if (pending) {
    std::vector<Folder> watched{Folder{"folder-1", "Inbox", disk_ / "in", false}};
    ReservedNames reserved;
    again = check_recovery_destination(pending->progress, watched, reserved);
    EXPECT_EQ(again.blocked.has_value(), uncertain) << again.blocked.value_or("");
  }
  Result<std::string> outcome = execute_planned_entry(state.context(), rule_, kRevision, again, pending);
  ASSERT_TRUE(outcome.ok()) << outcome.error().full_text();
  std::vector<ActivityEntry> recorded = activity(state);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].source, source);
  if (uncertain) {
    // Refused, and the run stays for inspection. Nothing on disk changes
    // but what the interrupted step provably left: its temporary file, and
    // its information file without its file (or the draft of one), go,
    // and a source it had set aside is back under its name.
    EXPECT_EQ(*outcome, "skipped");
    EXPECT_EQ(recorded[0].message,
              "An interrupted action may have changed files. Inspect the source and destinations before "
              "recovering manually; this run will not be repeated.");
    std::map<std::string, FileState> expected = before_resume;
    std::erase_if(expected, [&](const auto& entry) {
      const std::string& path = entry.first;
      const std::string info_folder = trash() + "/info/";
      const std::string suffix = ".trashinfo";
      const bool orphan_info =
          path.starts_with(info_folder) && path.ends_with(suffix) &&
          !before_resume.count(trash() + "/files/" +
                               path.substr(info_folder.size(), path.size() - info_folder.size() - suffix.size()));
      // The draft the information file is written under before it gets
      // its name.
      const bool draft = path.starts_with(info_folder + ".tidyframe-");
      return is_temporary(path) || orphan_info || draft;
    });
    if (set_aside && expected.count(*set_aside)) {
      EXPECT_FALSE(expected.count(pending->progress.source));
      expected[pending->progress.source] = expected.at(*set_aside);
      expected.erase(*set_aside);
    }
    const std::map<std::string, FileState> after_resume = all_files();
    EXPECT_EQ(sorted_keys(after_resume), sorted_keys(expected));
    for (const auto& [path, file] : expected) {
      ASSERT_TRUE(after_resume.count(path)) << path;
      EXPECT_TRUE(after_resume.at(path).same_version(file)) << path;
    }
    EXPECT_TRUE(temporary_files().empty());
    check_trash(trashed_from, false);
    EXPECT_EQ(pending_runs(state, rule_.id, kRevision).size(), 1u);
  } else {
    // Completed exactly once: the copies the run makes, and the file at the
    // end of its steps (in the trash, with its information file).
    EXPECT_EQ(*outcome, "success") << recorded[0].message;
    EXPECT_EQ(recorded[0].message, scenario.final_message);
    EXPECT_EQ(recorded[0].destinations, scenario.final_destinations);
    EXPECT_EQ(holders_of(content), scenario.final_holders);
    std::optional<FileState> final_file = file_state(scenario.final_file);
    ASSERT_TRUE(final_file);
    EXPECT_EQ(final_file->modified_nanos, 250000001);
    EXPECT_TRUE(pending_runs(state, rule_.id, kRevision).empty());
    EXPECT_TRUE(temporary_files().empty());
    if (ends_in_trash) {
      EXPECT_EQ(check_trash(trashed_from, false), std::vector<std::string>{scenario.final_file});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPoint, CrashSweepTest, ::testing::ValuesIn(every_crash_case()), crash_case_name);

}  // namespace
}  // namespace tf
