// Trashing under failures and races. Every system call that trash_entry
// makes is failed in turn, and another process's swaps are run between
// every two of its calls: of the approved file's folder entry, of the
// folder itself for a link, and of the trash folder for a link. Whatever
// happens, the approved file is in its folder or in the trash with its
// information file (never lost, never in both), no information file is
// left without its file, an error is reported unless the file landed, and
// no other file reaches the trash or changes. All of it also where the
// file system refuses renameat2's RENAME_NOREPLACE (NFS, FUSE), where the
// trash links the file instead: there an error after the link may leave it
// under both names, its own and the trash's, as a move there would.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/trash.h"
#include "support/call_hooks.h"
#include "support/temp_folder.h"
#include "support/trash_scene.h"

namespace tf {
namespace {

using namespace tf::testing;

// Where the trash is, and how its top folder is prepared.
struct Variant {
  const char* label;
  Where where;
  bool sticky_shared_trash;  // a sticky .Trash at the top folder
  bool without_flag = false;  // renameat2 refuses RENAME_NOREPLACE (EINVAL)
};

const Variant kVariants[] = {
    {"home trash", Where::home, false},
    {"top folder's own trash", Where::other_mount, false},
    {"top folder's shared trash", Where::other_mount, true},
    {"home trash without RENAME_NOREPLACE", Where::home, false, true},
    {"top folder's own trash without RENAME_NOREPLACE", Where::other_mount, false, true},
};

// The caller's tag, as the executor gives one: the information file is
// then written under a hidden draft name first.
constexpr std::string_view kOwnerTag = "sweep1";

// EINVAL for the calls the file system of `variant` refuses, else 0.
int refused_by_file_system(const Variant& variant, const CallInfo& call) {
  return variant.without_flag && call.call == Call::renameat2 && (call.flags & RENAME_NOREPLACE) != 0 ? EINVAL : 0;
}

// A scene with the approved file "doc.txt" and an unrelated "other.txt"
// beside it, and a decoy folder holding another "doc.txt".
struct Stage {
  explicit Stage(const Variant& variant) : scene(variant.where) {
    if (!scene.ok()) return;
    if (variant.sticky_shared_trash) {
      ::mkdir((scene.top() + "/.Trash").c_str(), 01777);
      ::chmod((scene.top() + "/.Trash").c_str(), 01777);
    }
    approved = scene.make_file("doc.txt", "approved contents");
    unrelated = scene.make_file("other.txt", "unrelated contents");
    base = scene.source().substr(0, scene.source().rfind('/'));
    ::mkdir((base + "/decoy").c_str(), 0755);
    write_file(base + "/decoy/doc.txt", "decoy contents");
    decoy = identity_of(base + "/decoy/doc.txt").value_or(Identity{});
    ::mkdir((base + "/elsewhere").c_str(), 0700);
    ::mkdir((base + "/elsewhere/files").c_str(), 0700);
    ::mkdir((base + "/elsewhere/info").c_str(), 0700);
    // Path= as the trash used must hold it.
    const std::string path = variant.where == Where::home ? scene.path("doc.txt") : "src/doc.txt";
    info_start = "[Trash Info]\nPath=" + path + "\n";
  }

  // The trash folder that the scene uses for its file.
  std::string used_trash(const Variant& variant) const {
    if (variant.where == Where::home) return scene.home_trash();
    return variant.sticky_shared_trash ? scene.shared_top_trash() : scene.own_top_trash();
  }

