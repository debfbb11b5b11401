// Sending files to the trash. trash_entry is tested in scratch scenes: a
// scratch HOME and XDG_DATA_HOME for the home trash, a private tmpfs for a
// file system of its own, and the desktop's own tools (gio, run in a
// private session bus) to show that the result is a trash they can list and
// restore from.
#include "platform/trash.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/trash_scene.h"

extern char** environ;

namespace tf {
namespace {

using namespace tf::testing;

// --- trash_entry -----------------------------------------------------------

constexpr const char* kChangedText = "The file changed after it was approved; it was left in place.";

mode_t mode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::string info_text(const std::string& path_value, const std::string& date) {
  return "[Trash Info]\nPath=" + path_value + "\nDeletionDate=" + date + "\n";
}

// The DeletionDate of an information file's text, or "".
std::string deletion_date(const std::string& info) {
  const std::string key = "\nDeletionDate=";
  std::size_t at = info.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return info.substr(at, info.find('\n', at) - at);
}

// The local time in the zone kTestZone.
constexpr const char* kTestZone = "TFT-05:30";  // 5 h 30 min east of UTC
std::string test_zone_time(std::time_t utc) {
  const std::time_t shifted = utc + (5 * 60 + 30) * 60;
  std::tm fields{};
  ::gmtime_r(&shifted, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
  return text;
}

TEST(TrashEntryTest, MovesTheFileIntoTheHomeTrashWithItsInformation) {
  struct Case {
    std::string name;
    std::string encoded;  // the name as Path= holds it
  };
  const Case cases[] = {
      {"report.txt", "report.txt"},
      {"a b%c+d&e.txt", "a%20b%25c%2Bd%26e.txt"},
      {"r\xC3\xA9sum\xC3\xA9 #1?.txt", "r%C3%A9sum%C3%A9%20%231%3F.txt"},
      {"line\nbreak\\=[x]", "line%0Abreak%5C%3D%5Bx%5D"},
      {"keep-._~chars", "keep-._~chars"},
  };
  ScopedEnv zone("TZ", std::string(kTestZone));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoded);
    TrashScene scene(Where::home);
    ASSERT_TRUE(scene.ok());
    scene.make_file(c.name, "contents of " + c.name);
    const std::string before = test_zone_time(std::time(nullptr));
    ASSERT_TRUE(scene.trash(c.name).ok());
    const std::string after = test_zone_time(std::time(nullptr));

    EXPECT_FALSE(entry_exists(scene.path(c.name)));
    const std::string trash = scene.home_trash();
    EXPECT_EQ(read_file(trash + "/files/" + c.name), "contents of " + c.name);
    const std::optional<std::string> info = read_file(trash + "/info/" + c.name + ".trashinfo");
    ASSERT_TRUE(info.has_value());
    const std::string date = deletion_date(*info);
    // Local time of the test's zone, not UTC; between the two readings.
    EXPECT_LE(before, date);
    EXPECT_LE(date, after);
    std::string folder_encoded = scene.source();
    for (std::size_t at = 0; (at = folder_encoded.find(' ', at)) != std::string::npos;) {
      folder_encoded.replace(at, 1, "%20");
    }
    EXPECT_EQ(*info, info_text(folder_encoded + "/" + c.encoded, date));
    // Trash folders are private; so is the information file.
    EXPECT_EQ(mode_of(trash), 0700u);
    EXPECT_EQ(mode_of(trash + "/files"), 0700u);
    EXPECT_EQ(mode_of(trash + "/info"), 0700u);
    EXPECT_EQ(mode_of(trash + "/info/" + c.name + ".trashinfo"), 0600u);
    EXPECT_TRUE(scene.stray_information().empty());
  }
}

// A caller's tag marks its information file, which is written whole under a
// hidden draft name first; after a crash the caller removes the information
// files of its tag whose files never reached the trash, and its draft, and
// nothing else: not an information file whose file is there, not another
// tag's, not one without a tag, not one of another file's name.
TEST(TrashEntryTest, AnOwnerTagMarksTheInformationFileAndOnlyItsOrphansGo) {
  TrashScene scene(Where::home);
  ASSERT_TRUE(scene.ok());
  scene.make_file("report.txt", "report");
  Identity id = identity_of(scene.path("report.txt")).value();
  ASSERT_TRUE(trash_entry(scene.folder_fd(), "report.txt", scene.path("report.txt"), id, "abc123")
                  .ok());
  const std::string info = scene.home_trash() + "/info";
  std::optional<std::string> text = read_file(info + "/report.txt.trashinfo");
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(text->ends_with("\nX-Tidyframe-Run=abc123\n")) << *text;
  EXPECT_EQ(names_in(info), std::vector<std::string>{"report.txt.trashinfo"});
  EXPECT_FALSE(trash_entry(scene.folder_fd(), "report.txt", scene.path("report.txt"), id,
                           "not a tag")
                   .ok());

  // What crashes could have left for b.txt, and what they could not.
  const std::string ours = "[Trash Info]\nPath=" + scene.path("b.txt") + "\nX-Tidyframe-Run=abc123\n";
  const std::string theirs = "[Trash Info]\nPath=" + scene.path("b.txt") + "\nX-Tidyframe-Run=other\n";
  write_file(info + "/b.txt.trashinfo", ours);
  write_file(info + "/b.2.txt.trashinfo", ours);
  write_file(info + "/b.3.txt.trashinfo", theirs);
  write_file(info + "/b.4.txt.trashinfo", "[Trash Info]\nPath=" + scene.path("b.txt") + "\n");
  write_file(info + "/b.6.txt.trashinfo", ours);  // beyond the first free name
  write_file(info + "/c.txt.trashinfo", ours);
  write_file(info + "/.tidyframe-abc123", ours);
  write_file(info + "/.tidyframe-other", theirs);
  write_file(scene.home_trash() + "/files/b.2.txt", "trashed b");
  ASSERT_TRUE(clear_trash_leftovers(scene.folder_fd(), "b.txt", "abc123").ok());
  EXPECT_EQ(names_in(info), (std::vector<std::string>{".tidyframe-other", "b.2.txt.trashinfo", "b.3.txt.trashinfo",
                                                      "b.4.txt.trashinfo", "b.6.txt.trashinfo", "c.txt.trashinfo",
                                                      "report.txt.trashinfo"}));
}

// Where the file system refuses RENAME_NOREPLACE, the trash links the file
// into files/ and checks the link under a hidden name when it is not the
// approved file. What a crash leaves there is cleared with the orphans: a
// second name of another file goes, with the information file that has no
// file then; a file with no other name goes back under the name its
// information file gives, which stays.
TEST(TrashEntryTest, ALinkSetAsideInTheTrashGoesOrGoesBack) {
  TrashScene scene(Where::home);
  ASSERT_TRUE(scene.ok());
  const std::string trash = scene.home_trash();
  std::filesystem::create_directories(trash + "/files");
  std::filesystem::create_directories(trash + "/info");
  const std::string ours = "[Trash Info]\nPath=" + scene.path("b.txt") + "\nX-Tidyframe-Run=abc123\n";
  const std::string aside = ".tidyframe-link";
  struct Case {
    const char* name;
    bool other_name;  // the file set aside has a name in its own folder too
  };
  for (const Case& c : {Case{"a second name of another file", true}, Case{"a file with no other name", false}}) {
    SCOPED_TRACE(c.name);
    write_file(scene.path("b.txt"), "another file");
    ASSERT_EQ(::link(scene.path("b.txt").c_str(), (trash + "/files/" + aside).c_str()), 0);
    if (!c.other_name) {
      ASSERT_EQ(::unlink(scene.path("b.txt").c_str()), 0);
    }
    write_file(trash + "/info/b.txt.trashinfo", ours);
    ASSERT_TRUE(clear_trash_leftovers(scene.folder_fd(), "b.txt", "abc123", aside).ok());
    if (c.other_name) {
      EXPECT_EQ(read_file(scene.path("b.txt")), "another file");
      EXPECT_TRUE(names_in(trash + "/files").empty());
      EXPECT_TRUE(names_in(trash + "/info").empty());
    } else {
      EXPECT_EQ(names_in(trash + "/files"), std::vector<std::string>{"b.txt"});
      EXPECT_EQ(read_file(trash + "/files/b.txt"), "another file");
      EXPECT_EQ(read_file(trash + "/info/b.txt.trashinfo"), ours);
    }
    std::filesystem::remove(scene.path("b.txt"));
    std::filesystem::remove(trash + "/files/b.txt");
    std::filesystem::remove(trash + "/info/b.txt.trashinfo");
  }
}

TEST(TrashEntryTest, FindsTheHomeTrashFromTheEnvironmentAtEachCall) {
  struct Case {
    const char* label;
    std::optional<std::string> data;  // XDG_DATA_HOME, under the scratch folder when relative to it
    std::optional<std::string> home;  // HOME, likewise
    std::string trash;                // the trash used, under the scratch folder; "" for none
  };
  const Case cases[] = {
      {"data home", "/data", "/home", "/data/Trash"},
      {"data home that does not exist yet", "/new/data", "/home", "/new/data/Trash"},
      {"no data home", std::nullopt, "/home", "/home/.local/share/Trash"},
      {"empty data home", "", "/home", "/home/.local/share/Trash"},
      {"relative data home", "relative", "/home", "/home/.local/share/Trash"},
      {"neither", std::nullopt, std::nullopt, ""},
      {"relative home", std::nullopt, "relative", ""},
  };
  TrashScene scene(Where::home);
  ASSERT_TRUE(scene.ok());
  ASSERT_EQ(::mkdir((scene.scratch() + "/data").c_str(), 0700), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto under_scratch = [&](const std::optional<std::string>& value) {
      if (!value || value->empty() || value->front() != '/') return value;
      return std::optional<std::string>(scene.scratch() + *value);
    };
    ScopedEnv data("XDG_DATA_HOME", under_scratch(c.data));
    ScopedEnv home("HOME", under_scratch(c.home));
    scene.make_file("note.txt", c.label);
    Status trashed = scene.trash("note.txt");
    if (c.trash.empty()) {
      ASSERT_FALSE(trashed.ok());
      EXPECT_EQ(trashed.error().message,
                "The home trash cannot be found: neither XDG_DATA_HOME nor HOME is an absolute path.");
      EXPECT_EQ(read_file(scene.path("note.txt")), c.label);
      ASSERT_EQ(::unlink(scene.path("note.txt").c_str()), 0);
      continue;
    }
    ASSERT_TRUE(trashed.ok()) << trashed.error().full_text();
    const std::string trash = scene.scratch() + c.trash;
    EXPECT_EQ(read_file(trash + "/files/note.txt"), c.label);
    EXPECT_TRUE(entry_exists(trash + "/info/note.txt.trashinfo"));
    std::filesystem::remove_all(trash);
  }
}

TEST(TrashEntryTest, NumbersTheNameWhenTheTrashHoldsItAlready) {
  const std::string long_stem(246, 'a');            // with ".txt", 250 bytes: the information
  const std::string wide_stem = [] {                // file's name would pass 255 bytes
    std::string s;
    for (int i = 0; i < 123; ++i) s += "\xC3\xA9";  // 246 bytes of two-byte characters
    return s;
  }();
  struct Case {
    std::string name;
    std::vector<std::string> files;  // already in files/
    std::vector<std::string> infos;  // already in info/ (without the suffix)
    std::string expected;
  };
  const Case cases[] = {
      {"report.txt", {"report.txt"}, {"report.txt"}, "report.2.txt"},
      {"report.txt", {"report.txt", "report.2.txt"}, {"report.txt", "report.2.txt"}, "report.3.txt"},
      {"report.txt", {}, {"report.txt"}, "report.2.txt"},   // an information file without its file
      {"report.txt", {"report.txt"}, {}, "report.2.txt"},   // a file without its information file
      {"archive.tar.gz", {"archive.tar.gz"}, {"archive.tar.gz"}, "archive.tar.2.gz"},
      {".hidden", {".hidden"}, {".hidden"}, ".hidden.2"},
      {"plain", {"plain"}, {"plain"}, "plain.2"},
      {"ends.", {"ends."}, {"ends."}, "ends..2"},
      {long_stem + ".txt", {}, {}, std::string(241, 'a') + ".txt"},
      {long_stem + ".txt", {std::string(241, 'a') + ".txt"}, {}, std::string(239, 'a') + ".2.txt"},
      {wide_stem + ".txt", {}, {}, wide_stem.substr(0, 240) + ".txt"},  // never half a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TrashScene scene(Where::home);
    ASSERT_TRUE(scene.ok());
    const std::string trash = scene.home_trash();
    std::filesystem::create_directories(trash + "/files");
    std::filesystem::create_directories(trash + "/info");
    for (const std::string& name : c.files) write_file(trash + "/files/" + name, "older");
    for (const std::string& name : c.infos) {
      write_file(trash + "/info/" + name + ".trashinfo", "older info");
    }

    scene.make_file(c.name, "newest");
    ASSERT_TRUE(scene.trash(c.name).ok());
    EXPECT_EQ(read_file(trash + "/files/" + c.expected), "newest");
    const std::optional<std::string> info = read_file(trash + "/info/" + c.expected + ".trashinfo");
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->rfind("[Trash Info]\nPath=" + scene.source() + "/", 0), 0u);
    // What was there is untouched, and nothing else was added.
    for (const std::string& name : c.files) EXPECT_EQ(read_file(trash + "/files/" + name), "older");
    for (const std::string& name : c.infos) {
      EXPECT_EQ(read_file(trash + "/info/" + name + ".trashinfo"), "older info");
    }
    EXPECT_EQ(names_in(trash + "/files").size(), c.files.size() + 1);
    EXPECT_EQ(names_in(trash + "/info").size(), c.infos.size() + 1);
  }
}

