// Folders swapped for links while a step runs, and the file's own name
// taken by another file (see the second part). An attacker who can write to
// a watched folder exchanges (renameat2 RENAME_EXCHANGE) the source folder,
// its parent, the destination folder or its parent with a symbolic link to
// a decoy folder that holds files of the same names. Through the call hook
// the swap happens between every two consecutive system calls of a step of
// every kind, and in a second variant the folder is swapped back at the
// next call. Whatever the moment, the step ends in an error or in exactly
// the approved result; the decoys and every other file stay as they were,
// and nothing but the approved file reaches the trash. A bounded
// randomized run does the same with a racing thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/execute.h"
#include "files/execute_support.h"
#include "support/call_hooks.h"
#include "support/trash_scene.h"

namespace tf {
namespace {

using namespace tf::testing;

constexpr const char* kRevision = "revision-1";
constexpr const char* kApproved = "approved bytes";
// How many broken cases of one sweep are reported one by one.
constexpr int kReportedCases = 5;

enum class Kind { move, move_other_volume, copy, rename, trash };

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::move: return "move";
    case Kind::move_other_volume: return "move to another file system";
    case Kind::copy: return "copy";
    case Kind::rename: return "rename";
    case Kind::trash: return "trash";
  }
  return "";
}

const char* step_kind(Kind kind) {
  switch (kind) {
    case Kind::move:
    case Kind::move_other_volume: return "move";
    case Kind::copy: return "copy";
    case Kind::rename: return "rename";
    case Kind::trash: return "trash";
  }
  return "";
}

// What is swapped for a link.
enum class Target { source_folder, source_parent, destination_folder, destination_parent };

const char* target_name(Target target) {
  switch (target) {
    case Target::source_folder: return "source folder";
    case Target::source_parent: return "source parent";
    case Target::destination_folder: return "destination folder";
    case Target::destination_parent: return "destination parent";
  }
  return "";
}

// Exchanges the folder at `path` with a symbolic link to `decoy`; called
// again, exchanges them back. Made directly, not through the call table.
class LinkSwap {
 public:
  LinkSwap(std::string path, const std::string& decoy) : path_(std::move(path)), link_(path_ + ".swap") {
    EXPECT_EQ(::symlink(decoy.c_str(), link_.c_str()), 0) << link_;
  }
  void exchange() {
    EXPECT_EQ(::renameat2(AT_FDCWD, link_.c_str(), AT_FDCWD, path_.c_str(), RENAME_EXCHANGE), 0) << path_;
    swapped_ = !swapped_;
  }
  // Puts the real folder back at its path.
  void restore() {
    if (swapped_) exchange();
  }

 private:
  std::string path_;
  std::string link_;
  bool swapped_ = false;
};

// One scene: the approved source file, its folder and that folder's parent,
// the destination folder and its parent (on another file system for a move
// there), a decoy for each of the four holding files of the same names,
// and a bystander in each real folder. Every file is written fresh.
struct Scene {
  std::string source_parent, source_folder, source;
  std::string destination_parent, destination_folder, destination;
  std::map<Target, std::string> folder_of;  // the path each target swaps
  std::map<Target, std::string> decoy_of;   // the decoy its link points to
  std::string data_home;                    // the scratch XDG_DATA_HOME
  std::string trash;                        // the files of its trash

  // The source side lies under `disk`, the destination side under `base`.
  Scene(const std::string& disk, const std::string& base, Kind kind) {
    source_parent = disk + "/sp";
    source_folder = source_parent + "/s";
    source = source_folder + "/f.txt";
    destination_parent = base + "/dp";
    destination_folder = destination_parent + "/d";
    destination = kind == Kind::rename ? source_folder + "/g.txt" : destination_folder + "/f.txt";
    data_home = disk + "/data";
    trash = data_home + "/Trash/files";
    for (const std::string& folder : {source_folder, destination_folder, data_home}) {
      std::filesystem::create_directories(folder);
    }
    write_file(source, kApproved);
    write_file(source_folder + "/bystander.txt", "source bystander");
    write_file(destination_folder + "/existing.txt", "destination bystander");

    folder_of = {{Target::source_folder, source_folder},
                 {Target::source_parent, source_parent},
                 {Target::destination_folder, destination_folder},
                 {Target::destination_parent, destination_parent}};
    // Decoys hold the names the step looks for, so that a step that
    // followed the link would find something to act on.
    decoy_of[Target::source_folder] = disk + "/decoy-s";
    decoy_of[Target::source_parent] = disk + "/decoy-sp";
    decoy_of[Target::destination_folder] = base + "/decoy-d";
    decoy_of[Target::destination_parent] = base + "/decoy-dp";
    for (const std::string& folder :
         {decoy_of[Target::source_folder], decoy_of[Target::source_parent] + "/s",
          decoy_of[Target::destination_folder], decoy_of[Target::destination_parent] + "/d"}) {
      std::filesystem::create_directories(folder);
      write_file(folder + "/f.txt", "decoy of " + folder);
      write_file(folder + "/bystander.txt", "decoy bystander");
      write_file(folder + "/existing.txt", "decoy existing");
    }
    // Nothing of the decoys' names may be missing for the destination
    // either: the destination's own name is free in the destination
    // decoys, so a step that followed the link could land there.
    std::filesystem::remove(decoy_of[Target::destination_folder] + "/f.txt");
    std::filesystem::remove(decoy_of[Target::destination_parent] + "/d/f.txt");
    if (kind == Kind::rename) {
      std::filesystem::remove(decoy_of[Target::source_folder] + "/g.txt");
    }
  }

