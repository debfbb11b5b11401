// Planning matched files on real folders: the steps of each action kind,
// the working path through move/copy/rename chains, no-op steps, the
// watched-location and source checks, links swapped in, and the
// reserved-name set shared by the files of one preview.
#include "files/plan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/scan.h"
#include "model/path_rules.h"
#include "platform/system_calls.h"
#include "support/bind_mount.h"
#include "support/temp_folder.h"
#include "support/watched_folders.h"

namespace tf {
namespace {

using tf::testing::device_of;
using tf::testing::ScopedBindMount;
using tf::testing::TempFolder;
using tf::testing::write_file;

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }
void make_link(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// A new folder at `path`, as the profile folder.
ProfileFolder profile_at(const std::string& path) {
  make_dir(path);
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return ProfileFolder{path, EntryIdentity{st.st_dev, st.st_ino}};
}

Action move_to(const std::string& folder) { return Action{MoveAction{folder}}; }
Action copy_to(const std::string& folder) { return Action{CopyAction{folder}}; }
Action rename_to(const std::string& template_text) { return Action{RenameAction{template_text}}; }
Action trash() { return Action{TrashAction{}}; }

PlannedStep step(std::string kind, std::string source, std::optional<std::string> destination,
                 bool no_op = false) {
  return PlannedStep{std::move(kind), std::move(source), std::move(destination), no_op};
}

class PlanTest : public testing::WatchedFolderTest {
 protected:
  void SetUp() override {
    WatchedFolderTest::SetUp();
    if (HasFatalFailure()) return;
    config_.folders.push_back(Folder{"f1", "Watched", watched_, false});
    profile_ = profile_at(dir_ / "profile");
    rule_.id = "r1";
    rule_.folder_id = "f1";
    rule_.name = "Rule";
  }

  // Writes a file in the watched folder and returns its path.
  std::string add_file(const std::string& relative, const std::string& content = "data") {
    const std::string path = watched_ + "/" + relative;
    write_file(path, content);
    return path;
  }

  Result<FilePlan> plan(const std::string& source, ReservedNames& reserved) {
    Result<Fingerprint> scanned = inspect_source(source);
    if (!scanned) return std::move(scanned).error();
    return plan_file(config_, rule_, source, *scanned, profile_, reserved);
  }

  // The plan of `source` with a fresh reserved-name set; fails the test on
  // an error.
  FilePlan planned(const std::string& source) {
    ReservedNames reserved;
    Result<FilePlan> result = plan(source, reserved);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().full_text());
    return result.ok() ? *result : FilePlan{};
  }

  // The error text of planning `source`.
  std::string plan_error(const std::string& source) {
    ReservedNames reserved;
    Result<FilePlan> result = plan(source, reserved);
    EXPECT_FALSE(result.ok()) << source;
    EXPECT_TRUE(reserved.empty());
    return result.ok() ? std::string() : result.error().full_text();
  }

  Config config_;
  Rule rule_;
  ProfileFolder profile_;
};

TEST_F(PlanTest, EachActionKindPlansOneStepAlongTheWorkingPath) {
  const std::string source = add_file("a.txt", "hello");
  rule_.actions = {copy_to(out_), rename_to("{name:upper}{ext}"), move_to(out_), trash()};
  const FilePlan plan = planned(source);
  EXPECT_EQ(plan.source, source);
  EXPECT_EQ(plan.fingerprint, inspect_source(source).value());
  EXPECT_EQ(plan.bytes, 5u);
  EXPECT_FALSE(plan.blocked.has_value());
  // The copy leaves the working path, so the rename starts from the source;
  // the move carries the renamed file ("out/a.txt", reserved by the copy, is
  // another name than "out/A.txt").
  const std::vector<PlannedStep> expected = {
      step("copy", source, out_ + "/a.txt"),
      step("rename", source, watched_ + "/A.txt"),
      step("move", watched_ + "/A.txt", out_ + "/A.txt"),
      step("trash", out_ + "/A.txt", std::nullopt),
  };
  EXPECT_EQ(plan.steps, expected);
}

TEST_F(PlanTest, MoveThenRenameRenamesAtTheMovedLocation) {
  const std::string source = add_file("a.txt");
  rule_.actions = {move_to(out_), rename_to("{name}-done{ext}"), move_to(out_)};
  const FilePlan plan = planned(source);
  const std::vector<PlannedStep> expected = {
      step("move", source, out_ + "/a.txt"),
      step("rename", out_ + "/a.txt", out_ + "/a-done.txt"),
      // Its candidate is where the file already is: a no-op.
      step("move", out_ + "/a-done.txt", out_ + "/a-done.txt", true),
  };
  EXPECT_EQ(plan.steps, expected);
}

TEST_F(PlanTest, RenameToTheCurrentNameIsANoOpThatReservesItsName) {
  const std::string source = add_file("a.txt");
  rule_.actions = {rename_to("{name}{ext}")};
  ReservedNames reserved;
  Result<FilePlan> plan = plan_file(config_, rule_, source, inspect_source(source).value(), profile_, reserved);
  ASSERT_TRUE(plan.ok()) << plan.error().full_text();
  EXPECT_EQ(plan->steps, std::vector<PlannedStep>{step("rename", source, source, true)});
  EXPECT_EQ(reserved, ReservedNames{path_key(source)});
}

TEST_F(PlanTest, CaseOnlyRenameIsARealStep) {
  const std::string source = add_file("Report.PDF");
  rule_.actions = {rename_to("{name:lower}.pdf")};
  rule_.collision = CollisionPolicy::skip;
  const FilePlan plan = planned(source);
  EXPECT_EQ(plan.steps, std::vector<PlannedStep>{step("rename", source, watched_ + "/report.pdf")});
}

TEST_F(PlanTest, TakenDestinationsAreNumberedOrBlockTheRestOfThePlan) {
  const std::string source = add_file("a.txt");
  write_file(out_ + "/a.txt", "someone else's");
  rule_.actions = {rename_to("{name}-x{ext}"), move_to(out_), trash()};

  rule_.collision = CollisionPolicy::keep_both;
  FilePlan numbered = planned(source);
  EXPECT_FALSE(numbered.blocked.has_value());
  ASSERT_EQ(numbered.steps.size(), 3u);
  EXPECT_EQ(numbered.steps[1], step("move", watched_ + "/a-x.txt", out_ + "/a-x.txt"));

  write_file(out_ + "/a-x.txt", "taken as well");
  numbered = planned(source);
  ASSERT_EQ(numbered.steps.size(), 3u);
  EXPECT_EQ(numbered.steps[1], step("move", watched_ + "/a-x.txt", out_ + "/a-x (1).txt"));
  EXPECT_EQ(numbered.steps[2], step("trash", out_ + "/a-x (1).txt", std::nullopt));

  rule_.collision = CollisionPolicy::skip;
  ReservedNames reserved = {"unrelated"};
  Result<FilePlan> blocked = plan(source, reserved);
  ASSERT_TRUE(blocked.ok()) << blocked.error().full_text();
  EXPECT_EQ(blocked->blocked,
            "Destination already exists; nothing will be overwritten: " + out_ + "/a-x.txt");
  // The steps before the failing action stay; nothing is reserved.
  EXPECT_EQ(blocked->steps, std::vector<PlannedStep>{step("rename", source, watched_ + "/a-x.txt")});
  EXPECT_EQ(reserved, ReservedNames{"unrelated"});
}

TEST_F(PlanTest, OnePreviewNeverPlansTwoFilesOntoOneName) {
  // Each file moves to "out" and is then renamed to one fixed name.
  config_.folders[0].recursive = true;
  make_dir(watched_ + "/sub");
  const std::string first = add_file("a.txt");
  const std::string second = add_file("b.txt");
  const std::string third = add_file("sub/b.txt");
  rule_.actions = {move_to(out_), rename_to("fixed{ext}")};

  rule_.collision = CollisionPolicy::keep_both;
  ReservedNames reserved;
  Result<FilePlan> a = plan(first, reserved);
  Result<FilePlan> b = plan(second, reserved);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->steps[1].destination, out_ + "/fixed.txt");
  EXPECT_EQ(b->steps[1].destination, out_ + "/fixed (1).txt");