TEST(TrashEntryTest, RefusesAnythingButTheApprovedRegularFile) {
  struct Case {
    const char* label;
    // Makes "target" in the scene; returns the identity the caller approved.
    std::function<Identity(const TrashScene&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"another file under the name",
       [](const TrashScene& s) {
         Identity approved = s.make_file("target", "approved");
         ::rename(s.path("target").c_str(), s.path("approved-elsewhere").c_str());
         s.make_file("target", "unrelated");
         return approved;
       },
       kChangedText},
      {"a link to the approved file",
       [](const TrashScene& s) {
         Identity approved = s.make_file("approved", "approved");
         ::symlink("approved", s.path("target").c_str());
         return approved;
       },
       kChangedText},
      {"a folder",
       [](const TrashScene& s) {
         ::mkdir(s.path("target").c_str(), 0700);
         return identity_of(s.path("target")).value_or(Identity{});
       },
       kChangedText},
      {"a FIFO",
       [](const TrashScene& s) {
         ::mkfifo(s.path("target").c_str(), 0600);
         return identity_of(s.path("target")).value_or(Identity{});
       },
       kChangedText},
      {"nothing",
       [](const TrashScene& s) { return s.make_file("other", "other"); },
       "Cannot read the file to trash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TrashScene scene(Where::home);
    ASSERT_TRUE(scene.ok());
    const Identity approved = c.arrange(scene);
    const std::vector<std::string> before = names_in(scene.source());
    const std::optional<Identity> target_before = identity_of(scene.path("target"));
    Status trashed = scene.trash("target", approved);
    ASSERT_FALSE(trashed.ok());
    EXPECT_EQ(trashed.error().message, c.message);
    EXPECT_EQ(names_in(scene.source()), before);
    if (target_before) {
      EXPECT_EQ(identity_of(scene.path("target"))->inode, target_before->inode);
    }
    EXPECT_TRUE(scene.trashed().empty());
    EXPECT_TRUE(scene.stray_information().empty());
  }
}

TEST(TrashEntryTest, RefusesNamesThatAreNotOneEntryOfTheFolder) {
  TrashScene scene(Where::home);
  ASSERT_TRUE(scene.ok());
  const Identity id = scene.make_file("file", "x");
  for (std::string name : {std::string(), std::string("."), std::string(".."), std::string("src/file"),
                           std::string("fi\0le", 5), std::string(256, 'n')}) {
    Status trashed = trash_entry(scene.folder_fd(), name, scene.path("file"), id);
    ASSERT_FALSE(trashed.ok());
    EXPECT_EQ(trashed.error().message, "The name of the file to trash is not valid.");
  }
  Status relative = trash_entry(scene.folder_fd(), "file", "src/file", id);
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().message, "The original path of the file to trash is not absolute.");
  EXPECT_EQ(read_file(scene.path("file")), "x");
}

