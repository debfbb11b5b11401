// What a file operation reports as done is on disk: each operation runs
// under a power-cut recording, the power is cut right after it returned,
// and the file must be where the operation put it, and only there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "platform/file_ops.h"
#include "platform/open_folder.h"
#include "platform/trash.h"
#include "support/call_hooks.h"
#include "support/power_cut.h"
#include "support/trash_scene.h"

namespace tf {
namespace {

using namespace tf::testing;

// Folders in/ and out/, the home data folder of the trash, and a file
// in/a.txt made before the recording.
class Scene {
 public:
  Scene() : data_home_("XDG_DATA_HOME", root_ / "data") {
    for (const char* folder : {"in", "out", "data", "graveyard"}) {
      EXPECT_EQ(::mkdir((root_ / folder).c_str(), 0700), 0);
    }
    write_file(root_ / "in/a.txt", "alpha");
    site_ = PowerCutSite{root_ / "undo.log", {root_ / "graveyard"}};
  }

  const PowerCutSite& site() const { return site_; }
  std::string operator/(const std::string& name) const { return root_ / name; }

  // A folder opened readable and without links, as the executor opens it.
  UniqueFd open(const std::string& folder) const {
    UniqueFd fd;
    EXPECT_EQ(open_folder_without_links(root_ / folder, fd), 0);
    return fd;
  }

  // Every file below in/, out/ and data/ by relative path, with its
  // content ("info" for a trash information file).
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (const char* folder : {"in", "out", "data"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ / folder)) {
        if (!entry.is_regular_file()) continue;
        std::string relative = std::filesystem::relative(entry.path(), root_.path()).string();
        found[relative] = relative.ends_with(".trashinfo") ? "info" : read_file(entry.path().string()).value_or("?");
      }
    }
    return found;
  }

 private:
  TempFolder root_;
  ScopedEnv data_home_;
  PowerCutSite site_;
};

struct DurableCase {
  const char* name;
  std::function<void(Scene&)> before;  // not recorded
  std::function<bool(Scene&)> operation;
  std::map<std::string, std::string> after_cut;
};

bool trash_a(Scene& scene) {
  struct stat st {};
  if (::lstat((scene / "in/a.txt").c_str(), &st) != 0) return false;
  // Any descriptor of the folder will do for the trash, one opened with
  // O_PATH included.
  UniqueFd folder(::open((scene / "in").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  Status trashed = trash_entry(folder.get(), "a.txt", scene / "in/a.txt", approved_file_of(file_stat_from(st)));
  EXPECT_TRUE(trashed.ok()) << trashed.error().full_text();
  return trashed.ok();
}

// What a.txt of the folder `folder` is now, as the operations approve it.
ApprovedFile approved_a(int folder) {
  Result<FileStat> stat = stat_entry_at(folder, "a.txt");
  EXPECT_TRUE(stat.ok());
  return stat.ok() ? approved_file_of(*stat) : ApprovedFile{};
}

const AsideNames kAside{".aside-source", ".aside-destination", {}};

TEST(DurableOperationsTest, WhatAnOperationReportsDoneSurvivesAPowerCut) {
  const std::vector<DurableCase> cases = {
      {"move to another folder of the file system", nullptr,
       [](Scene& scene) {
         UniqueFd in = scene.open("in");
         return move_no_replace(in.get(), "a.txt", scene.open("out").get(), "a.txt", approved_a(in.get()), kAside)
             .ok();
       },
       {{"out/a.txt", "alpha"}}},
      {"rename within a folder", nullptr,
       [](Scene& scene) {
         UniqueFd in = scene.open("in");
         return move_no_replace(in.get(), "a.txt", in.get(), "b.txt", approved_a(in.get()), kAside).ok();
       },
       {{"in/b.txt", "alpha"}}},
      {"copy", nullptr,
       [](Scene& scene) {
         UniqueFd in = scene.open("in");
         Result<SourceFile> source = open_source_file(in.get(), "a.txt", scene / "in/a.txt");
         std::atomic<bool> cancel{false};
         return source.ok() && copy_to_new_file(*source, scene.open("out").get(), "a.txt", cancel, nullptr).ok();
       },
       {{"in/a.txt", "alpha"}, {"out/a.txt", "alpha"}}},
      {"removal of a source that was copied", nullptr,
       [](Scene& scene) {
         UniqueFd in = scene.open("in");
         return remove_approved_file(in.get(), "a.txt", approved_a(in.get()), ".aside-source", {}).ok();
       },
       {}},
      {"trash into a trash made for it", nullptr, trash_a,
       {{"data/Trash/files/a.txt", "alpha"}, {"data/Trash/info/a.txt.trashinfo", "info"}}},
      {"trash where the file system refuses RENAME_NOREPLACE", nullptr,
       [](Scene& scene) {
         ScopedCallHook no_flag([](const CallInfo& call) {
           return call.call == Call::renameat2 && (call.flags & RENAME_NOREPLACE) != 0 ? EINVAL : 0;
         });
         return trash_a(scene);
       },
       {{"data/Trash/files/a.txt", "alpha"}, {"data/Trash/info/a.txt.trashinfo", "info"}}},
      {"trash into the trash there was",
       [](Scene& scene) {
         for (const char* folder : {"data/Trash", "data/Trash/files", "data/Trash/info"}) {
           ASSERT_EQ(::mkdir((scene / folder).c_str(), 0700), 0);
         }
       },
       trash_a,
       {{"data/Trash/files/a.txt", "alpha"}, {"data/Trash/info/a.txt.trashinfo", "info"}}},
  };
  for (const DurableCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    if (c.before) c.before(scene);
    {
      ScopedPowerCutRecording recording(scene.site());
      ASSERT_TRUE(c.operation(scene));
    }
    Result<std::vector<std::string>> cut = apply_power_cut(scene.site());
    ASSERT_TRUE(cut.ok()) << cut.error().full_text();
    EXPECT_EQ(scene.files(), c.after_cut) << "the cut undid: " << ::testing::PrintToString(*cut);
  }
}

}  // namespace
}  // namespace tf