  std::map<std::string, FileState> decoys() const {
    std::map<std::string, FileState> files;
    for (const auto& [target, decoy] : decoy_of) files.merge(files_below(decoy));
    return files;
  }
};

// The targets that make sense for a kind: a rename has no other folder,
// the trash no destination.
std::vector<Target> targets_of(Kind kind) {
  if (kind == Kind::rename || kind == Kind::trash) return {Target::source_folder, Target::source_parent};
  return {Target::source_folder, Target::source_parent, Target::destination_folder, Target::destination_parent};
}

class RaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(disk_.ok());
    // Steps within one file system run on the memory file system, where
    // flushes cost nothing; a move to another file system starts on the
    // disk.
    memory_ = other_volume_than(disk_.path());
    ASSERT_TRUE(memory_) << "no second file system at /dev/shm";
    holder_ = open_state(*memory_ / "profile");
    ASSERT_NE(holder_.state, nullptr);
    rule_.name = "Race";
  }

  // Runs one step on a fresh scene with `hook` in force; the outcome text.
  std::string run_step(const Scene& scene, Kind kind, const CallHook& hook) {
    FilePlan plan = plan_for(scene.source, {step(step_kind(kind), scene.source,
                                                 kind == Kind::trash ? std::nullopt
                                                                     : std::optional<std::string>(scene.destination))});
    rule_.id = "rule-" + std::to_string(++runs_);
    Result<std::string> outcome = make_error("not run");
    {
      ScopedCallHook hooked(hook);
      outcome = execute_planned_entry(holder_.state->context(), rule_, kRevision, plan, std::nullopt);
    }
    EXPECT_TRUE(outcome.ok()) << outcome.error().full_text();
    return outcome.ok() ? *outcome : std::string();
  }

  // The number of calls a step of `kind` makes when nothing races.
  int calls_of(Kind kind, const std::string& folder, const CallHook& refuse) {
    const auto [source_side, destination_side] = sides(kind, folder);
    Scene scene(source_side, destination_side, kind);
    ScopedEnv data("XDG_DATA_HOME", scene.data_home);
    int calls = 0;
    EXPECT_EQ(run_step(scene, kind, [&](const CallInfo& call) {
                ++calls;
                return refuse(call);
              }),
              "success");
    return calls;
  }

  // The checks after a step that ran while a swap raced it (swapped back
  // by now): an error that left the approved file in place, or the
  // approved result; decoys, bystanders and the trash as they must be.
  // Returns what broke a rule, empty when nothing did.
  std::vector<std::string> check_scene(const Scene& scene, Kind kind, const std::string& outcome,
                                       const std::map<std::string, FileState>& decoys_before) {
    std::vector<std::string> broken;
    auto require = [&broken](bool holds, const std::string& rule) {
      if (!holds) broken.push_back(rule);
    };
    require(outcome == "success" || outcome == "error", "outcome " + outcome);
    std::map<std::string, FileState> decoys_after = scene.decoys();
    for (const auto& [path, file] : decoys_after) {
      require(decoys_before.count(path) > 0, "a file appeared in a decoy: " + path);
    }
    for (const auto& [path, file] : decoys_before) {
      require(decoys_after.count(path) > 0 && decoys_after.at(path).same_version(file),
              "a decoy file changed or went: " + path);
    }
    require(read_file(scene.source_folder + "/bystander.txt") == "source bystander", "source bystander changed");
    require(read_file(scene.destination_folder + "/existing.txt") == "destination bystander",
            "destination bystander changed");

    const bool at_source = read_file(scene.source) == kApproved;
    const bool at_destination = kind != Kind::trash && read_file(scene.destination) == kApproved;
    const std::map<std::string, FileState> trashed = files_below(scene.trash);
    if (outcome == "success") {
      switch (kind) {
        case Kind::copy:
          require(at_source && at_destination, "a successful copy is not in both places");
          break;
        case Kind::trash:
          require(!at_source, "a trashed file is still at its source");
          require(trashed.size() == 1 && trashed.begin()->second.content == kApproved,
                  "the trash does not hold exactly the approved file");
          break;
        default:
          require(!at_source && at_destination, "a successful move is not at its destination alone");
      }
    } else {
      // An error keeps the approved file where it was, or where the step
      // had already put it when a later part failed; a copy that landed
      // before the error may stand beside it.
      require(at_source || at_destination, "the approved file is lost");
    }
    if (kind != Kind::trash || outcome != "success") require(trashed.empty(), "something reached the trash");
    // Only the approved file and the bystanders are in the real folders, and
    // no temporary file anywhere.
    std::map<std::string, FileState> real = files_below(scene.source_parent);
    real.merge(files_below(scene.destination_parent));
    for (const auto& [path, file] : real) {
      const std::string name = std::filesystem::path(path).filename().string();
      const bool approved_name = name == "f.txt" || name == "g.txt";
      require(approved_name || name == "bystander.txt" || name == "existing.txt", "stray file " + path);
      if (approved_name) require(file.content == kApproved, "not the approved content: " + path);
    }
    return broken;
  }

  // Runs every case of `kind`: each target swapped before call k for every
  // k, and swapped back before call k + 1 in the second variant. The first
  // broken cases are reported one by one, then how many there were.
  void sweep(Kind kind) {
    int cases = 0;
    for (bool walk : {false, true}) sweep(kind, walk, cases);
    RecordProperty("cases", cases);
    RecordProperty("broken", broken_);
    if (broken_ > 0) ADD_FAILURE() << broken_ << " of " << cases << " cases broke a rule";
  }

  // One sweep, with openat2 or (`walk`) with the component walk that stands
  // in for it where the kernel lacks it.
  void sweep(Kind kind, bool walk, int& cases) {
    auto refuse = [walk](const CallInfo& call) { return walk && call.call == Call::openat2 ? ENOSYS : 0; };
    const int calls = calls_of(kind, walk ? "count-walk" : "count", refuse);
    ASSERT_GT(calls, 0);
    for (Target target : targets_of(kind)) {
      for (bool swap_back : {false, true}) {
        for (int k = 1; k <= calls; ++k) {
          const std::string name = "c" + std::to_string(++cases);
          const auto [source_side, destination_side] = sides(kind, name);
          Scene scene(source_side, destination_side, kind);
          LinkSwap swap(scene.folder_of.at(target), scene.decoy_of.at(target));
          const std::map<std::string, FileState> decoys = scene.decoys();
          ScopedEnv data("XDG_DATA_HOME", scene.data_home);
          int seen = 0;
          const std::string outcome = run_step(scene, kind, [&](const CallInfo& call) {
            ++seen;
            if (seen == k || (swap_back && seen == k + 1)) swap.exchange();
            return refuse(call);
          });
          swap.restore();
          SCOPED_TRACE(std::string(kind_name(kind)) + (walk ? " (component walk)" : "") + ", " +
                       target_name(target) + " swapped before call " +
                       std::to_string(k) + " of " + std::to_string(calls) + (swap_back ? ", and back" : ""));
          const std::vector<std::string> broken = check_scene(scene, kind, outcome, decoys);
          if (!broken.empty() && ++broken_ <= kReportedCases) {
            std::string text;
            for (const std::string& rule : broken) text += "\n  " + rule;
            ADD_FAILURE() << "outcome " << outcome << ":" << text;
          }
          std::error_code ignored;
          std::filesystem::remove_all(source_side, ignored);
          std::filesystem::remove_all(destination_side, ignored);
        }
      }
    }
  }

  // New folders for the source side and the destination side of a case.
  std::pair<std::string, std::string> sides(Kind kind, const std::string& name) {
    const std::string source_side = (kind == Kind::move_other_volume ? disk_ : *memory_) / (name + "-from");
    const std::string destination_side = *memory_ / (name + "-to");
    std::filesystem::create_directories(source_side);
    std::filesystem::create_directories(destination_side);
    return {source_side, destination_side};
  }

  TempFolder disk_;
  std::unique_ptr<TempFolder> memory_;
  StateHolder holder_;
  Rule rule_;
  int runs_ = 0;
  int broken_ = 0;
};