// A user other than the one running the tests, to own trash folders that
// must not be used.
constexpr uid_t kAnotherUser = 65534;

TEST(TrashEntryTest, RefusesTrashSubfoldersOfAnotherUser) {
  struct Case {
    const char* label;
    std::vector<std::string> foreign;  // of files/ and info/, those another user owns
  };
  const Case cases[] = {
      {"files/ of another user", {"files"}},
      {"info/ of another user", {"info"}},
      {"both of another user", {"files", "info"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TrashScene scene(Where::home);
    ASSERT_TRUE(scene.ok());
    const std::string trash = scene.home_trash();
    std::filesystem::create_directories(trash + "/files");
    std::filesystem::create_directories(trash + "/info");
    for (const std::string& sub : c.foreign) {
      ASSERT_EQ(::chown((trash + "/" + sub).c_str(), kAnotherUser, kAnotherUser), 0);
    }
    scene.make_file("private.txt", "mine");

    Status trashed = scene.trash("private.txt");
    ASSERT_FALSE(trashed.ok());
    // files/ is opened first: it is the one named when both are foreign.
    EXPECT_EQ(trashed.error().full_text(), "The trash folder " + trash + "/" + c.foreign.front() +
                                               " belongs to another user; it was not used.");
    EXPECT_EQ(read_file(scene.path("private.txt")), "mine");
    EXPECT_TRUE(names_in(trash + "/files").empty());
    EXPECT_TRUE(names_in(trash + "/info").empty());
  }
}

// Runs `argv` (looked up on PATH) with this process's environment and its
// standard output into `output`; returns its exit status, or -1.
int run_program(const std::vector<std::string>& argv, const std::string& output) {
  std::vector<std::string> args(argv);
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// gio in a session bus of its own (the trash:// location is served by a
// daemon that the bus starts), bounded in time.
int run_gio(const std::vector<std::string>& gio_args, const std::string& output) {
  std::vector<std::string> argv{"timeout", "60", "dbus-run-session", "--", "gio"};
  argv.insert(argv.end(), gio_args.begin(), gio_args.end());
  return run_program(argv, output);
}

// The trash:/// locations gio lists, each with the original path as gio
// prints it (the bytes of non-ASCII characters as \xNN).
std::map<std::string, std::string> gio_trash_listing(const std::string& output) {
  std::map<std::string, std::string> listed;
  EXPECT_EQ(run_gio({"trash", "--list"}, output), 0) << "gio and the gvfs trash daemon are needed";
  const std::string text = read_file(output).value_or("");
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos) listed[line.substr(tab + 1)] = line.substr(0, tab);
    start = end + 1;
  }
  return listed;
}

std::string as_gio_prints(const std::string& path) {
  std::string printed;
  for (unsigned char c : path) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
    printed += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(escaped);
  }
  return printed;
}

