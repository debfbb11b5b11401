// Path keys, containment, the folder path rules on real folders (links,
// non-directories, missing paths, names that are not UTF-8) and the
// portable file-name rule.
#include "model/path_rules.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "model/text.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using tf::testing::TempFolder;

// Holds the replacement character, so expected keys and messages can show where a byte that is not
// UTF-8, such as \xFF, appears after lossy conversion: "/in/\xFF" "b" is expected as "/in/" +
// kFFFD + "b".
const std::string kFFFD(kReplacementCharacter);

// path_key drops trailing slashes and merges runs of slashes, but keeps ".", "..", backslashes and
// case as they are. The root, a run of slashes and the empty string all give the empty key.
TEST(PathKey, CollapsesSlashesAndKeepsEverythingElse) {
  struct Case {
    std::string path, key;
  };
  const Case cases[] = {
      {"/home/Ann/Downloads/", "/home/Ann/Downloads"},
      {"/", ""},
      {"///", ""},
      {"", ""},
      {"//data///in//", "/data/in"},
      {"/Data\\Sub", "/Data\\Sub"},  // "\" is an ordinary character
      {"/a/./b/../c", "/a/./b/../c"},
      {"relative//x/", "relative/x"},
      {"/in/\xFF" "b", "/in/" + kFFFD + "b"},
  };
  // The input path is streamed after each failure, so the failing row of the table can be found.
  for (const Case& c : cases) EXPECT_EQ(path_key(c.path), c.key) << c.path;
  // Linux file systems are case-sensitive: case never merges two paths.
  EXPECT_NE(path_key("/Data"), path_key("/data"));
  // The same holds beyond ASCII: the upper- and lower-case encodings of one letter give different
  // keys, so no Unicode case folding happens either.
  EXPECT_NE(path_key("/\xC3\x84"), path_key("/\xC3\xA4"));
}

// Containment compares keys, so extra or trailing slashes make no difference. Matching works on
// whole components, so "/database" is not inside "/data". is_inside counts an equal path as
// inside, and "/" contains everything because its key is empty.
TEST(PathKey, ContainmentTests) {
  struct Case {
    std::string inner, outer;
    // inside is expected from is_inside and from same_or_inside with the flag set.
    // same_or_inside_flat is expected with the flag cleared, which the rows show accepts only the
    // same folder and no deeper one.
    bool inside, same_or_inside_flat;
  };
  const Case cases[] = {
      {"/data/sub", "/data/", true, false},
      {"/data//sub/", "/data", true, false},
      {"/data/sub/deeper", "/data", true, false},
      {"/database", "/data", false, false},
      {"/data", "/data", true, true},
      {"/data/", "//data", true, true},
      {"/data", "/data/sub", false, false},
      {"/Data/sub", "/data", false, false},
      {"/DATA", "/data", false, false},
      {"/x", "/", true, false},
  };
  for (const Case& c : cases) {
    // Tags every failure in the three checks below with the pair under test.
    SCOPED_TRACE(c.inner + " in " + c.outer);
    EXPECT_EQ(is_inside(c.inner, c.outer), c.inside);
    EXPECT_EQ(same_or_inside(c.inner, c.outer, true), c.inside);
    EXPECT_EQ(same_or_inside(c.inner, c.outer, false), c.same_or_inside_flat);
  }
}

// Gives the full error text, or "" on success, so table rows can write "" for an accepted path.
std::string message_of(const Result<std::string>& result) {
  return result ? "" : result.error().full_text();
}

// check_folder_path applies text-only rules: 1 to 4,096 bytes with a NUL byte reported as a length
// failure, absolute with no "." or ".." component ("~/dir" counts as relative), and not a root.
// Names such as "..b", ".c", "d." and backslashes pass.
TEST(CheckFolderPath, LexicalRules) {
  const std::string length = "Folder paths must contain between 1 and 4,096 bytes.";
  const std::string choose = "Choose an absolute folder path without '.' or '..': ";
  const std::string root = "A filesystem root cannot be a watched folder or destination.";
  // One slash plus 4,095 letters is exactly 4,096 bytes, the largest length that passes; the next
  // row adds one byte and fails.
  const std::string longest = "/" + std::string(4095, 'a');
  struct Case {
    std::string path, message;
  };
  const Case cases[] = {
      {longest, ""},
      {longest + "a", length},
      {"", length},
      {std::string("/a\0b", 4), length},
      {"relative/dir", choose + "relative/dir"},
      {"~/dir", choose + "~/dir"},
      {"/a/../b", choose + "/a/../b"},
      {"/a/./b", choose + "/a/./b"},
      {"/a/..", choose + "/a/.."},
      {"/.", choose + "/."},
      {"/..//", choose + "/..//"},
      {"/", root},
      {"///", root},
      {"/a//b/", ""},
      {"/a/..b/.c/d.", ""},
      {"/a\\..\\b", ""},
      {"/in/\xFF/..", choose + "/in/" + kFFFD + "/.."},
  };
  for (const Case& c : cases) {
    const Result<std::string> result = check_folder_path(c.path);
    EXPECT_EQ(message_of(result), c.message) << c.path;
    if (result) {
      // An accepted path comes back exactly as written, doubled and trailing slashes included, as
      // with "/a//b/".
      EXPECT_EQ(*result, c.path);
    }
  }
}