// A racing thread exchanges the source folder, its parent, and the
// destination folders and their parents with links to decoys, at random
// moments, while a few hundred files are moved within the disk, moved to
// the memory file system, copied and trashed. It stops by itself when the files are
// done (or after a bounded number of swaps). Every file ends in an error
// or its approved result; the decoys stay as they were.
TEST_F(RaceTest, RandomSwapsWhileManyFilesRun) {
  constexpr int kFiles = 300;
  constexpr int kMaxSwaps = 200000;
  const std::string disk = disk_ / "stress";
  const std::string memory = *memory_ / "stress";
  const std::string sources = disk + "/sp/s";
  const std::string near = disk + "/dp/d";
  const std::string far = memory + "/dp/d";
  const std::string data_home = disk + "/data";
  ScopedEnv data("XDG_DATA_HOME", data_home);
  for (const std::string& folder : {sources, near, far, disk + "/decoy-s", disk + "/decoy-sp/s", disk + "/decoy-d",
                                    disk + "/decoy-dp/d", memory + "/decoy-d", memory + "/decoy-dp/d"}) {
    std::filesystem::create_directories(folder);
  }
  struct Entry {
    std::string source, destination;
    const char* kind;
    FilePlan plan;
  };
  std::vector<Entry> entries;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    write_file(sources + "/" + name, "approved " + std::to_string(i));
    // The decoys hold every name the steps look for.
    write_file(disk + "/decoy-s/" + name, "decoy");
    write_file(disk + "/decoy-sp/s/" + name, "decoy");
    const int kind = i % 4;
    const char* kinds[] = {"move", "copy", "move", "trash"};
    Entry entry{sources + "/" + name, (kind == 2 ? far : near) + "/" + name, kinds[kind], {}};
    const bool trash = kind == 3;
    entry.plan = plan_for(entry.source, {step(entry.kind, entry.source,
                                              trash ? std::nullopt : std::optional<std::string>(entry.destination))});
    entries.push_back(std::move(entry));
  }
  std::vector<std::unique_ptr<LinkSwap>> swaps;
  swaps.push_back(std::make_unique<LinkSwap>(sources, disk + "/decoy-s"));
  swaps.push_back(std::make_unique<LinkSwap>(disk + "/sp", disk + "/decoy-sp"));
  swaps.push_back(std::make_unique<LinkSwap>(near, disk + "/decoy-d"));
  swaps.push_back(std::make_unique<LinkSwap>(disk + "/dp", disk + "/decoy-dp"));
  swaps.push_back(std::make_unique<LinkSwap>(far, memory + "/decoy-d"));
  swaps.push_back(std::make_unique<LinkSwap>(memory + "/dp", memory + "/decoy-dp"));
  std::map<std::string, FileState> decoys;
  for (const char* decoy : {"/decoy-s", "/decoy-sp", "/decoy-d", "/decoy-dp"}) {
    decoys.merge(files_below(disk + decoy));
    decoys.merge(files_below(memory + decoy));
  }

  std::atomic<bool> done{false};
  int swapped = 0;
  std::thread racer([&] {
    std::mt19937 random(20261217);
    while (!done.load() && swapped < kMaxSwaps) {
      // Nested folders are swapped one at a time, so each swap and its undo
      // find their own folder.
      LinkSwap& swap = *swaps[random() % swaps.size()];
      swap.exchange();
      for (unsigned spin = random() % 2000; spin > 0; --spin) std::atomic_signal_fence(std::memory_order_seq_cst);
      swap.exchange();
      ++swapped;
    }
  });
  std::vector<std::string> outcomes;
  for (const Entry& entry : entries) {
    rule_.id = "stress-" + std::to_string(outcomes.size());
    Result<std::string> outcome = execute_planned_entry(holder_.state->context(), rule_, kRevision, entry.plan, std::nullopt);
    outcomes.push_back(outcome.ok() ? *outcome : outcome.error().full_text());
  }
  done = true;
  racer.join();
  for (auto& swap : swaps) swap->restore();

  std::map<std::string, FileState> decoys_after;
  for (const char* decoy : {"/decoy-s", "/decoy-sp", "/decoy-d", "/decoy-dp"}) {
    decoys_after.merge(files_below(disk + decoy));
    decoys_after.merge(files_below(memory + decoy));
  }
  EXPECT_EQ(decoys_after.size(), decoys.size()) << "a file appeared in or left a decoy";
  for (const auto& [path, file] : decoys) {
    ASSERT_TRUE(decoys_after.count(path)) << "decoy file gone: " << path;
    EXPECT_TRUE(decoys_after.at(path).same_version(file)) << "decoy file changed: " << path;
  }
  int succeeded = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    SCOPED_TRACE(entry.source + " " + entry.kind + ": " + outcomes[i]);
    const std::string approved = "approved " + std::to_string(i);
    const bool at_source = read_file(entry.source) == approved;
    const bool trash = std::string(entry.kind) == "trash";
    const bool at_destination = read_file(trash ? data_home + "/Trash/files/f" + std::to_string(i) + ".txt"
                                                : entry.destination) == approved;
    if (outcomes[i] == "success") {
      ++succeeded;
      EXPECT_TRUE(at_destination);
      EXPECT_EQ(at_source, std::string(entry.kind) == "copy");
    } else {
      EXPECT_EQ(outcomes[i], "error");
      EXPECT_TRUE(at_source || at_destination) << "the file is lost";
    }
  }
  for (const std::string& folder : {disk + "/sp", disk + "/dp", memory + "/dp"}) {
    EXPECT_TRUE(temporary_files_below(folder).empty()) << folder;
  }
  // Nothing but approved files in the trash.
  for (const auto& [path, file] : files_below(data_home + "/Trash/files")) {
    EXPECT_EQ(file.content.rfind("approved ", 0), 0u) << "not an approved file in the trash: " << path;
  }
  EXPECT_GT(succeeded, 0);
  std::cout << "[ stress   ] " << swapped << " swaps, " << succeeded << " of " << kFiles << " files succeeded\n";
}