TEST(TrashEntryTest, TheDesktopListsTheFilesAndRestoresThem) {
  TrashScene scene(Where::home);
  ASSERT_TRUE(scene.ok());
  // gio 2.74 restores a file whose path is not ASCII under the escaped text
  // it prints, even one it trashed itself; such a file is only listed.
  const std::string restored = "Q3 report #2 (final).txt";
  const std::string listed_only = "r\xC3\xA9sum\xC3\xA9.txt";
  scene.make_file(restored, "bytes to restore\n");
  scene.make_file(listed_only, "listed");
  ASSERT_TRUE(scene.trash(restored).ok());
  ASSERT_TRUE(scene.trash(listed_only).ok());

  const std::string output = scene.scratch() + "/gio-output";
  std::map<std::string, std::string> listed;
  // The trash daemon may still be reading the trash on its first answer.
  for (int attempt = 0; attempt < 20 && listed.size() < 2; ++attempt) {
    listed = gio_trash_listing(output);
  }
  ASSERT_EQ(listed.count(scene.path(restored)), 1u) << read_file(output).value_or("");
  ASSERT_EQ(listed.count(as_gio_prints(scene.path(listed_only))), 1u) << read_file(output).value_or("");
  EXPECT_EQ(listed[as_gio_prints(scene.path(listed_only))], "trash:///r%C3%A9sum%C3%A9.txt");

  ASSERT_EQ(run_gio({"trash", "--restore", listed[scene.path(restored)]}, output), 0);
  EXPECT_EQ(read_file(scene.path(restored)), "bytes to restore\n");
  EXPECT_EQ(names_in(scene.home_trash() + "/files"), std::vector<std::string>{listed_only});
  EXPECT_EQ(names_in(scene.home_trash() + "/info"),
            std::vector<std::string>{listed_only + ".trashinfo"});
}