  TrashScene scene;
  std::string base;  // the folder holding src, decoy and elsewhere
  Identity approved;
  Identity unrelated;
  Identity decoy;
  std::string info_start;
};

// Where a file of identity `id` is among the entries of `folders`.
std::vector<std::string> places_of(const Identity& id, const std::vector<std::string>& folders) {
  std::vector<std::string> places;
  for (const std::string& folder : folders) {
    for (const std::string& name : names_in(folder)) {
      const std::optional<Identity> found = identity_of(folder + "/" + name);
      if (found && found->device == id.device && found->inode == id.inode) {
        places.push_back(folder + "/" + name);
      }
    }
  }
  return places;
}

// Checks what must hold after any trash_entry call of a stage. `moved`
// lists the folders that a race may have renamed things to.
void expect_nothing_lost(const Variant& variant, const Stage& stage, const Status& result,
                         const std::vector<std::string>& moved) {
  const TrashScene& scene = stage.scene;
  std::vector<std::string> source_folders{stage.base + "/decoy"};
  std::vector<std::string> trash_files;
  for (std::string folder : scene.trash_folders()) trash_files.push_back(folder + "/files");
  for (const std::string& folder : moved) {
    source_folders.push_back(folder);
    trash_files.push_back(folder + "/files");
  }
  struct stat st {};
  if (::lstat(scene.source().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    source_folders.push_back(scene.source());
  }

  // The approved file: in exactly one place, whole (or, after an error of
  // the link fallback, under one name in each).
  const std::vector<std::string> in_source = places_of(stage.approved, source_folders);
  const std::vector<std::string> in_trash = places_of(stage.approved, trash_files);
  const bool both_allowed = variant.without_flag && !result.ok();
  const std::string counts = "approved file in the folder " + std::to_string(in_source.size()) +
                             " times, in the trash " + std::to_string(in_trash.size()) +
                             " times; result: " + (result.ok() ? std::string("ok") : result.error().full_text());
  if (both_allowed && in_source.size() == 1 && in_trash.size() == 1) {
    EXPECT_EQ(read_file(in_source.front()), "approved contents");
  } else {
    ASSERT_EQ(in_source.size() + in_trash.size(), 1u) << counts;
  }
  const std::string& place = in_trash.empty() ? in_source.front() : in_trash.front();
  EXPECT_EQ(read_file(place), "approved contents");
  if (result.ok()) {
    EXPECT_TRUE(in_source.empty() && in_trash.size() == 1u) << "success reported, but " << counts;
  } else {
    EXPECT_FALSE(result.error().message.empty());
  }
  if (!in_trash.empty()) {
    // With its information file beside it.
    const std::string folder = place.substr(0, place.rfind("/files/"));
    const std::string name = place.substr(place.rfind('/') + 1);
    const std::optional<std::string> info = read_file(folder + "/info/" + name + ".trashinfo");
    ASSERT_TRUE(info.has_value()) << place;
    EXPECT_EQ(info->rfind(stage.info_start, 0), 0u) << *info;
  }

  // Nothing else: no other file in the trash, none changed or lost.
  for (const std::string& folder : trash_files) {
    for (const std::string& name : names_in(folder)) {
      const std::string entry = folder + "/" + name;
      if (in_trash.empty() || entry != in_trash.front()) ADD_FAILURE() << "also in the trash: " << entry;
    }
  }
  EXPECT_TRUE(scene.stray_information().empty());
  for (const std::string& folder : moved) {
    EXPECT_EQ(names_in(folder + "/info").size(), names_in(folder + "/files").size());
  }
  for (const auto& [id, contents] :
       {std::pair{stage.unrelated, "unrelated contents"}, std::pair{stage.decoy, "decoy contents"}}) {
    const std::vector<std::string> places = places_of(id, source_folders);
    ASSERT_EQ(places.size(), 1u) << contents;
    EXPECT_EQ(read_file(places.front()), contents);
  }
  EXPECT_TRUE(names_in(stage.base + "/elsewhere/files").empty());
  EXPECT_TRUE(names_in(stage.base + "/elsewhere/info").empty());
}

// The number of calls (close aside) of one undisturbed trash_entry of a stage.
int count_calls(const Variant& variant) {
  Stage stage(variant);
  EXPECT_TRUE(stage.scene.ok());
  int calls = 0;
  Status result = [&] {
    ScopedCallHook hook([&](const CallInfo& info) {
      if (info.call != Call::close) ++calls;
      return refused_by_file_system(variant, info);
    });
    return stage.scene.trash("doc.txt", stage.approved, kOwnerTag);
  }();
  EXPECT_TRUE(result.ok()) << result.error().full_text();
  return calls;
}

// Runs trash_entry on a fresh stage of `variant` once for every call k of
// an undisturbed run, with `before_call(stage, info)` run at the k-th call
// (close aside); it returns the errno to fail that call with, or 0.
// `moved` names the folders the disturbance may rename things to.
void sweep(const Variant& variant, const std::function<int(Stage&, const CallInfo&)>& before_call,
           const std::function<std::vector<std::string>(const Stage&)>& moved,
           const std::function<void(const Stage&, const Status&)>& also_expect = nullptr) {
  {
    TrashScene probe(variant.where);
    if (!probe.skip_reason().empty()) GTEST_SKIP() << probe.skip_reason();
  }
  const int calls = count_calls(variant);
  ASSERT_GT(calls, 10);
  for (int k = 0; k < calls; ++k) {
    SCOPED_TRACE(std::string(variant.label) + ", disturbed at call " + std::to_string(k));
    Stage stage(variant);
    ASSERT_TRUE(stage.scene.ok());
    int index = 0;
    std::string disturbed_call;
    Status result = [&] {
      ScopedCallHook hook([&](const CallInfo& info) {
        if (info.call == Call::close || index++ != k) return refused_by_file_system(variant, info);
        disturbed_call = call_name(info.call);
        if (int err = before_call(stage, info)) return err;
        return refused_by_file_system(variant, info);
      });
      return stage.scene.trash("doc.txt", stage.approved, kOwnerTag);
    }();
    SCOPED_TRACE("the disturbed call: " + disturbed_call);
    expect_nothing_lost(variant, stage, result, moved(stage));
    if (also_expect) also_expect(stage, result);
  }
}

std::vector<std::string> nothing_moved(const Stage&) { return {}; }

TEST(TrashFaultTest, AFailedCallLeavesTheFileInItsFolderOrInTheTrash) {
  for (const Variant& variant : kVariants) {
    for (int err : {EIO, EEXIST, ENOSPC}) {
      SCOPED_TRACE(err);
      sweep(
          variant, [&](Stage&, const CallInfo&) { return err; }, nothing_moved);
    }
  }
}

TEST(TrashRaceTest, AFileSwappedIntoTheApprovedFilesNameIsNeverTrashed) {
  for (const Variant& variant : kVariants) {
    sweep(
        variant,
        [](Stage& stage, const CallInfo&) {
          // Another process exchanges the two names: the unrelated file now
          // has the approved file's name. (Fails once the approved file has
          // gone: the race is over.)
          ::renameat2(AT_FDCWD, stage.scene.path("doc.txt").c_str(), AT_FDCWD,
                      stage.scene.path("other.txt").c_str(), RENAME_EXCHANGE);
          return 0;
        },
        nothing_moved);
  }
}

TEST(TrashRaceTest, AFolderSwappedForALinkDoesNotRedirectTheTrash) {
  for (const Variant& variant : kVariants) {
    sweep(
        variant,
        [](Stage& stage, const CallInfo&) {
          // The verified folder moves away and a link to the decoy folder,
          // which holds another doc.txt, takes its name.
          const std::string source = stage.scene.source();
          ::rename(source.c_str(), (stage.base + "/src-moved").c_str());
          ::symlink("decoy", source.c_str());
          return 0;
        },
        [](const Stage& stage) { return std::vector<std::string>{stage.base + "/src-moved"}; },
        [](const Stage&, const Status& result) {
          // The descriptor still names the approved folder: the approved file
          // is trashed all the same.
          EXPECT_TRUE(result.ok()) << result.error().full_text();
        });
  }
}

TEST(TrashRaceTest, ATrashFolderSwappedForALinkIsNotFollowed) {
  for (const Variant& variant : kVariants) {
    sweep(
        variant,
        [&](Stage& stage, const CallInfo&) {
          // The trash folder (once it exists) moves away and a link to a
          // folder of the same make-up takes its name.
          const std::string trash = stage.used_trash(variant);
          struct stat st {};
          if (::lstat(trash.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            ::rename(trash.c_str(), (trash + "-moved").c_str());
          }
          ::symlink((stage.base + "/elsewhere").c_str(), trash.c_str());
          return 0;
        },
        [&](const Stage& stage) { return std::vector<std::string>{stage.used_trash(variant) + "-moved"}; });
  }
}

TEST(TrashRaceTest, ATrashSubfolderOfAnotherUserIsNeverUsed) {
  constexpr uid_t kAnotherUser = 65534;
  for (const Variant& variant : kVariants) {
    for (const std::string sub : {"files", "info"}) {
      SCOPED_TRACE(sub);
      sweep(
          variant,
          [&](Stage& stage, const CallInfo&) {
            // Once the trash folder stands, another user makes the
            // subfolder before this user does.
            const std::string trash = stage.used_trash(variant);
            struct stat st {};
            if (::lstat(trash.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                ::mkdir((trash + "/" + sub).c_str(), 0777) == 0) {
              ::chown((trash + "/" + sub).c_str(), kAnotherUser, kAnotherUser);
            }
            return 0;
          },
          nothing_moved,
          [&](const Stage& stage, const Status&) {
            for (const char* folder : {"/files", "/info"}) {
              const std::string path = stage.used_trash(variant) + folder;
              struct stat st {};
              if (::lstat(path.c_str(), &st) == 0 && st.st_uid == kAnotherUser) {
                EXPECT_TRUE(names_in(path).empty()) << path;
              }
            }
          });
    }
  }
}

}  // namespace
}  // namespace tf