  rule_.collision = CollisionPolicy::skip;
  reserved.clear();
  a = plan(first, reserved);
  ASSERT_TRUE(a.ok());
  const ReservedNames after_first = reserved;
  EXPECT_EQ(after_first, (ReservedNames{path_key(out_ + "/a.txt"), path_key(out_ + "/fixed.txt")}));
  b = plan(second, reserved);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->blocked,
            "Destination already exists; nothing will be overwritten: " + out_ + "/fixed.txt");
  // The blocked file reserved nothing, not even "out/b.txt" of its first step...
  EXPECT_EQ(reserved, after_first);
  // ...so a third file may still be given that name.
  Result<FilePlan> c = plan(third, reserved);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->steps[0], step("move", third, out_ + "/b.txt"));
}

TEST_F(PlanTest, DestinationsMustNotBeWatched) {
  const std::string source = add_file("a.txt");
  make_dir(watched_ + "/sub");
  make_dir(dir_ / "deep");
  make_dir(dir_ / "deep/below");
  config_.folders.push_back(Folder{"f2", "Deep", dir_ / "deep", true});
  config_.folders.push_back(Folder{"f3", "Not there yet", dir_ / "missing", true});
  struct Case {
    std::string destination;
    bool refused;
  };
  const Case cases[] = {
      {watched_, true},               // the rule's own folder
      {watched_ + "/sub", false},     // below a folder that is not recursive
      {dir_ / "deep", true},          // another watched folder
      {dir_ / "deep/below", true},    // inside a recursive one
      {out_, false},
  };
  for (const Case& c : cases) {
    for (const Action& action : {move_to(c.destination), copy_to(c.destination)}) {
      rule_.actions = {action};
      ReservedNames reserved;
      Result<FilePlan> result = plan(source, reserved);
      if (c.refused) {
        ASSERT_FALSE(result.ok()) << c.destination;
        EXPECT_EQ(result.error().full_text(), "A destination is now inside a watched location.");
      } else {
        ASSERT_TRUE(result.ok()) << c.destination << ": " << result.error().full_text();
      }
    }
  }
}