// --- Files on another file system: the trash at its top folder -----------------

// How the top folder is prepared before the file is trashed.
struct TopSetup {
  const char* label;
  std::function<void(const TrashScene&)> arrange;
  enum class Expect { own, shared, refused } expect;
};

void make_folder(const std::string& path, mode_t mode) {
  ::mkdir(path.c_str(), mode);
  ::chmod(path.c_str(), mode);
}

TEST(TrashEntryOnOtherMountTest, UsesTheTrashAtTheTopFolderOfTheFilesOwnFileSystem) {
  const TopSetup setups[] = {
      {"no trash yet", [](const TrashScene&) {}, TopSetup::Expect::own},
      {"a sticky .Trash", [](const TrashScene& s) { make_folder(s.top() + "/.Trash", 01777); },
       TopSetup::Expect::shared},
      {"a sticky .Trash with this user's folder",
       [](const TrashScene& s) {
         make_folder(s.top() + "/.Trash", 01777);
         make_folder(s.shared_top_trash(), 0700);
       },
       TopSetup::Expect::shared},
      {".Trash not sticky", [](const TrashScene& s) { make_folder(s.top() + "/.Trash", 0777); },
       TopSetup::Expect::own},
      {".Trash a link to a sticky folder",
       [](const TrashScene& s) {
         make_folder(s.top() + "/elsewhere", 01777);
         ::symlink("elsewhere", (s.top() + "/.Trash").c_str());
       },
       TopSetup::Expect::own},
      {".Trash a file", [](const TrashScene& s) { write_file(s.top() + "/.Trash", ""); },
       TopSetup::Expect::own},
      {"this user's folder in .Trash owned by another user",
       [](const TrashScene& s) {
         make_folder(s.top() + "/.Trash", 01777);
         make_folder(s.shared_top_trash(), 0700);
         ::chown(s.shared_top_trash().c_str(), 4242, 4242);
       },
       TopSetup::Expect::own},
      {"this user's folder in .Trash a link",
       [](const TrashScene& s) {
         make_folder(s.top() + "/.Trash", 01777);
         make_folder(s.top() + "/elsewhere", 0700);
         ::symlink("../elsewhere", s.shared_top_trash().c_str());
       },
       TopSetup::Expect::own},
      {".Trash-uid already there", [](const TrashScene& s) { make_folder(s.own_top_trash(), 0700); },
       TopSetup::Expect::own},
      {".Trash-uid a link",
       [](const TrashScene& s) {
         make_folder(s.top() + "/elsewhere", 0700);
         ::symlink("elsewhere", s.own_top_trash().c_str());
       },
       TopSetup::Expect::refused},
      {".Trash-uid owned by another user",
       [](const TrashScene& s) {
         make_folder(s.own_top_trash(), 0700);
         ::chown(s.own_top_trash().c_str(), 4242, 4242);
       },
       TopSetup::Expect::refused},
      {".Trash-uid a file", [](const TrashScene& s) { write_file(s.own_top_trash(), ""); },
       TopSetup::Expect::refused},
      {"files/ of this user's folder in .Trash owned by another user",
       [](const TrashScene& s) {
         make_folder(s.top() + "/.Trash", 01777);
         make_folder(s.shared_top_trash(), 0700);
         make_folder(s.shared_top_trash() + "/files", 0700);
         ::chown((s.shared_top_trash() + "/files").c_str(), kAnotherUser, kAnotherUser);
       },
       TopSetup::Expect::own},
      {"info/ of this user's folder in .Trash owned by another user",
       [](const TrashScene& s) {
         make_folder(s.top() + "/.Trash", 01777);
         make_folder(s.shared_top_trash(), 0700);
         make_folder(s.shared_top_trash() + "/info", 0700);
         ::chown((s.shared_top_trash() + "/info").c_str(), kAnotherUser, kAnotherUser);
       },
       TopSetup::Expect::own},
      {"files/ of .Trash-uid owned by another user",
       [](const TrashScene& s) {
         make_folder(s.own_top_trash(), 0700);
         make_folder(s.own_top_trash() + "/files", 0700);
         ::chown((s.own_top_trash() + "/files").c_str(), kAnotherUser, kAnotherUser);
       },
       TopSetup::Expect::refused},
      {"info/ of .Trash-uid owned by another user",
       [](const TrashScene& s) {
         make_folder(s.own_top_trash(), 0700);
         make_folder(s.own_top_trash() + "/info", 0700);
         ::chown((s.own_top_trash() + "/info").c_str(), kAnotherUser, kAnotherUser);
       },
       TopSetup::Expect::refused},
  };
  for (const TopSetup& setup : setups) {
    SCOPED_TRACE(setup.label);
    TrashScene scene(Where::other_mount);
    if (!scene.skip_reason().empty()) GTEST_SKIP() << scene.skip_reason();
    ASSERT_TRUE(scene.ok());
    ASSERT_NE(device_of(scene.top()), device_of(scene.scratch()));
    setup.arrange(scene);
    const std::string name = "notes 1.txt";
    scene.make_file(name, "on tmpfs");
    Status trashed = scene.trash(name);

    if (setup.expect == TopSetup::Expect::refused) {
      ASSERT_FALSE(trashed.ok());
      EXPECT_EQ(read_file(scene.path(name)), "on tmpfs");
      EXPECT_TRUE(scene.trashed().empty());
      EXPECT_TRUE(scene.stray_information().empty());
      EXPECT_TRUE(names_in(scene.top() + "/elsewhere").empty());
      continue;
    }
    ASSERT_TRUE(trashed.ok()) << trashed.error().full_text();
    const std::string trash =
        setup.expect == TopSetup::Expect::shared ? scene.shared_top_trash() : scene.own_top_trash();
    EXPECT_FALSE(entry_exists(scene.path(name)));
    EXPECT_EQ(read_file(trash + "/files/" + name), "on tmpfs");
    const std::optional<std::string> info = read_file(trash + "/info/" + name + ".trashinfo");
    ASSERT_TRUE(info.has_value());
    // Relative to the top folder, whose name is not in it.
    EXPECT_EQ(*info, info_text("src/notes%201.txt", deletion_date(*info)));
    EXPECT_EQ(mode_of(trash + "/files"), 0700u);
    EXPECT_EQ(mode_of(trash + "/info"), 0700u);
    // Only the one trash folder took anything; the home trash was not made.
    EXPECT_EQ(scene.trashed().size(), 1u);
    EXPECT_TRUE(scene.stray_information().empty());
    EXPECT_FALSE(entry_exists(scene.home_trash()));
    EXPECT_TRUE(names_in(scene.top() + "/elsewhere").empty());
  }
}

