// The power-cut model of the tests: what calls made through sys() leave on
// disk after a cut, for every kind of change and every combination of
// flushes; a cut after the recording process died; and that everything
// made before the recording, or flushed, stays.
#include "support/power_cut.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/system_calls.h"
#include "support/clone_stand_in.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using namespace tf::testing;

// Scene::files and expect_old_file_unchanged_wherever_it_is recognise the old file by this content
// alone, so no case may write it to another file.
const std::string kOld = "old content";

// Two folders `a` and `b`, a file a/old.txt from before the recording,
// and the recording's log and graveyard beside them.
class Scene {
 public:
  // Mode 0640 is set before old_ is taken, so later checks compare mode, inode and mtime with the
  // state from before any recording started.
  Scene() {
    for (const char* folder : {"a", "b", "graveyard"}) EXPECT_EQ(::mkdir((root_ / folder).c_str(), 0700), 0);
    write_file(root_ / "a/old.txt", kOld);
    EXPECT_EQ(::chmod((root_ / "a/old.txt").c_str(), 0640), 0);
    EXPECT_EQ(::lstat((root_ / "a/old.txt").c_str(), &old_), 0);
    site_ = PowerCutSite{root_ / "undo.log", {root_ / "graveyard"}};
  }

  const PowerCutSite& site() const { return site_; }
  // Gives the absolute path of a name under the temporary root, as in scene / "a/old.txt".
  std::string operator/(const std::string& name) const { return root_ / name; }

  // A folder opened through the seam, as the program would.
  int open(const char* folder) const {
    // EXPECT rather than ASSERT is used because gtest's ASSERT macros can only return from void
    // functions; a failed open yields a negative descriptor that the later steps then fail on.
    int fd = sys().open((root_ / folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    return fd;
  }

  // Every file and folder below a and b by relative path (folders with a
  // trailing slash), with its content.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> found;
    for (const char* folder : {"a", "b"}) {
      // Only a and b are walked, so the graveyard and undo.log never enter the compared map. A
      // folder maps to "" under a name ending in a slash, which keeps an empty folder apart from
      // an empty file.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root_ / folder)) {
        std::string relative = std::filesystem::relative(entry.path(), root_.path()).string();
        if (entry.is_directory()) {
          found[relative + "/"] = "";
        } else {
          // An unreadable file is recorded as "?", which matches no expected content.
          found[relative] = read_file(entry.path().string()).value_or("?");
        }
      }
    }
    return found;
  }

  // Every file that holds the old content is the old file itself, with its
  // mode and time as they were and no link beyond its names here.
  void expect_old_file_unchanged_wherever_it_is() const {
    const std::map<std::string, std::string> now = files();
    // names counts every path holding the old content. Each one must be the same inode with
    // exactly that many links, so a copy with equal bytes or a stray extra link fails. For
    // example, the move with only b flushed leaves two names, so st_nlink must be 2.
    const auto names = std::count_if(now.begin(), now.end(), [](const auto& file) { return file.second == kOld; });
    for (const auto& [path, content] : now) {
      if (content != kOld) continue;
      struct stat st {};
      ASSERT_EQ(::lstat((root_ / path).c_str(), &st), 0);
      EXPECT_EQ(st.st_ino, old_.st_ino) << path;
      EXPECT_EQ(st.st_mode, old_.st_mode) << path;
      EXPECT_EQ(st.st_mtim.tv_sec, old_.st_mtim.tv_sec) << path;
      EXPECT_EQ(st.st_mtim.tv_nsec, old_.st_mtim.tv_nsec) << path;
      EXPECT_EQ(st.st_nlink, static_cast<nlink_t>(names)) << path;
    }
  }

  // The graveyard and the log are empty again after a cut.
  void expect_site_emptied() const {
    EXPECT_TRUE(std::filesystem::is_empty(root_ / "graveyard"));
    EXPECT_EQ(std::filesystem::file_size(root_ / "undo.log"), 0u);
  }

  const struct stat& old_file() const { return old_; }

 private:
  TempFolder root_;
  struct stat old_ {};
  PowerCutSite site_;
};

