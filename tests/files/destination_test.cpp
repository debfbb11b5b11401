// Destination probing, the collision rule under both policies (numbered
// names, reserved names, the file's own name) and the re-check of a
// destination folder, on real folders.
#include "files/destination.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "model/path_rules.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using tf::testing::entry_exists;
using tf::testing::TempFolder;
using tf::testing::write_file;

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }
void make_link(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

std::string error_text(const Status& status) {
  return status.ok() ? std::string("(ok)") : status.error().full_text();
}

class DestinationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // choose_destination_name's result or error text, starting from a source
  // that exists in the folder.
  std::string choose(const std::string& candidate, bool keep_both,
                     const ReservedNames& reserved = {}) {
    const std::string source = dir_ / "source.bin";
    if (!entry_exists(source)) write_file(source, "s");
    Result<std::string> chosen = choose_destination_name(candidate, source, keep_both, reserved);
    return chosen.ok() ? *chosen : "error: " + chosen.error().full_text();
  }

  TempFolder dir_;
};

// --- probe_destination -----------------------------------------------------------

TEST_F(DestinationTest, ProbeSeesEveryKindOfEntryAndNothingThroughMissingFolders) {
  write_file(dir_ / "file.txt", "x");
  make_dir(dir_ / "sub");
  make_link(dir_ / "nowhere", dir_ / "dangling");
  make_link(dir_ / "sub", dir_ / "dir-link");
  struct Case {
    std::string name;
    bool exists;
  };
  const Case cases[] = {
      {"file.txt", true}, {"sub", true},          {"dangling", true},
      {"dir-link", true}, {"missing.txt", false}, {"no-folder/missing.txt", false},
  };
  for (const Case& c : cases) {
    Result<bool> probed = probe_destination(dir_ / c.name);
    ASSERT_TRUE(probed.ok()) << c.name << ": " << probed.error().full_text();
    EXPECT_EQ(*probed, c.exists) << c.name;
  }
}

TEST_F(DestinationTest, ProbeReportsOtherFailuresWithThePath) {
  write_file(dir_ / "file.txt", "x");
  const std::string path = dir_ / "file.txt/below";
  Result<bool> probed = probe_destination(path);
  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.error().full_text(),
            "Cannot inspect destination " + path + ": Not a directory (os error 20)");
}

// --- choose_destination_name -----------------------------------------------------

TEST_F(DestinationTest, FreeCandidateComesBackUnderBothPolicies) {
  for (bool keep_both : {false, true}) {
    EXPECT_EQ(choose(dir_ / "new.txt", keep_both), dir_ / "new.txt");
    // An unrelated reservation changes nothing.
    EXPECT_EQ(choose(dir_ / "new.txt", keep_both, {path_key(dir_ / "other.txt")}), dir_ / "new.txt");
  }
}