// --- Another file takes the approved file's name ------------------------------
//
// The folders stay as they are; the file's own entry is taken instead, as
// another program in the same folder would: before any one call of a step
// through the call table, the racer exchanges (RENAME_EXCHANGE) the file's
// entry with decoy.txt beside it (and, in one variant, exchanges them back
// at the next call), or saves a new version over the name the way editors
// do (written aside, then renamed over the name; the version it replaces
// is kept by a link in a folder of the racer's own, so that nothing is
// lost by the racer's doing). Two more racers leave the name alone and
// change the file itself: one appends to it in place, and one opens it for
// writing and holds it open to the end of the step, as a download that has
// stalled would. Every step kind runs so on the renameat2 path and on the
// link fallback of file systems without RENAME_NOREPLACE, and the trash
// also where hard links are refused as well (a plain rename into its own
// folders, once the name was found free). Whatever the
// moment, the step ends in its approved result or an error; no decoy, new
// version or appended version is deleted, none is left anywhere but under
// a name the racer gave it or a place the error names, and a file held
// open for writing still has a name when its writer goes on writing.

enum class Racer { exchange, exchange_and_back, new_version, append, hold_open };

const char* racer_name(Racer racer) {
  switch (racer) {
    case Racer::exchange: return "decoy exchanged in";
    case Racer::exchange_and_back: return "decoy exchanged in and back";
    case Racer::new_version: return "new version saved over the name";
    case Racer::append: return "bytes appended in place";
    case Racer::hold_open: return "file opened for writing and held open";
  }
  return "";
}