TEST(TrashEntryOnOtherMountTest, NeverUsesATrashFolderOnAnotherFileSystem) {
  struct Case {
    const char* label;
    Where where;
    // Where another file system is mounted once the scene stands.
    std::function<std::string(const TrashScene&)> covered;
    std::string message;  // the start of the error's full text
  };
  const Case cases[] = {
      {"the home trash folder is another file system's top", Where::home,
       [](const TrashScene& s) {
         std::filesystem::create_directories(s.home_trash());
         return s.home_trash();
       },
       "Cannot move the file into the trash folder "},
      {"the top folder is covered by another file system", Where::other_mount,
       [](const TrashScene& s) { return s.top(); },
       "Cannot find the top folder of the file's file system: "},
  };
  if (!private_mount_namespace()) GTEST_SKIP() << "cannot mount a private tmpfs here (needs root)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TrashScene scene(c.where);
    ASSERT_TRUE(scene.ok());
    const Identity approved = scene.make_file("a.txt", "stays");
    const std::string covered = c.covered(scene);
    PrivateMount cover(covered);
    ASSERT_TRUE(cover.ok());
    // The file's path may now lead under the cover: it is reached through
    // the folder's descriptor only.
    Status trashed = trash_entry(scene.folder_fd(), "a.txt", scene.path("a.txt"), approved);
    ASSERT_FALSE(trashed.ok());
    EXPECT_EQ(trashed.error().full_text().rfind(c.message, 0), 0u) << trashed.error().full_text();
    struct stat st {};
    ASSERT_EQ(::fstatat(scene.folder_fd(), "a.txt", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(st.st_ino, approved.inode);
    // Nothing was copied there, and no information file stayed behind.
    for (const std::string& name : names_in(covered)) {
      EXPECT_TRUE(names_in(covered + "/" + name + "/files").empty()) << name;
      EXPECT_TRUE(names_in(covered + "/" + name + "/info").empty()) << name;
    }
    if (c.where == Where::other_mount) {
      EXPECT_TRUE(names_in(covered).empty());
    }
  }
}

TEST(TrashEntryOnOtherMountTest, RefusalsSayWhy) {
  TrashScene scene(Where::other_mount);
  if (!scene.skip_reason().empty()) GTEST_SKIP() << scene.skip_reason();
  ASSERT_TRUE(scene.ok());
  scene.make_file("a.txt", "a");
  make_folder(scene.own_top_trash(), 0700);
  ASSERT_EQ(::chown(scene.own_top_trash().c_str(), 4242, 4242), 0);
  Status foreign = scene.trash("a.txt");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error().full_text(),
            "The trash folder " + scene.own_top_trash() + " belongs to another user; it was not used.");

  std::filesystem::remove_all(scene.own_top_trash());
  ASSERT_EQ(::symlink("/tmp", scene.own_top_trash().c_str()), 0);
  Status linked = scene.trash("a.txt");
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message, "Cannot use the trash folder " + scene.own_top_trash());

  ASSERT_EQ(::unlink(scene.own_top_trash().c_str()), 0);
  make_folder(scene.own_top_trash(), 0700);
  make_folder(scene.own_top_trash() + "/info", 0700);
  ASSERT_EQ(::chown((scene.own_top_trash() + "/info").c_str(), kAnotherUser, kAnotherUser), 0);
  Status foreign_info = scene.trash("a.txt");
  ASSERT_FALSE(foreign_info.ok());
  EXPECT_EQ(foreign_info.error().full_text(),
            "The trash folder " + scene.own_top_trash() + "/info belongs to another user; it was not used.");
  EXPECT_TRUE(names_in(scene.own_top_trash() + "/files").empty());
  EXPECT_TRUE(names_in(scene.own_top_trash() + "/info").empty());
  EXPECT_EQ(read_file(scene.path("a.txt")), "a");
}

}  // namespace
}  // namespace tf