TEST_F(DestinationTest, TakenCandidateIsRefusedOrNumbered) {
  write_file(dir_ / "taken.txt", "x");
  const ReservedNames reserved = {path_key(dir_ / "claimed.txt")};
  struct Case {
    std::string name;
    bool keep_both;
    std::string expected;
  };
  const std::string refused = "error: Destination already exists; nothing will be overwritten: ";
  const Case cases[] = {
      {"taken.txt", false, refused + (dir_ / "taken.txt")},
      {"taken.txt", true, dir_ / "taken (1).txt"},
      // Claimed by an earlier plan: taken although nothing is on disk.
      {"claimed.txt", false, refused + (dir_ / "claimed.txt")},
      {"claimed.txt", true, dir_ / "claimed (1).txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose(dir_ / c.name, c.keep_both, reserved), c.expected) << c.name;
  }
  EXPECT_EQ(reserved.size(), 1u);  // never added to
}

TEST_F(DestinationTest, NumberedNamesSplitAtTheLastDot) {
  struct Case {
    std::string name, expected;
  };
  const Case cases[] = {
      {"a.txt", "a (2).txt"},  // "a (1).txt" is taken too
      {"archive.tar.gz", "archive.tar (1).gz"},
      {"README", "README (1)"},
      {"report.final.pdf", "report.final (1).pdf"},
      {"two words.txt", "two words (1).txt"},
      {"a.\xFF", "a (1)"},  // an extension that is not UTF-8 counts as none
  };
  write_file(dir_ / "a (1).txt", "x");
  for (const Case& c : cases) {
    write_file(dir_ / c.name, "x");
    EXPECT_EQ(choose(dir_ / c.name, true), dir_ / c.expected) << c.name;
  }
}

TEST_F(DestinationTest, ReservedNumberedNamesAreSkipped) {
  write_file(dir_ / "a.txt", "x");
  const ReservedNames reserved = {path_key(dir_ / "a (1).txt"), path_key(dir_ / "a (2).txt")};
  EXPECT_EQ(choose(dir_ / "a.txt", true, reserved), dir_ / "a (3).txt");
}

TEST_F(DestinationTest, NamesThatCannotBeNumberedFail) {
  write_file(dir_ / "file.", "x");
  write_file(dir_ / ".profile", "x");
  write_file(dir_ / "\xFF.txt", "x");
  struct Case {
    std::string candidate, error;
  };
  const Case cases[] = {
      // The first numbered name breaks the name rule: no further search.
      {dir_ / "file.", "The rename result is not a portable, visible filename: file (1)."},
      {dir_ / ".profile", "The rename result is not a portable, visible filename: .profile (1)"},
      {dir_ / "\xFF.txt", "Invalid destination filename."},
      {"/", "Missing destination parent."},
  };
  for (const Case& c : cases) EXPECT_EQ(choose(c.candidate, true), "error: " + c.error) << c.candidate;
  EXPECT_FALSE(entry_exists(dir_ / "file (2)."));
}

TEST_F(DestinationTest, NineThousandNineHundredNinetyNineTakenNamesExhaustTheSearch) {
  write_file(dir_ / "a.txt", "x");
  ReservedNames reserved;
  for (int n = 1; n <= kMaxCollisionNumber; ++n) {
    const std::string numbered = dir_ / ("a (" + std::to_string(n) + ").txt");
    if (n % 2 == 0) {
      reserved.insert(path_key(numbered));  // claimed by earlier plans
    } else {
      write_file(numbered, "");  // on disk
    }
  }
  EXPECT_EQ(choose(dir_ / "a.txt", true, reserved),
            "error: Too many filename collisions; choose another destination.");
  // The last number is still tried: freeing it makes it the answer.
  reserved.erase(path_key(dir_ / "a (9998).txt"));
  EXPECT_EQ(choose(dir_ / "a.txt", true, reserved), dir_ / "a (9998).txt");
}

TEST_F(DestinationTest, TheSourceItselfIsNotACollision) {
  const std::string source = dir_ / "Report.PDF";
  write_file(source, "x");
  for (bool keep_both : {false, true}) {
    // The same file written with a different key form (doubled slash).
    const std::string same = dir_.path() + "//Report.PDF";
    Result<std::string> chosen = choose_destination_name(same, source, keep_both, {});
    ASSERT_TRUE(chosen.ok()) << chosen.error().full_text();
    EXPECT_EQ(*chosen, same);
    // Also when an earlier step of the plan reserved it.
    chosen = choose_destination_name(same, source, keep_both, {path_key(source)});
    ASSERT_TRUE(chosen.ok()) << chosen.error().full_text();
    EXPECT_EQ(*chosen, same);
    // A case-only rename: Linux names differ by case, so the name is free.
    chosen = choose_destination_name(dir_ / "report.pdf", source, keep_both, {});
    ASSERT_TRUE(chosen.ok()) << chosen.error().full_text();
    EXPECT_EQ(*chosen, dir_ / "report.pdf");
  }
  // Another name for the same inode is another entry: it is taken.
  ASSERT_EQ(::link(source.c_str(), (dir_ / "hard.PDF").c_str()), 0);
  Result<std::string> chosen = choose_destination_name(dir_ / "hard.PDF", source, false, {});
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().full_text(),
            "Destination already exists; nothing will be overwritten: " + (dir_ / "hard.PDF"));
}

TEST_F(DestinationTest, SameKeyButUnreadableSourceFailsWithInspectionError) {
  // Reserved, not on disk, and with the source's key: the identity check
  // cannot read the candidate.
  const std::string source = dir_ / "gone.txt";
  Result<std::string> chosen = choose_destination_name(source, source, true, {path_key(source)});
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().full_text(),
            "Cannot inspect " + source + ": No such file or directory (os error 2)");
}

TEST_F(DestinationTest, ADanglingLinkTakesItsName) {
  make_link(dir_ / "nowhere", dir_ / "link.txt");
  EXPECT_EQ(choose(dir_ / "link.txt", false),
            "error: Destination already exists; nothing will be overwritten: " + (dir_ / "link.txt"));
  EXPECT_EQ(choose(dir_ / "link.txt", true), dir_ / "link (1).txt");
}

// --- check_destination_dir -------------------------------------------------------

TEST_F(DestinationTest, DestinationFolderChecks) {
  make_dir(dir_ / "out");
  make_dir(dir_ / "real");
  make_dir(dir_ / "real/inner");
  make_dir(dir_ / "above");
  make_dir(dir_ / "above/inner");
  make_dir(dir_ / "elsewhere");
  make_dir(dir_ / "elsewhere/inner");
  // Planned under canonical paths, then swapped after planning:
  const std::string junction = dir_ / "junction";   // the folder itself became a link
  const std::string swapped = dir_ / "above";       // a folder above it became a link
  make_link(dir_ / "real", junction);
  ASSERT_EQ(::rename(swapped.c_str(), (dir_ / "above-old").c_str()), 0);
  make_link(dir_ / "elsewhere", swapped);

  EXPECT_EQ(error_text(check_destination_dir(dir_ / "out/a.txt")), "(ok)");
  EXPECT_EQ(error_text(check_destination_dir(dir_.path() + "//out//a.txt")), "(ok)");
  struct Case {
    std::string destination, error;
  };
  const Case cases[] = {
      {"/", "Missing destination directory."},
      {"", "Missing destination directory."},
      {dir_ / "\xFF/a.txt", "Invalid destination path."},
      {dir_ / "gone/a.txt",
       "Folder is unavailable: " + (dir_ / "gone") + ": No such file or directory (os error 2)"},
      {junction + "/a.txt", "Not a regular directory (links are not allowed): " + junction},
      {swapped + "/inner/a.txt", "The destination directory changed to a symbolic link."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(check_destination_dir(c.destination)), c.error) << c.destination;
  }
}

}  // namespace
}  // namespace tf