// Another path to a watched folder (a bind mount of it, or of one of its
// subfolders) names a watched folder under a text the path check does not
// know. Planning compares the folders themselves. Each case plans a move
// and a copy to `destination` with the rule's folder watched with its
// subfolders or not.
struct AliasCase {
  std::string destination;
  bool recursive;
  bool refused;
};

// Plans a move and a copy of `source` to `destination`: each refused with
// `refusal`, or planned when `refusal` is empty.
void expect_transfers(Config& config, Rule& rule, const ProfileFolder& profile, const std::string& source,
                      const std::string& destination, const std::string& refusal) {
  for (const Action& action : {move_to(destination), copy_to(destination)}) {
    rule.actions = {action};
    Result<FilePlan> result = plan_file_fresh(config, rule, source, inspect_source(source).value(), profile);
    if (!refusal.empty()) {
      ASSERT_FALSE(result.ok()) << destination;
      EXPECT_EQ(result.error().full_text(), refusal);
    } else {
      ASSERT_TRUE(result.ok()) << destination << ": " << result.error().full_text();
    }
  }
}

void expect_aliases_refused(Config& config, Rule& rule, const ProfileFolder& profile, const std::string& source,
                            const std::vector<AliasCase>& cases) {
  for (const AliasCase& c : cases) {
    SCOPED_TRACE(c.recursive ? "watched with its subfolders" : "watched alone");
    config.folders[0].recursive = c.recursive;
    expect_transfers(config, rule, profile, source, c.destination,
                     c.refused ? "Move/copy destinations cannot be watched folders or recursively watched subfolders."
                               : "");
  }
}

