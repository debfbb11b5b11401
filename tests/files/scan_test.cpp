// File fingerprints and folder scans on real folders: what a fingerprint
// holds, what inspection refuses, how scans filter, order and limit.
#include "files/scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_stat.h"
#include "support/call_hooks.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using tf::testing::read_file;
using tf::testing::TempFolder;
using tf::testing::write_file;

// AT_SYMLINK_NOFOLLOW sets the time of a link itself rather than its target; UTIME_OMIT keeps the
// access time.
void set_mtime(const std::string& path, std::int64_t seconds, long nanos) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }

// Keeps the scan's order, so comparing these lists also checks how the scan sorts.
std::vector<std::string> paths_of(const std::vector<ScannedFile>& files) {
  std::vector<std::string> paths;
  for (const ScannedFile& file : files) paths.push_back(file.path);
  return paths;
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  // On a scan error, records a failure and returns an empty list, so the caller's list comparison
  // fails instead of reading a bad result.
  std::vector<std::string> scanned(bool recursive) {
    Result<std::vector<ScannedFile>> files = scan_folder(folder_.path(), recursive);
    EXPECT_TRUE(files.ok()) << (files.ok() ? "" : files.error().full_text());
    return files.ok() ? paths_of(*files) : std::vector<std::string>{};
  }

  // Expects the scan to fail and returns its full text; returns an empty string if the scan
  // unexpectedly succeeded.
  std::string scan_error(bool recursive) {
    Result<std::vector<ScannedFile>> files = scan_folder(folder_.path(), recursive);
    EXPECT_FALSE(files.ok());
    return files.ok() ? std::string() : files.error().full_text();
  }

  TempFolder folder_;
};

// --- inspect_source ----------------------------------------------------------------