// Builds one of each entry kind resolve_folder can meet: a directory real with a child sub, a
// regular file, a link to real, a link to a missing target, and a FIFO.
class ResolveFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp stops the test when the tree cannot be built, so later failures are not
    // misread as resolution faults.
    ASSERT_EQ(::mkdir((dir / "real").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "real/sub").c_str(), 0700), 0);
    std::ofstream(dir / "file.txt") << "content";
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  }

  TempFolder dir;
};

// Whether or not must_exist is set, an existing directory resolves to its canonical path, with
// trailing and doubled slashes removed.
TEST_F(ResolveFolder, ExistingDirectoryGivesItsCanonicalPath) {
  for (const std::string& written : {dir / "real", dir / "real/", dir / "real//", dir / "/real"}) {
    for (bool must_exist : {true, false}) {
      const Result<std::string> resolved = resolve_folder(written, must_exist);
      ASSERT_TRUE(resolved.ok()) << written << ": " << resolved.error().full_text();
      EXPECT_EQ(*resolved, dir / "real");
    }
  }
}

// A link in a parent component is resolved rather than refused. The result names the real target,
// so its key differs from the key of the path as written.
TEST_F(ResolveFolder, LinksInTheParentChainAreFollowedAndChangeTheKey) {
  const std::string through_link = dir / "link/sub";
  const Result<std::string> resolved = resolve_folder(through_link, true);
  ASSERT_TRUE(resolved.ok()) << resolved.error().full_text();
  EXPECT_EQ(*resolved, dir / "real/sub");
  EXPECT_NE(path_key(*resolved), path_key(through_link));
}

// When must_exist is false, a missing folder comes back untouched, trailing slash included, even
// when its parent is missing too. When it is true, the call fails with the path in the message and
// the OS error text as the only cause.
TEST_F(ResolveFolder, MissingFolders) {
  for (const std::string& missing : {dir / "absent/", dir / "absent/deeper"}) {
    const Result<std::string> written = resolve_folder(missing, false);
    ASSERT_TRUE(written.ok()) << written.error().full_text();
    EXPECT_EQ(*written, missing);  // exactly as written

    const Result<std::string> refused = resolve_folder(missing, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "Folder is unavailable: " + missing);
    EXPECT_EQ(refused.error().causes,
              std::vector<std::string>{"No such file or directory (os error 2)"});
  }
}

// Failures other than absence are reported whatever must_exist says, with the OS error as the
// cause. This covers a path that passes through a regular file and a component of 300 bytes, which
// the OS refuses as too long.
TEST_F(ResolveFolder, UnreadableEntriesFailEvenWhenTheyNeedNotExist) {
  struct Case {
    std::string path, cause;
  };
  const Case cases[] = {
      {dir / "file.txt/sub", "Not a directory (os error 20)"},
      {dir / std::string(300, 'x'), "File name too long (os error 36)"},
  };
  for (const Case& c : cases) {
    for (bool must_exist : {true, false}) {
      const Result<std::string> result = resolve_folder(c.path, must_exist);
      ASSERT_FALSE(result.ok()) << c.path;
      EXPECT_EQ(result.error().full_text(), "Folder is unavailable: " + c.path + ": " + c.cause);
    }
  }
}

// A link, a dangling link, a file or a FIFO as the last component gets one message and no cause.
// This includes forms with trailing slashes, which the system would otherwise follow through a
// link.
TEST_F(ResolveFolder, OnlyRealDirectoriesPass) {
  for (const char* name : {"link", "link/", "link//", "dangling", "dangling/", "file.txt", "file.txt/", "fifo"}) {
    for (bool must_exist : {true, false}) {
      const std::string path = dir / name;
      const Result<std::string> result = resolve_folder(path, must_exist);
      ASSERT_FALSE(result.ok()) << path;
      EXPECT_EQ(result.error().message, "Not a regular directory (links are not allowed): " + path);
      EXPECT_TRUE(result.error().causes.empty());
    }
  }
}