// `alias` is another path to the rule's watched folder, which has a
// subfolder "sub".
std::vector<AliasCase> watched_folder_alias_cases(const std::string& alias, const std::string& elsewhere) {
  return {
      {alias, false, true},            // the watched folder itself
      {alias, true, true},
      {alias + "/sub", false, false},  // below a folder that is not recursive
      {alias + "/sub", true, true},    // inside a recursive one
      {elsewhere, true, false},
  };
}

// `alias` is another path to a subfolder of the rule's watched folder,
// which has a subfolder "deeper": watched only when the watched folder is
// watched with its subfolders.
std::vector<AliasCase> subfolder_alias_cases(const std::string& alias, const std::string& elsewhere) {
  return {
      {alias, false, false},
      {alias, true, true},
      {alias + "/deeper", false, false},
      {alias + "/deeper", true, true},
      {elsewhere, true, false},
  };
}

// A subfolder of the watched folder whose name the mount table must escape.
constexpr char kSubfolder[] = "the sub";
constexpr std::uint64_t kAliasMount = 900002;

// What every stat reports while a ScopedFolderAlias lives.
struct AliasIdentities {
  dev_t alias_device = 0;
  ino_t alias_inode = 0;
  dev_t target_device = 0;
  ino_t target_inode = 0;
  // When not empty: the file read as the mount table, where `alias` is the
  // root of the mount kAliasMount.
  std::string mount_table;
};
AliasIdentities g_alias;

void disguise(struct stat* st) {
  if (st->st_dev == g_alias.alias_device && st->st_ino == g_alias.alias_inode) {
    st->st_dev = g_alias.target_device;
    st->st_ino = g_alias.target_inode;
  }
}

void disguise(struct statx* st) {
  if (::makedev(st->stx_dev_major, st->stx_dev_minor) != g_alias.alias_device ||
      st->stx_ino != g_alias.alias_inode) {
    return;
  }
  st->stx_dev_major = ::major(g_alias.target_device);
  st->stx_dev_minor = ::minor(g_alias.target_device);
  st->stx_ino = g_alias.target_inode;
  if (g_alias.mount_table.empty()) return;
  st->stx_mask |= STATX_MNT_ID;
  st->stx_mnt_id = kAliasMount;
  st->stx_attributes_mask |= STATX_ATTR_MOUNT_ROOT;
  st->stx_attributes |= STATX_ATTR_MOUNT_ROOT;
}

// A path as the mount table writes it.
std::string mount_table_field(const std::string& path) {
  std::string field;
  for (char c : path) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      const auto byte = static_cast<unsigned char>(c);
      field += '\\';
      field += static_cast<char>('0' + byte / 64);
      field += static_cast<char>('0' + byte / 8 % 8);
      field += static_cast<char>('0' + byte % 8);
    } else {
      field += c;
    }
  }
  return field;
}