// Small steps made through the seam.
int make_file(int folder, const char* name, const std::string& content, int flags = O_EXCL) {
  // O_EXCL by default makes an existing name fail; passing O_TRUNC instead reopens and cuts an
  // existing file. The descriptor is returned open, and the caller closes it.
  int fd = sys().openat(folder, name, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
  EXPECT_GE(fd, 0) << name;
  EXPECT_EQ(sys().write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  return fd;
}

// A new file `name` with `content` whose data is flushed (its folder is not).
void make_flushed_file(int folder, const char* name, const std::string& content) {
  // Only the file is fsynced. Per the cut cases, its name is lost unless the folder is flushed
  // too.
  int fd = make_file(folder, name, content);
  sys().fsync(fd);
  sys().close(fd);
}

void write_at(int folder, const char* name, off_t offset, const std::string& content) {
  int fd = sys().openat(folder, name, O_WRONLY | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // This exercises write at a position set by lseek; pwrite has its own cases.
  ASSERT_EQ(sys().lseek(fd, offset, SEEK_SET), offset);
  ASSERT_EQ(sys().write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ASSERT_EQ(sys().close(fd), 0);
}

void flush_file(int folder, const char* name) {
  // A fresh read-only descriptor is flushed rather than the one that wrote, so the cases show the
  // model ties fsync to the file and not to the descriptor.
  int fd = sys().openat(folder, name, O_RDONLY | O_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(sys().fsync(fd), 0);
  ASSERT_EQ(sys().close(fd), 0);
}

// Flushing a folder descriptor is what makes name changes in that folder survive the cut in these
// cases.
void flush(int folder) { ASSERT_EQ(sys().fsync(folder), 0); }

// Descriptors of a and b from Scene::open, closed by the test after the steps run.
struct Folders {
  int a;
  int b;
};

const std::string kCopied = "bytes copied by the kernel";

// Makes b/source.txt with kCopied, durable, and a new file b/`name` with
// `before`, durable too; brings the bytes of the first into the second by
// the kernel (copy_file_range, or a clone), then flushes the second file
// and its folder as asked.
std::function<void(Folders)> copy_into_b(const char* name, bool clone, const std::string& before, bool flush_copy,
                                        bool flush_b) {
  // Both files and folder b are made durable before the copy, so the copy is the only change a cut
  // can undo. With flush_copy false the target returns to `before`. With a longer `before`, the
  // full old bytes come back, not kCopied followed by leftovers.
  return [=](Folders f) {
    int made = make_file(f.b, "source.txt", kCopied);
    ASSERT_EQ(sys().fsync(made), 0);
    sys().close(made);
    int from = sys().openat(f.b, "source.txt", O_RDONLY | O_CLOEXEC, 0);
    int to = make_file(f.b, name, before);
    ASSERT_EQ(sys().fsync(to), 0);
    flush(f.b);
    // ficlone is served by the ScopedCloneStandIn that the test installs, since the file systems
    // at hand offer no clone.
    if (clone) {
      ASSERT_EQ(sys().ficlone(to, from), 0);
    } else {
      off_t in = 0;
      off_t out = 0;
      // Both offsets start at 0, so the copied bytes land at the start of `to`, over `before`.
      ASSERT_EQ(sys().copy_file_range(from, &in, to, &out, kCopied.size(), 0), static_cast<ssize_t>(kCopied.size()));
    }
    if (flush_copy) {
      ASSERT_EQ(sys().fsync(to), 0);
    }
    if (flush_b) flush(f.b);
    sys().close(from);
    sys().close(to);
  };
}

// Sets the length of a/old.txt with ftruncate, flushed or not.
std::function<void(Folders)> truncate_old(off_t length, bool flushed) {
  // A flushed length of 3 leaves "old". A flushed length of 13 on the 11-byte kOld adds two NUL
  // bytes. An unflushed length change is undone.
  return [=](Folders f) {
    int fd = sys().openat(f.a, "old.txt", O_WRONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(sys().ftruncate(fd, length), 0);
    if (flushed) {
      ASSERT_EQ(sys().fsync(fd), 0);
    }
    sys().close(fd);
  };
}

// Moves a/old.txt to b/old.txt, then flushes the folders asked for.
std::function<void(Folders)> move_a_to_b(bool flush_a, bool flush_b) {
  return [=](Folders f) {
    // RENAME_NOREPLACE succeeds because every Scene starts b empty. The four flush choices give
    // four outcomes: neither flushed or only a flushed, then the name in a or no name at all; only
    // b flushed, then two names (link count 2); both flushed, then only b.
    ASSERT_EQ(sys().renameat2(f.a, "old.txt", f.b, "old.txt", RENAME_NOREPLACE), 0);
    if (flush_a) flush(f.a);
    if (flush_b) flush(f.b);
  };
}

// steps run during recording on the folder descriptors. after_cut is the whole map that
// Scene::files must equal after the cut, with folders written with a trailing slash.
struct CutCase {
  const char* name;
  std::function<void(Folders)> steps;
  std::map<std::string, std::string> after_cut;
};

const std::vector<CutCase>& cut_cases() {
  static const std::vector<CutCase> cases = {
      {"new file, nothing flushed",
       [](Folders f) { sys().close(make_file(f.a, "new.txt", "fresh")); },
       {{"a/old.txt", kOld}}},
      {"new file, only the file flushed",
       [](Folders f) {
         make_flushed_file(f.a, "new.txt", "fresh");
       },
       {{"a/old.txt", kOld}}},
      {"new file, only its folder flushed: the name stays, the data is lost",
       [](Folders f) {
         // The folder is flushed but the data is not, so the name survives with empty content.
         sys().close(make_file(f.a, "new.txt", "fresh"));
         flush(f.a);
       },
       {{"a/old.txt", kOld}, {"a/new.txt", ""}}},
      {"new file, file and folder flushed",
       [](Folders f) {
         make_flushed_file(f.a, "new.txt", "fresh");
         flush(f.a);
       },
       {{"a/old.txt", kOld}, {"a/new.txt", "fresh"}}},
      {"overwrite inside an old file, not flushed",
       [](Folders f) { write_at(f.a, "old.txt", 4, "NEW"); },
       {{"a/old.txt", kOld}}},
      {"overwrite inside an old file, flushed",
       [](Folders f) {
         write_at(f.a, "old.txt", 4, "NEW");
         flush_file(f.a, "old.txt");
       },
       {{"a/old.txt", "old NEWtent"}}},
      {"append to an old file, not flushed",
       [](Folders f) { write_at(f.a, "old.txt", static_cast<off_t>(kOld.size()), " and more"); },
       {{"a/old.txt", kOld}}},
      {"writes after the last flush are lost, those before it stay",
       [](Folders f) {
         // Only the bytes written before the fsync survive; "second" comes after it and is lost,
         // even though the folder is flushed.
         int fd = make_file(f.a, "new.txt", "first ");
         sys().fsync(fd);
         sys().write(fd, "second", 6);
         sys().close(fd);
         flush(f.a);
       },
       {{"a/old.txt", kOld}, {"a/new.txt", "first "}}},
      {"pwrite inside an old file, not flushed",
       [](Folders f) {
         int fd = sys().openat(f.a, "old.txt", O_WRONLY | O_CLOEXEC, 0);
         ASSERT_EQ(sys().pwrite(fd, "NEW", 3, 4), 3);
         sys().close(fd);
       },
       {{"a/old.txt", kOld}}},
      {"pwrite past the end of an old file, flushed",
       [](Folders f) {
         int fd = sys().openat(f.a, "old.txt", O_WRONLY | O_CLOEXEC, 0);
         // pwrite at offset kOld.size() appends, and the fsync makes it durable, giving kOld +
         // "!".
         ASSERT_EQ(sys().pwrite(fd, "!", 1, static_cast<off_t>(kOld.size())), 1);
         sys().fsync(fd);
         sys().close(fd);
       },
       {{"a/old.txt", kOld + "!"}}},
      {"truncation by ftruncate, not flushed", truncate_old(3, false), {{"a/old.txt", kOld}}},
      {"truncation by ftruncate, flushed", truncate_old(3, true), {{"a/old.txt", "old"}}},
      {"extension by ftruncate, not flushed", truncate_old(20, false), {{"a/old.txt", kOld}}},
      {"extension by ftruncate, flushed", truncate_old(13, true), {{"a/old.txt", kOld + std::string(2, '\0')}}},
      {"kernel copy into a file, not flushed: its old bytes come back",
       copy_into_b("copy.txt", false, "earlier", false, true),
       {{"a/old.txt", kOld}, {"b/source.txt", kCopied}, {"b/copy.txt", "earlier"}}},
      {"kernel copy into a file, file flushed", copy_into_b("copy.txt", false, "", true, false),
       {{"a/old.txt", kOld}, {"b/source.txt", kCopied}, {"b/copy.txt", kCopied}}},
      {"clone over a file's bytes, not flushed: its old bytes come back",
       copy_into_b("clone.txt", true, "earlier bytes, longer than the copied ones", false, true),
       {{"a/old.txt", kOld}, {"b/source.txt", kCopied}, {"b/clone.txt", "earlier bytes, longer than the copied ones"}}},
      {"clone into a file, file flushed", copy_into_b("clone.txt", true, "", true, false),
       {{"a/old.txt", kOld}, {"b/source.txt", kCopied}, {"b/clone.txt", kCopied}}},
      {"truncation of an old file on open, not flushed",
       [](Folders f) { sys().close(make_file(f.a, "old.txt", "short", O_TRUNC)); },
       {{"a/old.txt", kOld}}},
      {"removed file, folder not flushed: it comes back",
       [](Folders f) { sys().unlinkat(f.a, "old.txt", 0); },
       {{"a/old.txt", kOld}}},
      {"removed file, folder flushed",
       [](Folders f) {
         // The removal is made durable, so nothing is left below a or b and after_cut is empty.
         sys().unlinkat(f.a, "old.txt", 0);
         flush(f.a);
       },
       {}},
      {"rename in one folder, not flushed",
       [](Folders f) { sys().renameat2(f.a, "old.txt", f.a, "renamed.txt", RENAME_NOREPLACE); },
       {{"a/old.txt", kOld}}},
      {"rename in one folder, flushed",
       [](Folders f) {
         sys().renameat2(f.a, "old.txt", f.a, "renamed.txt", RENAME_NOREPLACE);
         flush(f.a);
       },
       {{"a/renamed.txt", kOld}}},
      {"move between folders, neither flushed", move_a_to_b(false, false), {{"a/old.txt", kOld}}},
      {"move between folders, only the destination flushed: two names",
       move_a_to_b(false, true),
       {{"a/old.txt", kOld}, {"b/old.txt", kOld}}},
      {"move between folders, only the source flushed: no name", move_a_to_b(true, false), {}},
      {"move between folders, both flushed", move_a_to_b(true, true), {{"b/old.txt", kOld}}},
      {"rename that replaces a file, not flushed",
       [](Folders f) {
         // other.txt is durable in b. Neither folder is flushed after the replacing rename, so the
         // cut restores both a/old.txt and b/other.txt.
         make_flushed_file(f.b, "other.txt", "other");
         flush(f.b);
         sys().renameat2(f.b, "other.txt", f.a, "old.txt", 0);
       },
       {{"a/old.txt", kOld}, {"b/other.txt", "other"}}},
      {"new link, not flushed",
       [](Folders f) { sys().linkat(f.a, "old.txt", f.b, "link.txt", 0); },
       {{"a/old.txt", kOld}}},
      {"new link, flushed",
       [](Folders f) {
         // Flushing b makes the new name durable, so the old file has two names and st_nlink must
         // be 2.
         sys().linkat(f.a, "old.txt", f.b, "link.txt", 0);
         flush(f.b);
       },
       {{"a/old.txt", kOld}, {"b/link.txt", kOld}}},
      {"new folder with a file, parent not flushed",
       [](Folders f) {
         // Parent a is never flushed, so sub disappears with its flushed file inside it.
         sys().mkdirat(f.a, "sub", 0700);
         int sub = sys().openat(f.a, "sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
         make_flushed_file(sub, "inner.txt", "inner");
         flush(sub);
         sys().close(sub);
       },
       {{"a/old.txt", kOld}}},
      {"new folder, parent flushed, the file in it not",
       [](Folders f) {
         // The parent is flushed, so sub stays, but sub itself is never flushed after inner.txt is
         // made; sub comes back as an empty folder.
         sys().mkdirat(f.a, "sub", 0700);
         flush(f.a);
         int sub = sys().openat(f.a, "sub", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
         make_flushed_file(sub, "inner.txt", "inner");
         sys().close(sub);
       },
       {{"a/old.txt", kOld}, {"a/sub/", ""}}},
      {"removed folder, parent not flushed: it comes back empty",
       [](Folders f) {
         // gone is made durable first; its unflushed removal is undone, and it returns empty.
         sys().mkdirat(f.b, "gone", 0700);
         flush(f.b);
         sys().unlinkat(f.b, "gone", AT_REMOVEDIR);
       },
       {{"a/old.txt", kOld}, {"b/gone/", ""}}},
      {"a file published through a flushed temporary name",
       [](Folders f) {
         // The data is fsynced before the rename and the folder is flushed after it, so final.txt
         // survives with its content.
         make_flushed_file(f.b, ".tmp123", "published");
         sys().renameat2(f.b, ".tmp123", f.b, "final.txt", RENAME_NOREPLACE);
         flush(f.b);
       },
       {{"a/old.txt", kOld}, {"b/final.txt", "published"}}},
      {"a file published without flushing its data first",
       [](Folders f) {
         // Without a data fsync, the flushed folder keeps the final name but its content is empty.
         sys().close(make_file(f.b, ".tmp123", "published"));
         sys().renameat2(f.b, ".tmp123", f.b, "final.txt", RENAME_NOREPLACE);
         flush(f.b);
       },
       {{"a/old.txt", kOld}, {"b/final.txt", ""}}},
  };
  return cases;
}

TEST(PowerCutTest, DiscardsExactlyWhatNoFlushMadeDurable) {
  for (const CutCase& c : cut_cases()) {
    SCOPED_TRACE(c.name);
    Scene scene;
    {
      ScopedCloneStandIn clone;  // the file systems at hand offer no clone
      ScopedPowerCutRecording recording(scene.site());
      Folders folders{scene.open("a"), scene.open("b")};
      c.steps(folders);
      sys().close(folders.a);
      sys().close(folders.b);
    }
    Result<std::vector<std::string>> cut = apply_power_cut(scene.site());
    ASSERT_TRUE(cut.ok()) << cut.error().full_text();
    EXPECT_EQ(scene.files(), c.after_cut);
    scene.expect_old_file_unchanged_wherever_it_is();
    scene.expect_site_emptied();
  }
}

// The fchmod and futimens changes survive only when the file is fsynced; otherwise the mode 0640
// and mtime from the Scene come back. The content is untouched either way. The access time is left
// alone by UTIME_OMIT.
TEST(PowerCutTest, ModeAndTimesFollowTheFileFlush) {
  for (bool flushed : {false, true}) {
    SCOPED_TRACE(flushed ? "flushed" : "not flushed");
    Scene scene;
    {
      ScopedPowerCutRecording recording(scene.site());
      int fd = sys().open((scene / "a/old.txt").c_str(), O_WRONLY | O_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123}};
      ASSERT_EQ(sys().fchmod(fd, 0600), 0);
      ASSERT_EQ(sys().futimens(fd, times), 0);
      if (flushed) {
        ASSERT_EQ(sys().fsync(fd), 0);
      }
      sys().close(fd);
    }
    ASSERT_TRUE(apply_power_cut(scene.site()).ok());
    struct stat st {};
    ASSERT_EQ(::lstat((scene / "a/old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, flushed ? 0600u : 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, flushed ? 1700000000 : scene.old_file().st_mtim.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, flushed ? 123 : scene.old_file().st_mtim.tv_nsec);
    EXPECT_EQ(read_file(scene / "a/old.txt"), kOld);
  }
}

TEST(PowerCutTest, CutsWhatAProcessLeftWhenItDied) {
  Scene scene;
  // The child records and leaves by _exit; the parent applies the cut only after waitpid confirms
  // the child ran every step.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ScopedPowerCutRecording recording(scene.site());
    int a = scene.open("a");
    int fd = sys().openat(a, "new.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    // The chain stops at the first failure. Folder a is flushed after new.txt is created and
    // before old.txt is removed, so the name of new.txt survives the cut without its unflushed
    // data, while the removal of old.txt is undone.
    bool done = a >= 0 && fd >= 0 && sys().write(fd, "lost", 4) == 4 && sys().fsync(a) == 0 &&
                sys().unlinkat(a, "old.txt", 0) == 0;
    ::_exit(done ? 0 : 1);  // no destructor runs, as in a crash
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // What the page cache still holds after the death.
  EXPECT_EQ(scene.files(), (std::map<std::string, std::string>{{"a/new.txt", "lost"}}));

  Result<std::vector<std::string>> cut = apply_power_cut(scene.site());
  ASSERT_TRUE(cut.ok()) << cut.error().full_text();
  EXPECT_EQ(scene.files(), (std::map<std::string, std::string>{{"a/new.txt", ""}, {"a/old.txt", kOld}}));
  scene.expect_old_file_unchanged_wherever_it_is();
  EXPECT_EQ(cut->size(), 2u) << ::testing::PrintToString(*cut);
  scene.expect_site_emptied();
}

TEST(PowerCutTest, ACutWithNothingRecordedChangesNothing) {
  Scene scene;
  { ScopedPowerCutRecording recording(scene.site()); }
  // Once the recording scope ends, sys() is the real system calls again.
  EXPECT_EQ(&sys(), &real_system_calls());
  Result<std::vector<std::string>> cut = apply_power_cut(scene.site());
  ASSERT_TRUE(cut.ok());
  // With nothing recorded, the cut reports nothing and leaves a/old.txt as it was.
  EXPECT_TRUE(cut->empty());
  EXPECT_EQ(scene.files(), (std::map<std::string, std::string>{{"a/old.txt", kOld}}));
}

}  // namespace
}  // namespace tf