TEST_F(ScanTest, FingerprintHoldsLengthNanosecondTimeAndIdentity) {
  std::string path = folder_ / "a.txt";
  write_file(path, "hello");
  set_mtime(path, 1'700'000'000, 123'456'789);
  Result<Fingerprint> fingerprint = inspect_source(path);
  ASSERT_TRUE(fingerprint.ok()) << fingerprint.error().full_text();

  struct stat st {};
  struct statfs fs {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_EQ(::statfs(path.c_str(), &fs), 0);
  // The identity mixes both words of the statfs file system id with the stat device number, then
  // adds the inode; the expected text rebuilds it the same way.
  std::uint64_t filesystem = combine_filesystem_id(fs.f_fsid.__val[0], fs.f_fsid.__val[1], st.st_dev);
  EXPECT_EQ(*fingerprint, (Fingerprint{5, 1'700'000'000, 123'456'789,
                                       "Unix { filesystem_id: " + std::to_string(filesystem) +
                                           ", inode: " + std::to_string(st.st_ino) + " }"}));
  // With nothing touched in between, a second inspection gives an equal fingerprint, so
  // fingerprints are stable across reads.
  EXPECT_EQ(inspect_source(path).value(), *fingerprint);  // an untouched file reads the same
}

TEST_F(ScanTest, TimesBeforeTheEpochKeepNonNegativeNanoseconds) {
  std::string path = folder_ / "old.txt";
  write_file(path, "x");
  // Half a second before the epoch is stored as -1 seconds plus 500000000 nanoseconds, not as 0
  // seconds minus half a second.
  set_mtime(path, -1, 500'000'000);  // 1969-12-31T23:59:59.5Z
  Result<Fingerprint> fingerprint = inspect_source(path);
  ASSERT_TRUE(fingerprint.ok());
  EXPECT_EQ(fingerprint->modified_seconds, -1);
  EXPECT_EQ(fingerprint->modified_nanos, 500'000'000u);
}

// Renaming within the folder keeps the inode, so the whole fingerprint is unchanged. A copy keeps
// the length and the nanosecond time, as the asserts show, but gets a new file_id, which is how
// identity tells the two apart.
TEST_F(ScanTest, RenameKeepsIdentityAndCopyDoesNot) {
  write_file(folder_ / "a.txt", "alpha");
  Result<Fingerprint> before = inspect_source(folder_ / "a.txt");
  ASSERT_TRUE(before.ok());
  Result<FolderEntry> entry = open_source_entry(folder_ / "a.txt");
  ASSERT_TRUE(entry.ok());
  // Later calls work on names relative to this folder descriptor, not on full paths.
  const int folder = entry->folder.get();
  Result<FileStat> approved = stat_entry_at(folder, "a.txt");
  ASSERT_TRUE(approved.ok());
  ASSERT_TRUE(move_no_replace(folder, "a.txt", folder, "b.txt", approved_file_of(*approved),
                              AsideNames{".aside-source", ".aside-destination", {}})
                  .ok());
  EXPECT_EQ(inspect_source(folder_ / "b.txt").value(), *before);

  Result<SourceFile> source = open_source_file(folder, "b.txt", folder_ / "b.txt");
  ASSERT_TRUE(source.ok());
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(copy_to_new_file(*source, folder, "c.txt", cancel, {}).ok());
  Result<Fingerprint> copy = inspect_source(folder_ / "c.txt");
  ASSERT_TRUE(copy.ok());
  EXPECT_EQ(copy->length, before->length);
  EXPECT_EQ(copy->modified_seconds, before->modified_seconds);
  EXPECT_EQ(copy->modified_nanos, before->modified_nanos);
  EXPECT_NE(copy->file_id, before->file_id);
}

// A link, a FIFO and a directory are refused as not regular files. A path through the linked "via"
// is refused as link traversal, and so is "real/../a.txt", although "real" is a real directory. A
// missing file gives the OS error text.
TEST_F(ScanTest, InspectionRefusesWhatIsNotAPlainFileReachedWithoutLinks) {
  write_file(folder_ / "a.txt", "alpha");
  make_dir(folder_ / "real");
  write_file(folder_ / "real/inner.txt", "inner");
  ASSERT_EQ(::symlink("a.txt", (folder_ / "link").c_str()), 0);
  ASSERT_EQ(::symlink("real", (folder_ / "via").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {folder_ / "link", "Only regular files can be processed: " + (folder_ / "link")},
      {folder_ / "fifo", "Only regular files can be processed: " + (folder_ / "fifo")},
      {folder_ / "real", "Only regular files can be processed: " + (folder_ / "real")},
      {folder_ / "via/inner.txt",
       "A source path traverses a symbolic link: " + (folder_ / "via/inner.txt")},
      {folder_ / "real/../a.txt", "A source path traverses a symbolic link: " + (folder_ / "real/../a.txt")},
      {folder_ / "missing.txt",
       "Cannot inspect " + (folder_ / "missing.txt") + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<Fingerprint> fingerprint = inspect_source(c.path);
    ASSERT_FALSE(fingerprint.ok());
    EXPECT_EQ(fingerprint.error().full_text(), c.error);
  }
}

// A file bind-mounted from another file system into a scanned folder has
// another st_dev than its folder: its identity names its own file system.
TEST_F(ScanTest, AFileFromAnotherFileSystemKeepsItsOwnFileSystemId) {
  // A second temporary folder under /dev/shm; the test skips itself further down if this turns out
  // to share the scanned folder's device.
  TempFolder other("/dev/shm");
  ASSERT_TRUE(other.ok());
  write_file(other / "outside.txt", "outside");
  const std::string mounted = folder_ / "mounted.txt";
  write_file(mounted, "");
  write_file(folder_ / "plain.txt", "plain");
  // The guard detaches the bind mount when the test leaves by any path, including an ASSERT
  // failure, but only once the mount has succeeded.
  struct Unmount {
    std::string path;
    bool mounted = false;
    ~Unmount() {
      if (mounted) ::umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{mounted};
  // A bind mount needs privileges that test hosts may lack, so a refused mount skips the test
  // instead of failing it.
  if (::mount((other / "outside.txt").c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
  }
  unmount.mounted = true;
  struct stat st {};
  struct statfs fs {};
  ASSERT_EQ(::stat(mounted.c_str(), &st), 0);
  ASSERT_EQ(::statfs(mounted.c_str(), &fs), 0);
  struct stat folder {};
  ASSERT_EQ(::stat(folder_.path().c_str(), &folder), 0);
  if (st.st_dev == folder.st_dev) GTEST_SKIP() << "/dev/shm is on the scanned folder's file system";
  const std::string own_id = "Unix { filesystem_id: " +
                             std::to_string(combine_filesystem_id(fs.f_fsid.__val[0], fs.f_fsid.__val[1], st.st_dev)) +
                             ", inode: " + std::to_string(st.st_ino) + " }";

  Result<std::vector<ScannedFile>> files = scan_folder(folder_.path(), false);
  ASSERT_TRUE(files.ok()) << files.error().full_text();
  // "mounted.txt" sorts before "plain.txt", so index 0 is the bind-mounted file and index 1 is the
  // plain file.
  ASSERT_EQ(paths_of(*files), (std::vector<std::string>{mounted, folder_ / "plain.txt"}));
  EXPECT_EQ((*files)[0].fingerprint.file_id, own_id);
  EXPECT_EQ(inspect_source(mounted).value().file_id, own_id);
  // Compares only the first 40 characters, which begin with the file system id, so the plain
  // file's id must differ there from the mounted one's.
  EXPECT_NE((*files)[1].fingerprint.file_id.substr(0, 40), own_id.substr(0, 40));
  EXPECT_EQ((*files)[1].fingerprint, inspect_source(folder_ / "plain.txt").value());
}

// The byte 0xFF cannot be shown as UTF-8, so the message carries the three-byte replacement
// sequence in its place. Only .message is compared, without the OS detail.
TEST_F(ScanTest, InvalidBytesInMessagesBecomeReplacementCharacters) {
  Result<Fingerprint> fingerprint = inspect_source(folder_ / "bad\xff.txt");
  ASSERT_FALSE(fingerprint.ok());
  EXPECT_EQ(fingerprint.error().message, "Cannot inspect " + (folder_ / "bad\xEF\xBF\xBD.txt"));
}

// --- verify_source_unchanged and fingerprints_match ------------------------------

TEST_F(ScanTest, AnyChangeToTheSourceIsRefused) {
  std::string path = folder_ / "a.txt";
  write_file(path, "alpha");
  set_mtime(path, 1'700'000'000, 5);
  Result<Fingerprint> approved = inspect_source(path);
  ASSERT_TRUE(approved.ok());
  EXPECT_TRUE(verify_source_unchanged(path, *approved).ok());
  EXPECT_TRUE(fingerprints_match(inspect_source(path), *approved));

  const std::string changed =
      "Source changed since approval: " + path + ". No further action was taken.";
  // A single nanosecond of difference in modification time is refused; fingerprints_match agrees
  // with verify_source_unchanged.
  set_mtime(path, 1'700'000'000, 6);  // one nanosecond later
  Status one_nano = verify_source_unchanged(path, *approved);
  ASSERT_FALSE(one_nano.ok());
  EXPECT_EQ(one_nano.error(), make_error(changed));
  EXPECT_FALSE(fingerprints_match(inspect_source(path), *approved));

  set_mtime(path, 1'700'000'000, 5);
  write_file(path, "alpha!");
  // write_file moved the time, so it is reset to the approved value, and only the length (5 to 6
  // bytes) still differs.
  set_mtime(path, 1'700'000'000, 5);  // only the length differs
  EXPECT_EQ(verify_source_unchanged(path, *approved).error(), make_error(changed));

  ASSERT_EQ(::unlink(path.c_str()), 0);
  Status deleted = verify_source_unchanged(path, *approved);
  ASSERT_FALSE(deleted.ok());
  EXPECT_EQ(deleted.error().full_text(),
            "Cannot inspect " + path + ": No such file or directory (os error 2)");
  EXPECT_FALSE(fingerprints_match(inspect_source(path), *approved));
}

// The opened file's fingerprint must equal the approved one, identity included. A file renamed
// over the name matches in length and time but has another inode, so verify_opened_source refuses
// it.
TEST_F(ScanTest, OpenedSourceMustBeTheApprovedFile) {
  std::string path = folder_ / "a.txt";
  write_file(path, "alpha");
  Result<Fingerprint> approved = inspect_source(path);
  ASSERT_TRUE(approved.ok());
  Result<FolderEntry> entry = open_source_entry(path);
  ASSERT_TRUE(entry.ok());
  Result<SourceFile> source = open_source_file(entry->folder.get(), "a.txt", path);
  ASSERT_TRUE(source.ok());
  EXPECT_EQ(fingerprint_of(*source), *approved);
  EXPECT_TRUE(verify_opened_source(*source, path, *approved).ok());

  // Another file swapped in under the same name is refused even though
  // its length and time match.
  write_file(folder_ / "other.txt", "alpha");
  set_mtime(folder_ / "other.txt", approved->modified_seconds, approved->modified_nanos);
  ASSERT_EQ(::rename((folder_ / "other.txt").c_str(), path.c_str()), 0);
  Result<SourceFile> swapped = open_source_file(entry->folder.get(), "a.txt", path);
  ASSERT_TRUE(swapped.ok());
  EXPECT_EQ(verify_opened_source(*swapped, path, *approved).error().message,
            "Source changed since approval: " + path + ". No further action was taken.");
}

// A file about to be acted on is probed for writers through a read-only
// descriptor of exactly the expected version. What cannot be told (the
// file cannot be opened for reading, no lease is offered, the probe fails,
// the file is gone) leaves the decision to the settle time and the
// action's own checks.
TEST_F(ScanTest, WritersAreProbedOnTheExpectedFileOnly) {
  // With no other open descriptor the file reads as quiet; one open write-only descriptor is
  // enough for the lease probe to report being_written.
  std::string path = folder_ / "a.bin";
  write_file(path, "alpha");
  Result<Fingerprint> expected = inspect_source(path);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(check_writers(path, *expected), WriterCheck::quiet);

  const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(check_writers(path, *expected), WriterCheck::being_written);
  struct Case {
    const char* name;
    testing::Call call;
    int error;
  };
  const Case cannot_tell[] = {
      {"not readable", testing::Call::openat, EACCES},
      {"no leases here", testing::Call::fcntl_lease, EINVAL},
      {"a file of another owner", testing::Call::fcntl_lease, EACCES},
      {"the probe fails", testing::Call::fcntl_lease, ENOMEM},
  };
  for (const Case& c : cannot_tell) {
    SCOPED_TRACE(c.name);
    testing::ScopedCallHook hook([&](const testing::CallInfo& call) {
      // openat fails only for the name "a.bin", the file opened relative to its folder, so other
      // opens go through; a lease call fails whatever its target. Each error still yields quiet.
      const bool the_file = call.call != testing::Call::openat || std::strcmp(call.path, "a.bin") == 0;
      return call.call == c.call && the_file ? c.error : 0;
    });
    EXPECT_EQ(check_writers(path, *expected), WriterCheck::quiet);
  }
  ::close(writer);

  // Another file under the name, of the same length and time: changed.
  write_file(folder_ / "other.bin", "alpha");
  set_mtime(folder_ / "other.bin", expected->modified_seconds, expected->modified_nanos);
  ASSERT_EQ(::rename((folder_ / "other.bin").c_str(), path.c_str()), 0);
  // A different file under the same name is reported as changed before any writer probe; once the
  // name is gone the result falls back to quiet.
  EXPECT_EQ(check_writers(path, *expected), WriterCheck::changed);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(check_writers(path, *expected), WriterCheck::quiet);
}

// --- scan_folder -------------------------------------------------------------------

TEST_F(ScanTest, SkipsHiddenAndTemporaryNamesLinksAndSubfolders) {
  // Hidden names and the temporary suffixes .tmp, .part, .partial, .crdownload, .download and
  // .temp are skipped in any letter case, but ".temporary" is kept. A link, a FIFO and the hidden
  // ".git" folder are never listed; "sub" is entered only in a recursive scan. "A" (0x41) sorts
  // before "b" (0x62).
  for (const char* name : {"b.txt", "A.txt", ".hidden", "x.tmp", "y.PART", "z.Partial",
                           "video.mp4.crdownload", "page.Download", "t.TEMP", "notes.temporary"}) {
    write_file(folder_ / name, "x");
  }
  make_dir(folder_ / ".git");
  write_file(folder_ / ".git/config", "x");
  make_dir(folder_ / "sub");
  write_file(folder_ / "sub/inner.txt", "x");
  ASSERT_EQ(::symlink("b.txt", (folder_ / "link.txt").c_str()), 0);
  ASSERT_EQ(::symlink("sub", (folder_ / "linked-dir").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder_ / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(scanned(false),
            (std::vector<std::string>{folder_ / "A.txt", folder_ / "b.txt", folder_ / "notes.temporary"}));
  // The Folder overload with a trailing "/" lists the same paths, built from the canonical root.
  Result<std::vector<ScannedFile>> flat = scan_folder(Folder{"id", "Inbox", folder_.path() + "/", false});
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(paths_of(*flat), scanned(false));  // the canonical root, without the trailing "/"
  EXPECT_EQ(scanned(true),
            (std::vector<std::string>{folder_ / "A.txt", folder_ / "b.txt",
                                      folder_ / "notes.temporary", folder_ / "sub/inner.txt"}));
}

// The program's own profile folder is left alone wherever it lies: nothing
// in or below it is listed, also when it is the scanned folder itself.
TEST_F(ScanTest, FoldersLeftAloneAreNeitherListedNorEntered) {
  // A folder is matched to be left alone by device and inode, not by path. When it is the scan
  // root itself, nothing at all is listed.
  for (const char* dir : {"profile", "profile/inner", "sub"}) make_dir(folder_ / dir);
  for (const char* file : {"a.txt", "sub/b.txt", "profile/tidyframe.sqlite3", "profile/inner/c.txt"}) {
    write_file(folder_ / file, "x");
  }
  struct stat profile {};
  ASSERT_EQ(::stat((folder_ / "profile").c_str(), &profile), 0);
  const LeftAloneFolders left_alone = {EntryIdentity{profile.st_dev, profile.st_ino}};

  struct Case {
    std::string root;
    bool recursive;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {folder_.path(), true, {folder_ / "a.txt", folder_ / "sub/b.txt"}},
      {folder_.path(), false, {folder_ / "a.txt"}},
      {folder_ / "profile", true, {}},
      {folder_ / "profile", false, {}},
  };
  for (const Case& c : cases) {
    Result<std::vector<ScannedFile>> files = scan_folder(c.root, c.recursive, left_alone);
    ASSERT_TRUE(files.ok()) << files.error().full_text();
    EXPECT_EQ(paths_of(*files), c.listed) << c.root << " recursive " << c.recursive;
  }
  // Without it, the same folders are listed in full.
  EXPECT_EQ(scanned(true).size(), 4u);
}

TEST_F(ScanTest, SortsComponentByComponentInByteOrder) {
  for (const char* dir : {"Sub", "a", "a/b"}) make_dir(folder_ / dir);
  for (const char* file : {"a.txt", "Sub/x.txt", "Sub.txt", "a/b/c.txt", "a/z.txt", "a/B.txt",
                           "\xC3\xA9.txt", "z.txt", "a-b.txt", "a b.txt", "a!"}) {
    write_file(folder_ / file, "x");
  }
  Result<std::vector<ScannedFile>> files = scan_folder(folder_.path(), true);
  ASSERT_TRUE(files.ok()) << files.error().full_text();
  // Worked order: "Sub" (0x53) comes before "a". The directory "a" is a prefix of "a b.txt", so
  // its contents come first. Then space 0x20, "!" 0x21, "-" 0x2D and "." 0x2E decide among "a
  // b.txt", "a!", "a-b.txt" and "a.txt". The name whose first byte is 0xC3 comes after "z".
  EXPECT_EQ(paths_of(*files),
            (std::vector<std::string>{folder_ / "Sub/x.txt", folder_ / "Sub.txt", folder_ / "a/B.txt",
                                      folder_ / "a/b/c.txt", folder_ / "a/z.txt", folder_ / "a b.txt",
                                      folder_ / "a!", folder_ / "a-b.txt", folder_ / "a.txt",
                                      folder_ / "z.txt", folder_ / "\xC3\xA9.txt"}));
  // Each fingerprint taken during the scan equals a fresh inspection of the same path.
  for (const ScannedFile& file : *files) {
    EXPECT_EQ(inspect_source(file.path).value(), file.fingerprint);
  }
}

// Paths are compared one component at a time. A whole-string compare would put "/r/a-b" first,
// since "-" (0x2D) is below "/" (0x2F). Component by component, "a" is a prefix of "a-b", so
// "/r/a/b" comes first.
TEST(PathOrderTest, ComparesComponentsByBytes) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"/r/Sub/x.txt", "/r/a.txt", true},    // "S" sorts before "a"
      {"/r/Sub/x.txt", "/r/Sub.txt", true},  // a component, not the whole text, decides
      {"/r/a", "/r/a/b", true},              // a prefix comes first
      {"/r/a/b", "/r/a", false},
      {"/r/a", "/r/a", false},
      {"/r/z", "/r/\xC3\xA9", true},         // bytes, not code points or locale
      // Bytes below "/" in a name: the shorter component still comes first.
      {"/r/a/b", "/r/a-b", true},
      {"/r/a-b", "/r/a/b", false},
      {"/r/a/b", "/r/a b", true},
      {"/r/a.txt", "/r/a/b", false},
      {"/r/a!", "/r/a", false},
      {"/r/a", "/r/a!", true},
      {"/r/ab/c", "/r/a/c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(path_components_less(c.a, c.b), c.less);
  }
}

TEST_F(ScanTest, NestingBeyondTheSafetyLimitFailsTheScan) {
  // Directories at depths 1..63 are entered; one at depth 64 stops the scan,
  // a hidden one there is skipped, and files at depth 64 are still listed.
  std::string dir = folder_.path();
  // Builds nested folders "d" at depths 1 to 63 below the root, so the folder that holds them sits
  // at the last allowed depth.
  for (int depth = 1; depth <= 63; ++depth) {
    dir += "/d";
    make_dir(dir);
  }
  write_file(dir + "/deep.txt", "x");  // depth 64
  make_dir(dir + "/.hidden");          // depth 64, skipped
  Result<std::vector<ScannedFile>> files = scan_folder(folder_.path(), true);
  ASSERT_TRUE(files.ok()) << files.error().full_text();
  EXPECT_EQ(paths_of(*files), std::vector<std::string>{dir + "/deep.txt"});

  // Adding a non-hidden folder at depth 64 fails a recursive scan. A flat scan sees only the
  // folder "d" at the root and lists nothing.
  make_dir(dir + "/e");  // depth 64
  EXPECT_EQ(scan_error(true), "Folder nesting exceeds the 64-level safety limit.");
  EXPECT_TRUE(scanned(false).empty());  // a flat scan never looks that deep
}

TEST_F(ScanTest, TenThousandFilesPassAndOneMoreFails) {
  // Exactly 10000 eligible files pass; the hidden and .tmp names are not counted toward the limit,
  // and the 10001st eligible file fails the scan.
  for (int i = 0; i < 10000; ++i) write_file(folder_ / ("f" + std::to_string(i)), "");
  write_file(folder_ / ".hidden", "");  // skipped names do not count
  write_file(folder_ / "g.tmp", "");
  Result<std::vector<ScannedFile>> files = scan_folder(folder_.path(), false);
  ASSERT_TRUE(files.ok()) << files.error().full_text();
  EXPECT_EQ(files->size(), 10000u);
  write_file(folder_ / "one-more", "");
  EXPECT_EQ(scan_error(false), "Folder exceeds 10000 eligible files. Choose a narrower watched folder.");
}

TEST_F(ScanTest, FileNamesThatAreNotUnicodeStopTheScan) {
  // A folder whose name is not valid Unicode passes while it is empty, but a file inside it fails
  // a recursive scan. A flat scan never enters it.
  make_dir(folder_ / "sub\xff");  // a folder name is not checked by itself
  EXPECT_TRUE(scanned(true).empty());
  write_file(folder_ / "sub\xff/a.txt", "x");
  const std::string message = "A filename is not valid Unicode; rename it before watching this folder.";
  EXPECT_EQ(scan_error(true), message);
  EXPECT_TRUE(scanned(false).empty());
  // Unicode validity is checked before the hidden-name rule, so a dotted name that is not valid
  // Unicode still fails a flat scan.
  write_file(folder_ / ".\xfe", "x");  // not valid Unicode, so the hidden-name rule does not apply
  EXPECT_EQ(scan_error(false), message);
}

TEST_F(ScanTest, FolderThatCannotBeResolvedOrListedFails) {
  // A missing root fails as unavailable with the OS text; a regular file given as root fails as
  // not a regular directory, and only .message is compared there.
  Result<std::vector<ScannedFile>> missing = scan_folder(folder_ / "missing", false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full_text(),
            "Folder is unavailable: " + (folder_ / "missing") + ": No such file or directory (os error 2)");
  write_file(folder_ / "file", "x");
  Result<std::vector<ScannedFile>> file = scan_folder(folder_ / "file", false);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message, "Not a regular directory (links are not allowed): " + (folder_ / "file"));
}

}  // namespace
}  // namespace tf