// While it lives, every stat made through the system-call table reports
// the folder `alias` with the identity of the folder `target`: how a bind
// mount of `target` at `alias` looks, without the privilege to make one.
// With a `mount_table` file, `alias` is also reported as the root of a
// mount of its own, and that file is read as the mount table.
class ScopedFolderAlias {
 public:
  ScopedFolderAlias(const std::string& alias, const std::string& target, const std::string& mount_table = "")
      : table_(sys()) {
    struct stat a {};
    struct stat t {};
    EXPECT_EQ(::lstat(alias.c_str(), &a), 0);
    EXPECT_EQ(::lstat(target.c_str(), &t), 0);
    g_alias = {a.st_dev, a.st_ino, t.st_dev, t.st_ino, mount_table};
    table_.fstat = [](int fd, struct stat* st) {
      const int result = real_system_calls().fstat(fd, st);
      if (result == 0) disguise(st);
      return result;
    };
    table_.fstatat = [](int dirfd, const char* path, struct stat* st, int flags) {
      const int result = real_system_calls().fstatat(dirfd, path, st, flags);
      if (result == 0) disguise(st);
      return result;
    };
    table_.statx = [](int dirfd, const char* path, int flags, unsigned int mask, struct statx* st) {
      const int result = real_system_calls().statx(dirfd, path, flags, mask, st);
      if (result == 0) disguise(st);
      return result;
    };
    table_.open = [](const char* path, int flags, mode_t mode) {
      const std::string_view name(path);
      if (!g_alias.mount_table.empty() &&
          (name == "/proc/self/mountinfo" || name == "/proc/thread-self/mountinfo")) {
        path = g_alias.mount_table.c_str();
      }
      return real_system_calls().open(path, flags, mode);
    };
    installed_.emplace(table_);
  }
  ~ScopedFolderAlias() {
    installed_.reset();
    g_alias = {};
  }
  ScopedFolderAlias(const ScopedFolderAlias&) = delete;
  ScopedFolderAlias& operator=(const ScopedFolderAlias&) = delete;

 private:
  SystemCalls table_;
  std::optional<ScopedSystemCalls> installed_;
};

TEST_F(PlanTest, AWatchedFolderUnderAnotherPathIsNoDestination) {
  const std::string source = add_file("a.txt");
  make_dir(watched_ + "/sub");
  make_dir(dir_ / "alias");
  make_dir(dir_ / "alias/sub");
  ScopedFolderAlias alias(dir_ / "alias", watched_);
  expect_aliases_refused(config_, rule_, profile_, source, watched_folder_alias_cases(dir_ / "alias", out_));
}

// A mount that shows a watched folder's subfolder at `alias`: the folders
// above `alias` are not the watched folder's, so the subfolder is found
// where the mount table says the whole file system is mounted.
TEST_F(PlanTest, AWatchedSubfolderUnderAnotherPathIsNoDestination) {
  const std::string source = add_file("a.txt");
  const std::string subfolder = watched_ + "/" + kSubfolder;
  make_dir(subfolder);
  make_dir(subfolder + "/deeper");
  make_dir(dir_ / "alias");
  make_dir(dir_ / "alias/deeper");
  const dev_t device = device_of(subfolder);
  const std::string device_field = std::to_string(::major(device)) + ":" + std::to_string(::minor(device));
  // The whole file system at "/", and the subfolder alone at `alias`.
  write_file(dir_ / "mountinfo",
             "900001 900000 " + device_field + " / / rw - ext4 /dev/disk rw\n" +
                 std::to_string(kAliasMount) + " 900001 " + device_field + " " + mount_table_field(subfolder) +
                 " " + mount_table_field(dir_ / "alias") + " rw - ext4 /dev/disk rw\n");
  ScopedFolderAlias alias(dir_ / "alias", subfolder, dir_ / "mountinfo");
  expect_aliases_refused(config_, rule_, profile_, source, subfolder_alias_cases(dir_ / "alias", out_));
}

TEST_F(PlanTest, ABindMountOfAWatchedFolderIsNoDestination) {
  const std::string source = add_file("a.txt");
  make_dir(watched_ + "/sub");
  make_dir(dir_ / "alias");
  ScopedBindMount mount(watched_, dir_ / "alias");
  if (mount.refusal()) GTEST_SKIP() << *mount.refusal();
  expect_aliases_refused(config_, rule_, profile_, source, watched_folder_alias_cases(dir_ / "alias", out_));
}