constexpr const char* kDecoy = "decoy bytes";
constexpr const char* kNewVersion = "new version bytes";
constexpr const char* kAppended = " and appended bytes";

// How the file systems of a case refuse what some lack.
enum class Fallback {
  none,      // renameat2 with RENAME_NOREPLACE works
  link,      // RENAME_NOREPLACE refused (EINVAL): hard links instead
  no_links,  // hard links refused as well (EPERM)
};

struct NameRaceCase {
  Kind kind;
  Fallback fallback;
};

std::string name_race_case_name(const ::testing::TestParamInfo<NameRaceCase>& info) {
  const char* kinds[] = {"Move", "MoveToAnotherFileSystem", "Copy", "Rename", "Trash"};
  const char* fallbacks[] = {"Renameat2", "LinkFallback", "NoLinks"};
  return std::string(kinds[static_cast<int>(info.param.kind)]) + fallbacks[static_cast<int>(info.param.fallback)];
}

// Shown by name, in failure messages.
void PrintTo(const NameRaceCase& c, std::ostream* out) {
  *out << name_race_case_name(::testing::TestParamInfo<NameRaceCase>(c, 0));
}

// One scene: the approved file with decoy.txt and a bystander beside it,
// the destination folder with a bystander, the racer's keep folder (on the
// source's file system, so it can link there) and a scratch data home for
// the trash.
struct NameRaceScene {
  std::string source_side, destination_side;
  std::string source_folder, source, decoy;
  std::string destination_folder, destination;
  std::string keep, data_home, trash;