// The text checks run before any file-system access. A path with ".." is refused even though it
// would resolve to an existing directory, and "/" is refused even when must_exist is false.
TEST_F(ResolveFolder, LexicalRulesComeFirst) {
  EXPECT_EQ(message_of(resolve_folder(dir / "real/../real", true)),
            "Choose an absolute folder path without '.' or '..': " + (dir / "real/../real"));
  EXPECT_EQ(message_of(resolve_folder("/", false)),
            "A filesystem root cannot be a watched folder or destination.");
}

// The canonical path must also be valid UTF-8. The error names the written path, then the real
// path after lossy conversion.
TEST_F(ResolveFolder, CanonicalPathsThatAreNotUtf8AreRefused) {
  // A link with a UTF-8 name leads to a folder whose name is not UTF-8.
  const std::string odd = dir / "odd-\xFF";
  ASSERT_EQ(::mkdir(odd.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((odd + "/sub").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(odd.c_str(), (dir / "plain").c_str()), 0);

  const std::string written = dir / "plain/sub";
  const Result<std::string> result = resolve_folder(written, true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().full_text(), "Cannot resolve folder " + written +
                                            ": Its real path is not valid UTF-8: " + dir.path() +
                                            "/odd-" + kFFFD + "/sub");
}

// Messages show bad bytes as the replacement character, while a successful result keeps the
// original bytes.
TEST_F(ResolveFolder, MessagesShowPathsAsText) {
  const std::string missing = dir / "absent-\xFF";
  EXPECT_EQ(resolve_folder(missing, true).error().message,
            "Folder is unavailable: " + dir.path() + "/absent-" + kFFFD);
  // A missing folder that need not exist comes back byte for byte.
  EXPECT_EQ(*resolve_folder(missing, false), missing);
}

// Refused names include empty and hidden (leading dot) names, a trailing dot or space, control
// characters, path separators, characters reserved on Windows, device names in any case with or
// without extensions, and names that are not UTF-8. Every one gets the same message and no cause.
TEST(CheckPortableFilename, RefusesNamesWindowsOrHidingWouldBreak) {
  const char* const refused[] = {
      "",        ".env",       ".",        "..",        "report.",     "report ",  "a:b",
      "a\tb",    "a\x7F" "b",  "a\xC2\x85" "b",         "a/b",         "a\\b",     "a*b",
      "a?b",     "a\"b",       "a<b",      "a>b",       "a|b",         "con",      "CON.txt",
      "Lpt3.log", "nul.txt",   "Com1.tar.gz",           "lpt9",        "aux",      "PRN.x.y",
      "\xFF.txt",
  };
  // Each C string is copied into a std::string so the message can be compared with lossy_utf8 of
  // that name.
  for (const std::string name : refused) {
    const Status status = check_portable_filename(name);
    ASSERT_FALSE(status.ok()) << name;
    EXPECT_EQ(status.error().message,
              "The rename result is not a portable, visible filename: " + lossy_utf8(name));
    EXPECT_TRUE(status.error().causes.empty());
  }
  // 241 bytes is refused while 240 passes, as the next test shows.
  EXPECT_FALSE(check_portable_filename(std::string(241, 'a')).ok());
}

// Device names match only as whole stems, so COM10, COM0, CONSOLE and con-notes.txt pass. Inner
// dots, non-ASCII letters and a leading tilde or dollar sign are accepted too.
TEST(CheckPortableFilename, AcceptsOrdinaryNamesOfAnyScript) {
  const char* const accepted[] = {
      "report (2).pdf", "r\xC3\xA9sum\xC3\xA9.docx", "COM10", "COM0", "con-notes.txt", "CONSOLE",
      "aux-notes", "a.b.c", "\xF0\x9F\x98\x80.txt", "\xE6\x97\xA5\xE6\x9C\xAC.md", "a..b",
      "~$lock", "a",
  };
  for (const char* name : accepted) EXPECT_TRUE(check_portable_filename(name).ok()) << name;
  EXPECT_TRUE(check_portable_filename(std::string(240, 'a')).ok());
}

}  // namespace
}  // namespace tf