TEST_F(PlanTest, ABindMountOfAWatchedSubfolderIsNoDestination) {
  const std::string source = add_file("a.txt");
  const std::string subfolder = watched_ + "/" + kSubfolder;
  make_dir(subfolder);
  make_dir(subfolder + "/deeper");
  make_dir(dir_ / "alias");
  ScopedBindMount mount(subfolder, dir_ / "alias");
  if (mount.refusal()) GTEST_SKIP() << *mount.refusal();
  expect_aliases_refused(config_, rule_, profile_, source, subfolder_alias_cases(dir_ / "alias", out_));
}

// The profile folder, a folder inside it, and every other path to either
// are refused as destinations: the folders are compared by identity.
void expect_profile_refused(Config& config, Rule& rule, const ProfileFolder& profile, const std::string& source,
                            const std::vector<std::string>& destinations) {
  for (const std::string& destination : destinations) {
    expect_transfers(config, rule, profile, source, destination,
                     "Move/copy destinations cannot be inside Tidyframe's profile folder " + profile.path + ".");
  }
}

TEST_F(PlanTest, TheProfileFolderIsNoDestinationUnderAnyPath) {
  const std::string source = add_file("a.txt");
  make_dir(profile_.path + "/backups");
  make_link(dir_.path(), dir_ / "shortcut");
  expect_profile_refused(config_, rule_, profile_, source,
                         {profile_.path, profile_.path + "/backups", dir_ / "shortcut/profile",
                          dir_ / "shortcut/profile/backups"});
  // A folder beside the profile is fine.
  rule_.actions = {move_to(out_)};
  EXPECT_EQ(planned(source).steps, std::vector<PlannedStep>{step("move", source, out_ + "/a.txt")});
}

TEST_F(PlanTest, ABindMountOfTheProfileIsNoDestination) {
  const std::string source = add_file("a.txt");
  make_dir(profile_.path + "/backups");
  make_dir(dir_ / "alias");
  ScopedBindMount mount(profile_.path, dir_ / "alias");
  if (mount.refusal()) GTEST_SKIP() << *mount.refusal();
  expect_profile_refused(config_, rule_, profile_, source, {dir_ / "alias", dir_ / "alias/backups"});
}

TEST_F(PlanTest, FilesBelowAFolderThatIsNotRecursiveAreOutside) {
  make_dir(watched_ + "/sub");
  const std::string nested = add_file("sub/a.txt");
  rule_.actions = {move_to(out_)};
  EXPECT_EQ(plan_error(nested), "Source is outside the rule's watched folder.");
  write_file(out_ + "/x.txt", "x");
  EXPECT_EQ(plan_error(out_ + "/x.txt"), "Source is outside the rule's watched folder.");
  config_.folders[0].recursive = true;
  EXPECT_EQ(planned(nested).steps, std::vector<PlannedStep>{step("move", nested, out_ + "/a.txt")});
}

TEST_F(PlanTest, WhatCannotBePlannedIsAnError) {
  const std::string source = add_file("a.txt");
  rule_.actions = {move_to(out_)};

  Rule orphan = rule_;
  orphan.folder_id = "F1";  // identifiers compare exactly
  ReservedNames reserved;
  Result<FilePlan> result = plan_file(config_, orphan, source, inspect_source(source).value(), profile_, reserved);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full_text(), "Watched folder no longer exists.");

  rule_.actions = {move_to(dir_ / "gone")};
  EXPECT_EQ(plan_error(source),
            "Folder is unavailable: " + (dir_ / "gone") + ": No such file or directory (os error 2)");
  rule_.actions = {rename_to("{name}.")};
  EXPECT_EQ(plan_error(source), "The rename result is not a portable, visible filename: a.");
  rule_.actions = {move_to(out_), rename_to("{nope}")};
  EXPECT_EQ(plan_error(source), "Unknown rename token: {nope}");
}