  NameRaceScene(const std::string& from, const std::string& to, Kind kind)
      : source_side(from), destination_side(to) {
    source_folder = from + "/s";
    source = source_folder + "/f.txt";
    decoy = source_folder + "/decoy.txt";
    destination_folder = to + "/d";
    destination = kind == Kind::rename ? source_folder + "/g.txt" : destination_folder + "/f.txt";
    keep = from + "/keep";
    data_home = from + "/data";
    trash = data_home + "/Trash";
    for (const std::string& folder : {source_folder, destination_folder, keep, data_home}) {
      std::filesystem::create_directories(folder);
    }
    write_file(source, kApproved);
    write_file(decoy, kDecoy);
    write_file(source_folder + "/bystander.txt", "source bystander");
    write_file(destination_folder + "/existing.txt", "destination bystander");
  }

  // Every regular file of the scene by path.
  std::map<std::string, FileState> files() const {
    std::map<std::string, FileState> all = files_below(source_side);
    all.merge(files_below(destination_side));
    return all;
  }
};

// The racer: acts once, before call k (and for exchange_and_back again
// before call k + 1), with real calls that do not pass the table. Its opens
// do not wait: the step may hold a lease on the file right then, which a
// waiting open on the step's own thread would never see released.
class NameRacer {
 public:
  NameRacer(const NameRaceScene& scene, Racer racer, int k) : scene_(scene), racer_(racer), k_(k) {}
  ~NameRacer() {
    if (writer_ >= 0) ::close(writer_);
  }
  NameRacer(const NameRacer&) = delete;
  NameRacer& operator=(const NameRacer&) = delete;

  void before_call(int call) {
    if (call == k_ || (racer_ == Racer::exchange_and_back && call == k_ + 1)) act();
  }

  bool acted() const { return acted_; }

  // False when the file the hold_open racer holds has no name left: what
  // its writer goes on writing would be lost.
  bool held_file_named() const {
    struct stat st {};
    return writer_ < 0 || (::fstat(writer_, &st) == 0 && st.st_nlink > 0);
  }