TEST_F(PlanTest, AFileChangedSinceTheScanIsNotPlanned) {
  const std::string source = add_file("a.txt");
  rule_.actions = {move_to(out_)};
  const Fingerprint scanned = inspect_source(source).value();
  Fingerprint later = scanned;
  later.modified_nanos = (scanned.modified_nanos + 1) % 1'000'000'000;
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<time_t>(later.modified_seconds),
                               static_cast<long>(later.modified_nanos)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  ReservedNames reserved;
  Result<FilePlan> result = plan_file(config_, rule_, source, scanned, profile_, reserved);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full_text(), "File changed while planning; preview again.");
  EXPECT_TRUE(plan_file(config_, rule_, source, later, profile_, reserved).ok());
}

TEST_F(PlanTest, LinksSwappedInAreRefused) {
  config_.folders[0].recursive = true;
  make_dir(dir_ / "elsewhere");
  write_file(dir_ / "elsewhere/a.txt", "x");
  rule_.actions = {move_to(out_)};

  // The source itself became a link.
  const std::string source = add_file("a.txt");
  const Fingerprint scanned = inspect_source(source).value();
  ASSERT_EQ(::unlink(source.c_str()), 0);
  make_link(dir_ / "elsewhere/a.txt", source);
  ReservedNames reserved;
  Result<FilePlan> result = plan_file(config_, rule_, source, scanned, profile_, reserved);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full_text(), "Only regular files can be processed: " + source);

  // A folder on the source's way became a link.
  make_link(dir_ / "elsewhere", watched_ + "/sub");
  const std::string through = watched_ + "/sub/a.txt";
  result = plan_file(config_, rule_, through, scanned, profile_, reserved);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full_text(), "A source path traverses a symbolic link: " + through);

  // The destination folder is a link.
  const std::string real = add_file("b.txt");
  make_link(out_, dir_ / "out-link");
  rule_.actions = {move_to(dir_ / "out-link")};
  EXPECT_EQ(plan_error(real), "Not a regular directory (links are not allowed): " + (dir_ / "out-link"));

  // A folder above the destination is a link: the plan uses the real path.
  make_link(dir_.path(), dir_ / "top-link");
  rule_.actions = {move_to(dir_ / "top-link/out")};
  EXPECT_EQ(planned(real).steps, std::vector<PlannedStep>{step("move", real, out_ + "/b.txt")});

  // A dangling link at the destination name takes the name.
  make_link(dir_ / "nowhere", out_ + "/b.txt");
  rule_.actions = {move_to(out_)};
  EXPECT_EQ(planned(real).blocked,
            "Destination already exists; nothing will be overwritten: " + out_ + "/b.txt");
}

TEST_F(PlanTest, AMissingWatchedFolderIsComparedByItsPath) {
  const std::string source = add_file("a.txt");
  config_.folders.push_back(Folder{"f2", "Unplugged", dir_ / "unplugged", true});
  rule_.actions = {move_to(out_)};
  EXPECT_EQ(planned(source).steps.size(), 1u);
  // A watched folder path that breaks the path rules stops planning.
  config_.folders.push_back(Folder{"f3", "Bad", "relative/path", true});
  EXPECT_EQ(plan_error(source),
            "Choose an absolute folder path without '.' or '..': relative/path");
}

TEST_F(PlanTest, DestinationsOnAnotherVolumeArePlannedAlike) {
  auto shm = std::make_unique<TempFolder>("/dev/shm");
  if (!shm->ok() || device_of(shm->path()) == device_of(dir_.path())) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string source = add_file("a.txt");
  write_file(*shm / "a.txt", "taken");
  rule_.actions = {move_to(shm->path())};
  rule_.collision = CollisionPolicy::keep_both;
  const std::vector<PlannedStep> expected = {step("move", source, *shm / "a (1).txt")};
  EXPECT_EQ(plan_file_fresh(config_, rule_, source, inspect_source(source).value(), profile_)->steps, expected);
}

}  // namespace
}  // namespace tf