 private:
  void act() {
    if (racer_ == Racer::append) {
      const int fd = ::open(scene_.source.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return;
      acted_ = ::write(fd, kAppended, std::strlen(kAppended)) > 0 || acted_;
      ::close(fd);
      return;
    }
    if (racer_ == Racer::hold_open) {
      writer_ = ::open(scene_.source.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      acted_ = writer_ >= 0;
      return;
    }
    if (racer_ == Racer::new_version) {
      const std::string aside = scene_.source_folder + "/f.txt.save";
      write_file(aside, kNewVersion);
      // Keep what the save replaces, as a backup would.
      ::link(scene_.source.c_str(), (scene_.keep + "/replaced.txt").c_str());
      acted_ = ::rename(aside.c_str(), scene_.source.c_str()) == 0 || acted_;
      return;
    }
    acted_ = ::renameat2(AT_FDCWD, scene_.source.c_str(), AT_FDCWD, scene_.decoy.c_str(), RENAME_EXCHANGE) == 0 ||
             acted_;
  }

  const NameRaceScene& scene_;
  Racer racer_;
  int k_;
  bool acted_ = false;
  int writer_ = -1;
};

class NameRaceTest : public RaceTest, public ::testing::WithParamInterface<NameRaceCase> {
 protected:
  // 0, or the errno with which the file systems of `fallback` refuse the
  // call: EINVAL for renameat2 with RENAME_NOREPLACE, EPERM for linkat.
  static int refuse(Fallback fallback, const CallInfo& call) {
    if (fallback != Fallback::none && call.call == Call::renameat2 && (call.flags & RENAME_NOREPLACE) != 0) {
      return EINVAL;
    }
    return fallback == Fallback::no_links && call.call == Call::linkat ? EPERM : 0;
  }

  std::pair<std::string, std::string> name_race_sides(Kind kind, const std::string& name) {
    const std::string from = (kind == Kind::move_other_volume ? disk_ : *memory_) / (name + "-from");
    const std::string to = *memory_ / (name + "-to");
    std::filesystem::create_directories(from);
    std::filesystem::create_directories(to);
    return {from, to};
  }

  // The message of the activity row of the last run.
  std::string last_message() {
    std::vector<ActivityEntry> rows = activity(*holder_.state);
    return rows.empty() ? std::string() : rows.front().message;
  }

  // Runs the step of `kind` on a fresh scene, the racer acting before call
  // `k` (never when k is 0); returns how many calls the step made.
  int run_case(Kind kind, Fallback fallback, Racer racer, int k, std::vector<std::string>& broken) {
    const auto [from, to] = name_race_sides(kind, "n" + std::to_string(++name_cases_));
    NameRaceScene scene(from, to, kind);
    ScopedEnv data("XDG_DATA_HOME", scene.data_home);
    FilePlan plan = plan_for(scene.source, {step(step_kind(kind), scene.source,
                                                 kind == Kind::trash ? std::nullopt
                                                                     : std::optional<std::string>(scene.destination))});
    rule_.id = "name-race-" + std::to_string(name_cases_);
    NameRacer racing(scene, racer, k);
    int calls = 0;
    Result<std::string> outcome = make_error("not run");
    {
      ScopedCallHook hooked([&](const CallInfo& call) {
        racing.before_call(++calls);
        return refuse(fallback, call);
      });
      outcome = execute_planned_entry(holder_.state->context(), rule_, kRevision, plan, std::nullopt);
    }
    if (!outcome.ok()) {
      broken.push_back("no outcome: " + outcome.error().full_text());
      return calls;
    }
    const std::string message = last_message();
    if (k == 0 && *outcome != "success") {
      broken.push_back("without a racer: " + *outcome + ": " + message);
    }
    check_name_race(scene, kind, *outcome, message, racer, racing.acted(), broken);
    if (!racing.held_file_named()) broken.push_back("the file held open for writing has no name left: " + message);
    std::error_code ignored;
    std::filesystem::remove_all(from, ignored);
    std::filesystem::remove_all(to, ignored);
    return calls;
  }

  void check_name_race(const NameRaceScene& scene, Kind kind, const std::string& outcome, const std::string& message,
                       Racer racer, bool acted, std::vector<std::string>& broken) {
    auto require = [&](bool holds, const std::string& rule) {
      if (!holds) broken.push_back(rule + " (outcome " + outcome + ": " + message + ")");
    };
    require(outcome == "success" || outcome == "error", "unexpected outcome");
    const std::map<std::string, FileState> files = scene.files();
    std::map<std::string, std::vector<std::string>> holders;  // content -> paths
    for (const auto& [path, file] : files) holders[file.content].push_back(path);
    auto named = [&](const std::string& path) { return message.find(path) != std::string::npos; };
    auto held_only_at = [&](const std::string& content, const std::vector<std::string>& own_names) {
      for (const std::string& path : holders[content]) {
        const bool own = std::find(own_names.begin(), own_names.end(), path) != own_names.end();
        require(own || named(path), "\"" + content + "\" left at " + path);
      }
    };

    // The decoy and a new version: never deleted, never anywhere but under
    // a name the racer gave them or a place the error names.
    require(!holders[kDecoy].empty(), "the decoy was deleted");
    held_only_at(kDecoy, {scene.source, scene.decoy});
    if (racer == Racer::new_version && acted) {
      require(!holders[kNewVersion].empty(), "the new version was deleted");
      held_only_at(kNewVersion, {scene.source});
    }
    // The version the racer appended to is the one it changed in place:
    // the approved version is gone with that, and the new one must stay.
    const std::string appended = std::string(kApproved) + kAppended;
    const bool appended_to = racer == Racer::append && acted;
    if (appended_to) {
      require(!holders[appended].empty(), "the appended version was deleted");
      held_only_at(appended, {scene.source});
    }
    require(read_file(scene.source_folder + "/bystander.txt") == "source bystander", "source bystander changed");
    require(read_file(scene.destination_folder + "/existing.txt") == "destination bystander",
            "destination bystander changed");

    // The approved file: never lost (a link the racer kept counts), and in
    // its approved place on success.
    const std::vector<std::string>& approved = holders[kApproved];
    require(!approved.empty() || appended_to, "the approved file is lost");
    auto holds_approved = [&](const std::string& path) {
      return std::find(approved.begin(), approved.end(), path) != approved.end();
    };
    auto approved_in = [&](const std::string& folder) {
      return std::any_of(approved.begin(), approved.end(),
                         [&](const std::string& path) { return path.rfind(folder + "/", 0) == 0; });
    };
    const std::string trashed = scene.trash + "/files/f.txt";
    if (outcome == "success") {
      switch (kind) {
        case Kind::copy:
          require(holds_approved(scene.destination), "a successful copy is not at its destination");
          break;
        case Kind::trash:
          require(holds_approved(trashed), "a successful trash is not in the trash");
          require(!approved_in(scene.source_folder), "a trashed file is still in its folder");
          break;
        default:
          require(holds_approved(scene.destination), "a successful move is not at its destination");
          if (kind != Kind::rename) require(!approved_in(scene.source_folder), "a moved file is still in its folder");
          if (kind == Kind::rename) {
            for (const std::string& path : approved) {
              require(path == scene.destination || path.rfind(scene.keep + "/", 0) == 0,
                      "a renamed file is also at " + path);
            }
          }
      }
    }
    // Whatever is at the destination is the approved file or named.
    if (kind != Kind::trash) {
      std::optional<std::string> at_destination = read_file(scene.destination);
      require(!at_destination || *at_destination == kApproved || named(scene.destination),
              "another file is at the destination");
    }
    // The trash holds only the approved file (or what the error names), each
    // with its information file, and no information file without its file.
    for (const std::string& name : names_in(scene.trash + "/files")) {
      const std::string path = scene.trash + "/files/" + name;
      require(kind == Kind::trash && (read_file(path) == kApproved || named(path)), "in the trash: " + path);
      require(entry_exists(scene.trash + "/info/" + name + ".trashinfo"), "no information file for " + path);
    }
    for (const std::string& name : names_in(scene.trash + "/info")) {
      const std::string file = name.substr(0, name.size() - std::string(".trashinfo").size());
      require(entry_exists(scene.trash + "/files/" + file), "an information file without its file: " + name);
    }
    // No hidden file of the step's own is left anywhere.
    for (const auto& [path, file] : files) {
      const std::string name = std::filesystem::path(path).filename().string();
      require(name[0] != '.', "hidden file left: " + path);
    }
  }

  void name_race_sweep() {
    const NameRaceCase param = GetParam();
    std::vector<std::string> broken;
    const int calls = run_case(param.kind, param.fallback, Racer::exchange, 0, broken);
    ASSERT_TRUE(broken.empty()) << broken.front();
    ASSERT_GT(calls, 0);
    int cases = 0;
    int broken_cases = 0;
    for (Racer racer :
         {Racer::exchange, Racer::exchange_and_back, Racer::new_version, Racer::append, Racer::hold_open}) {
      for (int k = 1; k <= calls; ++k) {
        std::vector<std::string> found;
        run_case(param.kind, param.fallback, racer, k, found);
        ++cases;
        if (found.empty()) continue;
        if (++broken_cases > kReportedCases) continue;
        std::string text;
        for (const std::string& rule : found) text += "\n  " + rule;
        const char* fallbacks[] = {"", " (link fallback)", " (no hard links)"};
        ADD_FAILURE() << kind_name(param.kind) << fallbacks[static_cast<int>(param.fallback)] << ", "
                      << racer_name(racer) << " before call " << k << " of " << calls << ":" << text;
      }
    }
    RecordProperty("cases", cases);
    if (broken_cases > 0) ADD_FAILURE() << broken_cases << " of " << cases << " cases broke a rule";
  }

  int name_cases_ = 0;
};

TEST_P(NameRaceTest, AnotherFileTakesTheName) { name_race_sweep(); }

INSTANTIATE_TEST_SUITE_P(EveryStep, NameRaceTest,
                         ::testing::Values(NameRaceCase{Kind::move, Fallback::none},
                                           NameRaceCase{Kind::move, Fallback::link},
                                           NameRaceCase{Kind::move_other_volume, Fallback::none},
                                           NameRaceCase{Kind::move_other_volume, Fallback::link},
                                           NameRaceCase{Kind::copy, Fallback::none},
                                           NameRaceCase{Kind::copy, Fallback::link},
                                           NameRaceCase{Kind::rename, Fallback::none},
                                           NameRaceCase{Kind::rename, Fallback::link},
                                           NameRaceCase{Kind::trash, Fallback::none},
                                           NameRaceCase{Kind::trash, Fallback::link},
                                           NameRaceCase{Kind::trash, Fallback::no_links}),
                         name_race_case_name);

TEST_F(RaceTest, MoveWithinOneFileSystem) { sweep(Kind::move); }
TEST_F(RaceTest, MoveToAnotherFileSystem) { sweep(Kind::move_other_volume); }
TEST_F(RaceTest, Copy) { sweep(Kind::copy); }
TEST_F(RaceTest, Rename) { sweep(Kind::rename); }
TEST_F(RaceTest, Trash) { sweep(Kind::trash); }

}  // namespace
}  // namespace tf
