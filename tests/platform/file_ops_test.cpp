// The refusing move, the copy through a temporary file, their folder
// flushes and every failure they report, on real folders, with /dev/shm
// (tmpfs) as a second file system.
#include "platform/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/open_folder.h"
#include "support/call_hooks.h"
#include "support/clone_stand_in.h"
#include "support/temp_folder.h"

namespace tf {
namespace {

using tf::testing::device_of;
using tf::testing::entry_exists;
using tf::testing::read_file;
using tf::testing::TempFolder;
using tf::testing::write_file;

std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

using tf::testing::Call;
using tf::testing::CallHook;
using tf::testing::CallInfo;
using tf::testing::ScopedCallHook;
using tf::testing::ScopedCloneStandIn;
using CallMatch = std::function<bool(const CallInfo&)>;

CallMatch is(Call call) {
  return [call](const CallInfo& info) { return info.call == call; };
}
const CallMatch kRename = is(Call::renameat2);
// The refusing rename alone: file systems without RENAME_NOREPLACE (FUSE,
// NFS, CIFS) refuse the flag, not renames.
const CallMatch kRenameNoReplace = [](const CallInfo& info) {
  return info.call == Call::renameat2 && (info.flags & RENAME_NOREPLACE) != 0;
};
const CallMatch kLink = is(Call::linkat);
const CallMatch kUnlink = is(Call::unlinkat);
const CallMatch kSetMode = is(Call::fchmod);
const CallMatch kSetTimes = is(Call::futimens);
const CallMatch kCreateTemp = tf::testing::creates_temporary_file;
const CallMatch kFlushFile = tf::testing::flushes_file;
const CallMatch kFlushFolder = tf::testing::flushes_folder;

// A hook that fails the calls `target` picks, from the `first`-th one on
// (counting from 1), with `errnum`.
CallHook fail_call(CallMatch target, int errnum, int first = 1) {
  auto seen = std::make_shared<int>(0);
  return [=](const CallInfo& call) {
    if (!target(call)) return 0;
    return ++*seen >= first ? errnum : 0;
  };
}


const CallMatch kClone = is(Call::ficlone);
const CallMatch kKernelCopy = is(Call::copy_file_range);
const CallMatch kPread = is(Call::pread);
const CallMatch kPwrite = is(Call::pwrite);
const CallMatch kSeek = is(Call::lseek);
const CallMatch kTruncate = is(Call::ftruncate);
// One chunk of a copy: by the kernel, or read into the buffer.
const CallMatch kChunk = [](const CallInfo& info) { return kKernelCopy(info) || kPread(info); };

// A way the bytes of a copy can go.
struct Way {
  const char* name;
  bool other_volume = false;  // to a folder on another file system (tmpfs)
  bool kernel_refused = false;  // copy_file_range refused, as on kernels and file systems without it
  bool clone = false;           // a clone offered (ScopedCloneStandIn)
  CallHook hook() const {
    if (kernel_refused) return fail_call(kKernelCopy, EOPNOTSUPP);
    return [](const CallInfo&) { return 0; };
  }
};

const std::vector<Way>& ways() {
  static const std::vector<Way> all = {
      {"by the kernel"},
      {"through the buffer", false, true},
      {"to another file system", true},
      {"by a clone", false, false, true},
  };
  return all;
}

// A gap of two chunks: a hole on every file system at hand (holes of a
// block or less may be filled in).
constexpr std::size_t kHoleGap = 2 * kCopyChunkBytes;

// `length` bytes, zero except for the regions of `data` (offset, length),
// which hold varied non-zero bytes.
std::string sparse_content(const std::vector<std::pair<std::size_t, std::size_t>>& data, std::size_t length) {
  std::string content(length, '\0');
  for (const auto& [offset, size] : data) {
    for (std::size_t i = offset; i < offset + size; ++i) content[i] = static_cast<char>(1 + (i * 7 + i / 251) % 250);
  }
  return content;
}

// Writes `content` with holes where it holds whole blocks of zeros.
void write_sparse_file(const std::string& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  constexpr std::size_t kBlock = 4096;
  for (std::size_t at = 0; at < content.size(); at += kBlock) {
    std::string_view block = std::string_view(content).substr(at, kBlock);
    if (block.find_first_not_of('\0') == std::string_view::npos) continue;
    ASSERT_EQ(::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)), static_cast<ssize_t>(block.size()));
  }
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(content.size())), 0);
  ASSERT_EQ(::fsync(fd), 0);
  ASSERT_EQ(::close(fd), 0);
}

// The whole file (read_file, quicker for large files).
std::optional<std::string> contents_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::uint64_t allocated_bytes(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Content spanning several copy chunks, not a multiple of the chunk size.
std::string sample_content() {
  std::string content(kCopyChunkBytes * 2 + 12345, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  }
  return content;
}

// A path's folder opened without links, and the name in it.
struct At {
  UniqueFd folder;
  std::string name;
};

At at(const std::string& path) {
  At result;
  const std::size_t slash = path.rfind('/');
  result.name = path.substr(slash + 1);
  EXPECT_EQ(open_folder_without_links(slash == 0 ? "/" : path.substr(0, slash), result.folder), 0) << path;
  return result;
}

// What `name` of `folder` is now, as an operation approves it; an identity
// no file has when there is nothing to read.
ApprovedFile approved_at(int folder, const std::string& name) {
  Result<FileStat> stat = stat_entry_at(folder, name);
  return stat.ok() ? approved_file_of(*stat) : ApprovedFile{};
}

// The hidden names the operations set entries aside under, and visible
// names "name.kept-N" for one that cannot go back under its own.
const AsideNames kAside{".aside-source", ".aside-destination",
                        [](std::string_view name, int n) { return std::string(name) + ".kept-" + std::to_string(n); }};

FileOpStatus move(const std::string& from, const std::string& to) {
  At source = at(from);
  At destination = at(to);
  return move_no_replace(source.folder.get(), source.name, destination.folder.get(), destination.name,
                         approved_at(source.folder.get(), source.name), kAside);
}

Result<SourceFile> open_source(const std::string& path) {
  At source = at(path);
  return open_source_file(source.folder.get(), source.name, path);
}

FileOpStatus remove(const std::string& path) {
  At entry = at(path);
  return remove_approved_file(entry.folder.get(), entry.name, approved_at(entry.folder.get(), entry.name),
                              kAside.source, kAside.visible);
}

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  // A folder on another file system, or nullptr when there is none.
  TempFolder* other_volume() {
    if (!shm_) shm_ = std::make_unique<TempFolder>("/dev/shm");
    if (!shm_->ok() || device_of(shm_->path()) == device_of(folder_.path())) return nullptr;
    return shm_.get();
  }

  TempFolder folder_;
  std::unique_ptr<TempFolder> shm_;
};

// --- move_no_replace --------------------------------------------------------

// Runs each case once with renameat2 and once through the linkat fallback.
class MoveNoReplaceTest : public FileOpsTest, public ::testing::WithParamInterface<int> {
 protected:
  // 0: renameat2 works; EINVAL/ENOSYS: the file system lacks the flag.
  CallHook hook() const {
    int missing = GetParam();
    if (missing == 0) return [](const CallInfo&) { return 0; };
    return fail_call(kRenameNoReplace, missing);
  }
};

TEST_P(MoveNoReplaceTest, MovesIntoAFreeName) {
  ScopedCallHook faults(hook());
  ASSERT_EQ(::mkdir((folder_ / "sub").c_str(), 0700), 0);
  write_file(folder_ / "a.txt", "alpha");
  FileOpStatus moved = move(folder_ / "a.txt", folder_ / "sub/b.txt");
  ASSERT_TRUE(moved.ok()) << moved.error().error.full_text();
  EXPECT_FALSE(entry_exists(folder_ / "a.txt"));
  EXPECT_EQ(read_file(folder_ / "sub/b.txt"), "alpha");
}

TEST_P(MoveNoReplaceTest, NeverReplacesAnExistingEntry) {
  ScopedCallHook faults(hook());
  write_file(folder_ / "a.txt", "alpha");
  write_file(folder_ / "b.txt", "beta");
  ASSERT_EQ(::symlink("missing-target", (folder_ / "dangling").c_str()), 0);
  for (const char* taken : {"b.txt", "dangling"}) {
    SCOPED_TRACE(taken);
    FileOpStatus moved = move(folder_ / "a.txt", folder_ / taken);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().failure, FileOpFailure::destination_exists);
    EXPECT_EQ(moved.error().errnum, EEXIST);
    EXPECT_EQ(moved.error().error.message, "File exists (os error 17)");
  }
  EXPECT_EQ(read_file(folder_ / "a.txt"), "alpha");
  EXPECT_EQ(read_file(folder_ / "b.txt"), "beta");
  EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"a.txt", "b.txt", "dangling"}));
}

TEST_P(MoveNoReplaceTest, ReportsAnotherVolumeAndChangesNothing) {
  TempFolder* shm = other_volume();
  if (shm == nullptr) GTEST_SKIP() << "no second file system at /dev/shm";
  ScopedCallHook faults(hook());
  write_file(folder_ / "a.txt", "alpha");
  FileOpStatus moved = move(folder_ / "a.txt", *shm / "a.txt");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().failure, FileOpFailure::other_volume);
  EXPECT_EQ(moved.error().errnum, EXDEV);
  EXPECT_EQ(read_file(folder_ / "a.txt"), "alpha");
  EXPECT_FALSE(entry_exists(*shm / "a.txt"));
}

// The flush of either folder: the destination's makes the new name
// durable, the source's (when it is another folder) the removal of the old
// one.
TEST_P(MoveNoReplaceTest, FailureToFlushAFolderLeavesTheMoveUncertain) {
  ASSERT_EQ(::mkdir((folder_ / "sub").c_str(), 0700), 0);
  struct Case {
    const char* name;
    const char* destination;
    const char* failing_folder;  // whose flushes fail; empty: every folder's
    FileOpSide unflushed;
  };
  const Case cases[] = {
      {"within a folder", "b.txt", "", FileOpSide::destination},
      {"the destination folder", "sub/b.txt", "sub", FileOpSide::destination},
      {"the source folder", "sub/b.txt", ".", FileOpSide::source},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(folder_ / "a.txt", "alpha");
    struct stat failing {};
    ASSERT_EQ(::stat((folder_ / c.failing_folder).c_str(), &failing), 0);
    const bool every_folder = std::string(c.failing_folder).empty();
    CallHook inner = hook();
    ScopedCallHook faults([inner, failing, every_folder](const CallInfo& call) {
      struct stat st {};
      if (kFlushFolder(call) && (every_folder || (::fstat(call.fd, &st) == 0 && st.st_ino == failing.st_ino &&
                                                  st.st_dev == failing.st_dev))) {
        return EIO;
      }
      return inner(call);
    });
    FileOpStatus moved = move(folder_ / "a.txt", folder_ / c.destination);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().failure, FileOpFailure::landed_uncertain);
    EXPECT_EQ(moved.error().stage, FileOpStage::flush_folder);
    EXPECT_EQ(moved.error().errnum, EIO);
    EXPECT_EQ(moved.error().unflushed, c.unflushed);
    EXPECT_EQ(read_file(folder_ / c.destination), "alpha");
    ASSERT_EQ(::unlink((folder_ / c.destination).c_str()), 0);
    ::unlink((folder_ / "a.txt").c_str());  // kept by the fallback when its first flush failed
  }
}

// Another file took the source's name after the caller verified it (an
// editor's save): what was moved is read at its new name, and as it is not
// the approved file it goes back under its old name, never replacing
// anything, or, when that name was taken again meanwhile, stays where the
// failure says. Nothing is removed, and no hidden name is left behind.
TEST_P(MoveNoReplaceTest, AnotherFileUnderTheSourceNameGoesBack) {
  const bool fallback = GetParam() != 0;
  for (bool taken_again : {false, true}) {
    SCOPED_TRACE(taken_again ? "its name taken again" : "its name free");
    TempFolder scratch;
    ASSERT_TRUE(scratch.ok());
    ASSERT_EQ(::mkdir((scratch / "sub").c_str(), 0700), 0);
    write_file(scratch / "a.txt", "approved");
    At a = at(scratch / "a.txt");
    At b = at(scratch / "sub/b.txt");
    const ApprovedFile approved = approved_at(a.folder.get(), "a.txt");
    // The approved version stays reachable; a new one is saved over it.
    ASSERT_EQ(::link((scratch / "a.txt").c_str(), (scratch / "kept").c_str()), 0);
    write_file(scratch / "save", "other");
    ASSERT_EQ(::rename((scratch / "save").c_str(), (scratch / "a.txt").c_str()), 0);

    CallHook inner = hook();
    ScopedCallHook faults([&](const CallInfo& call) {
      // Right before what was moved is read: a third file where the name
      // is free.
      if (taken_again && call.call == Call::fstatat && call.path != nullptr && std::string(call.path) == "b.txt") {
        write_file(scratch / "third", "third");
        ::link((scratch / "third").c_str(), (scratch / "a.txt").c_str());
        ::unlink((scratch / "third").c_str());
      }
      return inner(call);
    });
    FileOpStatus moved = move_no_replace(a.folder.get(), "a.txt", b.folder.get(), "b.txt", approved, kAside);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().failure, FileOpFailure::not_approved) << moved.error().error.full_text();
    EXPECT_EQ(read_file(scratch / "kept"), "approved");
    if (taken_again && !fallback) {
      EXPECT_EQ(read_file(scratch / "a.txt"), "third");
      EXPECT_EQ(read_file(scratch / "sub/b.txt"), "other");
      EXPECT_EQ(moved.error().kept_in, FileOpSide::destination);
      EXPECT_EQ(moved.error().kept_name, "b.txt");
    } else {
      // In the fallback the other file keeps its source name throughout;
      // only the link made to it goes again.
      EXPECT_EQ(read_file(scratch / "a.txt"), "other");
      EXPECT_FALSE(entry_exists(scratch / "sub/b.txt"));
      EXPECT_EQ(moved.error().kept_name, "");
    }
    std::set<std::string> names = names_in(scratch.path());
    std::set<std::string> sub = names_in(scratch / "sub");
    names.insert(sub.begin(), sub.end());
    for (const std::string& name : names) EXPECT_NE(name[0], '.') << name;
  }
}

// Where RENAME_NOREPLACE is refused, the source name is removed only once
// the new link is checked to be the approved file, and only when the
// source name still holds it then: another file that took the name in
// between goes back under it, and the approved file stays at its new name.
TEST_F(FileOpsTest, FallbackRemovesTheSourceNameOnlyWhileItHoldsTheApprovedFile) {
  write_file(folder_ / "a.txt", "approved");
  ASSERT_EQ(::mkdir((folder_ / "sub").c_str(), 0700), 0);
  At a = at(folder_ / "a.txt");
  At b = at(folder_ / "sub/b.txt");
  const ApprovedFile approved = approved_at(a.folder.get(), "a.txt");
  bool saved = false;
  ScopedCallHook faults([&](const CallInfo& call) {
    // Right after the link, an editor saves a new version over the name.
    if (!saved && call.call == Call::fstatat && call.path != nullptr && std::string(call.path) == "b.txt") {
      write_file(folder_ / "save", "other");
      saved = ::rename((folder_ / "save").c_str(), (folder_ / "a.txt").c_str()) == 0;
    }
    return kRenameNoReplace(call) ? EINVAL : 0;
  });
  FileOpStatus moved = move_no_replace(a.folder.get(), "a.txt", b.folder.get(), "b.txt", approved, kAside);
  ASSERT_TRUE(saved);
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().failure, FileOpFailure::source_changed);
  EXPECT_EQ(read_file(folder_ / "a.txt"), "other");
  EXPECT_EQ(read_file(folder_ / "sub/b.txt"), "approved");
  EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"a.txt", "sub"}));
}

INSTANTIATE_TEST_SUITE_P(RenameFlag, MoveNoReplaceTest, ::testing::Values(0, EINVAL, ENOSYS));

TEST_F(FileOpsTest, FallbackThatCannotRemoveTheSourceIsUncertain) {
  write_file(folder_ / "a.txt", "alpha");
  auto rename_missing = fail_call(kRenameNoReplace, EINVAL);
  ScopedCallHook faults([rename_missing](const CallInfo& call) {
    if (kUnlink(call)) return EACCES;
    return rename_missing(call);
  });
  FileOpStatus moved = move(folder_ / "a.txt", folder_ / "b.txt");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().failure, FileOpFailure::landed_uncertain);
  EXPECT_EQ(moved.error().stage, FileOpStage::remove_source);
  EXPECT_EQ(read_file(folder_ / "b.txt"), "alpha");
}

// Without RENAME_NOREPLACE the move links the new name and then removes
// the old one: the new name must be durable before the old one goes, or a
// power cut in between could leave the file under neither name.
TEST_F(FileOpsTest, FallbackFlushesTheNewNameBeforeRemovingTheSource) {
  write_file(folder_ / "a.txt", "alpha");
  std::vector<std::string> calls;
  {
    auto rename_missing = fail_call(kRenameNoReplace, EINVAL);
    ScopedCallHook faults([&calls, rename_missing](const CallInfo& call) {
      if (kLink(call)) calls.push_back("link");
      if (kFlushFolder(call)) calls.push_back("flush folder");
      if (kUnlink(call)) calls.push_back("unlink");
      return rename_missing(call);
    });
    FileOpStatus moved = move(folder_ / "a.txt", folder_ / "b.txt");
    ASSERT_TRUE(moved.ok()) << moved.error().error.full_text();
  }
  auto position = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  ASSERT_LT(position("flush folder"), static_cast<std::ptrdiff_t>(calls.size()));
  EXPECT_LT(position("link"), position("flush folder"));
  EXPECT_LT(position("flush folder"), position("unlink"));

  // When that flush fails the source name stays: the file is then under
  // both names, never under none.
  auto rename_missing = fail_call(kRenameNoReplace, EINVAL);
  ScopedCallHook faults([rename_missing](const CallInfo& call) {
    if (kFlushFolder(call)) return EIO;
    return rename_missing(call);
  });
  FileOpStatus moved = move(folder_ / "b.txt", folder_ / "c.txt");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().failure, FileOpFailure::landed_uncertain);
  EXPECT_EQ(moved.error().stage, FileOpStage::flush_folder);
  EXPECT_EQ(moved.error().errnum, EIO);
  EXPECT_EQ(read_file(folder_ / "b.txt"), "alpha");
  EXPECT_EQ(read_file(folder_ / "c.txt"), "alpha");
}

// Where hard links are refused as well as RENAME_NOREPLACE (FAT through
// FUSE, say), a move into a folder of the caller's own takes a plain
// rename once the name was found free; into any other folder it is
// refused and nothing moves. A name that is taken is never replaced.
TEST_F(FileOpsTest, WithoutHardLinksOnlyAFolderOfTheCallersOwnTakesAPlainRename) {
  ASSERT_EQ(::mkdir((folder_ / "own").c_str(), 0700), 0);
  auto no_links = [](const CallInfo& call) { return kRenameNoReplace(call) ? EINVAL : kLink(call) ? EPERM : 0; };
  struct Case {
    const char* name;
    TargetFolder target;
    bool taken;
  };
  for (const Case& c : {Case{"any folder", TargetFolder::shared, false},
                        Case{"a folder of the caller's own", TargetFolder::own, false},
                        Case{"a taken name in a folder of the caller's own", TargetFolder::own, true}}) {
    SCOPED_TRACE(c.name);
    write_file(folder_ / "a.txt", "alpha");
    if (c.taken) write_file(folder_ / "own/b.txt", "taken");
    At a = at(folder_ / "a.txt");
    At own = at(folder_ / "own/b.txt");
    FileOpStatus moved = [&] {
      ScopedCallHook faults(no_links);
      return move_no_replace(a.folder.get(), "a.txt", own.folder.get(), "b.txt", approved_at(a.folder.get(), "a.txt"),
                             kAside, c.target);
    }();
    const bool renamed = c.target == TargetFolder::own && !c.taken;
    EXPECT_EQ(moved.ok(), renamed);
    if (!renamed) {
      ASSERT_FALSE(moved.ok());
      EXPECT_EQ(moved.error().failure,
                c.taken ? FileOpFailure::destination_exists : FileOpFailure::not_landed);
    }
    EXPECT_EQ(read_file(folder_ / "a.txt"), renamed ? std::nullopt : std::optional<std::string>("alpha"));
    EXPECT_EQ(read_file(folder_ / "own/b.txt"),
              c.taken ? "taken" : renamed ? std::optional<std::string>("alpha") : std::nullopt);
    EXPECT_EQ(names_in(folder_.path()), renamed ? (std::set<std::string>{"own"})
                                                : (std::set<std::string>{"a.txt", "own"}));
    std::filesystem::remove(folder_ / "a.txt");
    std::filesystem::remove(folder_ / "own/b.txt");
  }
}

// A draft of the caller's own is published under its name in a folder of
// its own by the refusing move, by a link where the file system lacks the
// flag, or by a plain rename where it has no hard links either; a taken
// name is never replaced, and the draft then stays for its owner.
TEST_F(FileOpsTest, PublishOwnEntryNeverReplacesAName) {
  struct Way {
    const char* name;
    CallHook hook;
  };
  const Way ways[] = {
      {"renameat2", [](const CallInfo&) { return 0; }},
      {"link fallback", [](const CallInfo& call) { return kRenameNoReplace(call) ? EINVAL : 0; }},
      {"no hard links", [](const CallInfo& call) { return kRenameNoReplace(call) ? EINVAL : kLink(call) ? EPERM : 0; }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    write_file(folder_ / ".draft", "drafted");
    write_file(folder_ / "taken", "someone's");
    At folder = at(folder_ / ".draft");
    {
      ScopedCallHook faults(way.hook);
      FileOpStatus refused = publish_own_entry(folder.folder.get(), ".draft", "taken");
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().failure, FileOpFailure::destination_exists);
      FileOpStatus published = publish_own_entry(folder.folder.get(), ".draft", "free");
      EXPECT_TRUE(published.ok()) << published.error().error.full_text();
    }
    EXPECT_EQ(read_file(folder_ / "taken"), "someone's");
    EXPECT_EQ(read_file(folder_ / "free"), "drafted");
    EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"free", "taken"}));
    std::filesystem::remove(folder_ / "free");
    std::filesystem::remove(folder_ / "taken");
  }
}

TEST_F(FileOpsTest, OtherMoveFailuresLeaveNothingBehind) {
  write_file(folder_ / "a.txt", "alpha");
  {
    ScopedCallHook faults(fail_call(kRename, EACCES));
    FileOpStatus moved = move(folder_ / "a.txt", folder_ / "b.txt");
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().failure, FileOpFailure::not_landed);
    EXPECT_EQ(moved.error().error.message, "Permission denied (os error 13)");
  }
  FileOpStatus missing = move(folder_ / "nothing.txt", folder_ / "b.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().failure, FileOpFailure::not_landed);
  EXPECT_EQ(missing.error().errnum, ENOENT);
  EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"a.txt"});
}

// --- open_source_file ---------------------------------------------------------

TEST_F(FileOpsTest, OpenSourceReadsWhatTheOpenedFileIs) {
  write_file(folder_ / "a.txt", "alpha");
  Result<SourceFile> source = open_source(folder_ / "a.txt");
  ASSERT_TRUE(source.ok()) << source.error().full_text();
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "a.txt").c_str(), &st), 0);
  EXPECT_TRUE(source->stat.is_regular_file());
  EXPECT_EQ(source->stat.size, 5u);
  EXPECT_EQ(source->stat.inode, st.st_ino);
  EXPECT_EQ(source->stat.modified_nanos, static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
  EXPECT_NE(source->filesystem_id, 0u);
}

TEST_F(FileOpsTest, OpenSourceRefusesLinksAndSpecialFilesWithoutBlocking) {
  write_file(folder_ / "a.txt", "alpha");
  ASSERT_EQ(::symlink("a.txt", (folder_ / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((folder_ / "dir").c_str(), 0700), 0);
  for (const char* name : {"link", "fifo", "dir"}) {
    SCOPED_TRACE(name);
    Result<SourceFile> source = open_source(folder_ / name);
    ASSERT_FALSE(source.ok());
    EXPECT_EQ(source.error().message, "Only regular files can be processed: " + (folder_ / name));
  }
}

// --- copy_to_new_file -----------------------------------------------------------

class CopyTest : public FileOpsTest {
 protected:
  FileOpStatus copy(const std::string& from, const std::string& to,
                    const std::function<Status()>& before_publish = {}) {
    Result<SourceFile> source = open_source(from);
    EXPECT_TRUE(source.ok());
    if (!source.ok()) return FileOpError{};
    At target = at(to);
    return copy_to_new_file(*source, target.folder.get(), target.name, cancel_, before_publish);
  }

  std::atomic<bool> cancel_{false};
};

TEST_F(CopyTest, CopyToAnotherVolumeKeepsBytesAndNanosecondTime) {
  TempFolder* shm = other_volume();
  if (shm == nullptr) GTEST_SKIP() << "no second file system at /dev/shm";
  const std::string content = sample_content();
  write_file(folder_ / "big.bin", content);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'234'567'890, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ / "big.bin").c_str(), times, 0), 0);

  FileOpStatus copied = copy(folder_ / "big.bin", *shm / "big.bin");
  ASSERT_TRUE(copied.ok()) << copied.error().error.full_text();
  EXPECT_EQ(read_file(*shm / "big.bin"), content);
  EXPECT_EQ(read_file(folder_ / "big.bin"), content);
  struct stat st {};
  ASSERT_EQ(::stat((*shm / "big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'234'567'890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987'654'321);
  EXPECT_EQ(names_in(shm->path()), std::set<std::string>{"big.bin"});
}

TEST_F(CopyTest, PermissionsAreTheSourcesWithOwnerWriteWithinTheUmask) {
  struct Case {
    mode_t source;
    mode_t umask;
    mode_t expected;
  };
  const Case cases[] = {
      {0444, 022, 0644},  // read-only is not carried over
      {0640, 022, 0640},  // group keeps what the source gave it, no more
      {0604, 022, 0604},
      {0600, 000, 0600},  // an open umask gives nobody more than the source did
      {0777, 027, 0750},  // the umask still applies
      {04755, 022, 0755}, // set-user-id is never carried over
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    std::string from = folder_ / ("src" + std::to_string(index));
    std::string to = folder_ / ("dst" + std::to_string(index));
    ++index;
    write_file(from, "data");
    ASSERT_EQ(::chmod(from.c_str(), c.source), 0);
    ScopedUmask mask(c.umask);
    FileOpStatus copied = copy(from, to);
    ASSERT_TRUE(copied.ok()) << copied.error().error.full_text();
    struct stat st {};
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
}

TEST_F(CopyTest, RefusesAnExistingDestinationAndRemovesItsTemporaryFile) {
  write_file(folder_ / "a.txt", "alpha");
  write_file(folder_ / "b.txt", "beta");
  bool checked = false;
  FileOpStatus copied = copy(folder_ / "a.txt", folder_ / "b.txt", [&] {
    checked = true;
    // The copy is complete and hidden under its temporary name by now.
    std::set<std::string> names = names_in(folder_.path());
    EXPECT_EQ(names.size(), 3u);
    for (const std::string& name : names) {
      if (name == "a.txt" || name == "b.txt") continue;
      EXPECT_EQ(name.size(), 10u);
      EXPECT_EQ(name.rfind(".tmp", 0), 0u);
      EXPECT_TRUE(std::all_of(name.begin() + 4, name.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
      }));
      struct stat st {};
      EXPECT_EQ(::stat((folder_ / name).c_str(), &st), 0);
      EXPECT_EQ(read_file(folder_ / name), "alpha");
    }
    return ok_status();
  });
  EXPECT_TRUE(checked);
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().failure, FileOpFailure::destination_exists);
  EXPECT_EQ(copied.error().stage, FileOpStage::publish);
  EXPECT_EQ(read_file(folder_ / "b.txt"), "beta");
  EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(CopyTest, PublishesThroughTheLinkFallback) {
  write_file(folder_ / "a.txt", "alpha");
  write_file(folder_ / "taken.txt", "mine");
  ScopedCallHook faults(fail_call(kRenameNoReplace, EINVAL));
  FileOpStatus copied = copy(folder_ / "a.txt", folder_ / "b.txt");
  ASSERT_TRUE(copied.ok()) << copied.error().error.full_text();
  EXPECT_EQ(read_file(folder_ / "b.txt"), "alpha");
  FileOpStatus refused = copy(folder_ / "a.txt", folder_ / "taken.txt");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().failure, FileOpFailure::destination_exists);
  EXPECT_EQ(read_file(folder_ / "taken.txt"), "mine");
  EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"a.txt", "b.txt", "taken.txt"}));
}

TEST_F(CopyTest, CancelBetweenChunksLeavesNoTemporaryFile) {
  const std::string content = sample_content();  // three chunks
  write_file(folder_ / "big.bin", content);
  for (const Way& way : ways()) {
    TempFolder* target = way.other_volume ? other_volume() : &folder_;
    if (target == nullptr || way.clone) continue;  // a clone has no chunks
    for (int cancel_after_chunks : {0, 1, 2}) {
      SCOPED_TRACE(std::string(way.name) + ", cancelled after chunk " + std::to_string(cancel_after_chunks));
      cancel_ = cancel_after_chunks == 0;
      int clones = 0;
      int chunks = 0;
      // Across file systems the kernel refuses copy_file_range by itself;
      // refused here too, so that each chunk is one read.
      CallHook refuse = way.other_volume ? fail_call(kKernelCopy, EXDEV) : way.hook();
      ScopedCallHook faults([&](const CallInfo& call) {
        if (kClone(call)) ++clones;
        if (int refused = refuse(call)) return refused;
        if (kChunk(call) && ++chunks == cancel_after_chunks) cancel_ = true;
        return 0;
      });
      FileOpStatus copied = copy(folder_ / "big.bin", *target / "copy.bin");
      ASSERT_FALSE(copied.ok());
      EXPECT_EQ(copied.error().failure, FileOpFailure::cancelled);
      EXPECT_EQ(copied.error().error.message, "Operation cancelled; the source was preserved.");
      EXPECT_EQ(chunks, cancel_after_chunks);  // the chunk in progress finished, no further one began
      EXPECT_EQ(clones, cancel_after_chunks == 0 ? 0 : 1);  // the flag is read before the clone too
      EXPECT_EQ(names_in(target->path()), target == &folder_ ? std::set<std::string>{"big.bin"}
                                                             : std::set<std::string>{});
      EXPECT_EQ(read_file(folder_ / "big.bin"), content);
    }
  }
}

TEST_F(CopyTest, FailuresBeforePublishingLeaveOnlyTheSource) {
  struct Case {
    const char* name;
    CallMatch call;
    int errnum;
    FileOpStage stage;
  };
  const Case cases[] = {
      {"create temporary", kCreateTemp, EACCES, FileOpStage::create_temp},
      {"mode", kSetMode, EPERM, FileOpStage::finish_temp},
      {"times", kSetTimes, EPERM, FileOpStage::finish_temp},
      {"flush file", kFlushFile, EIO, FileOpStage::finish_temp},
      {"publish", kRename, EACCES, FileOpStage::publish},
  };
  write_file(folder_ / "big.bin", sample_content());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedCallHook faults(fail_call(c.call, c.errnum));
    FileOpStatus copied = copy(folder_ / "big.bin", folder_ / "copy.bin");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().failure, FileOpFailure::not_landed);
    EXPECT_EQ(copied.error().stage, c.stage);
    EXPECT_EQ(copied.error().error.message, os_error_text(c.errnum));
    EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"big.bin"});
  }
}

// Every call that moves the bytes, failed from its k-th use on, for every k
// it is used: a way the file system or kernel refuses gives way to the
// next one (clone, then copy_file_range, then pread and pwrite), and the
// copy is complete and identical; any other failure stops the copy with
// the system error and leaves nothing but the source.
TEST_F(CopyTest, EveryCopyCallFailingAtEveryChunkFallsBackOrFailsCleanly) {
  struct Case {
    const char* name;
    CallMatch call;
    int errnum;
    bool kernel_refused;  // copy_file_range refused from the start, so pread and pwrite carry the bytes
    bool falls_back;
  };
  const Case cases[] = {
      {"clone: not on this file system", kClone, EOPNOTSUPP, false, true},
      {"clone: across file systems", kClone, EXDEV, false, true},
      {"clone: no such ioctl", kClone, ENOTTY, false, true},
      {"clone: not for these files", kClone, EINVAL, false, true},
      {"clone: out of space", kClone, ENOSPC, false, false},
      {"clone: input/output error", kClone, EIO, false, false},
      {"kernel copy: across file systems", kKernelCopy, EXDEV, false, true},
      {"kernel copy: not on this file system", kKernelCopy, EOPNOTSUPP, false, true},
      {"kernel copy: no such call", kKernelCopy, ENOSYS, false, true},
      {"kernel copy: not for these files", kKernelCopy, EINVAL, false, true},
      {"kernel copy: filtered out", kKernelCopy, EPERM, false, true},
      {"kernel copy: out of space", kKernelCopy, ENOSPC, false, false},
      {"kernel copy: input/output error", kKernelCopy, EIO, false, false},
      {"buffer read", kPread, EIO, true, false},
      {"buffer write", kPwrite, ENOSPC, true, false},
      {"data and holes", kSeek, EIO, false, false},
      {"data and holes unknown", kSeek, EINVAL, false, true},
      {"length of the final hole", kTruncate, EFBIG, false, false},
  };
  // Two data regions of several chunks between holes, ending in a hole.
  const std::string content =
      sparse_content({{0, kCopyChunkBytes * 2 + 100}, {2 * kHoleGap, kCopyChunkBytes + 7}}, 4 * kHoleGap);
  write_sparse_file(folder_ / "sparse.bin", content);
  for (const Case& c : cases) {
    CallHook base = c.kernel_refused ? fail_call(kKernelCopy, EXDEV) : CallHook([](const CallInfo&) { return 0; });
    // How often the copy makes the call.
    int uses = 0;
    {
      ScopedCallHook count([&](const CallInfo& call) {
        if (c.call(call)) ++uses;
        return base(call);
      });
      ASSERT_TRUE(copy(folder_ / "sparse.bin", folder_ / "copy.bin").ok());
      ASSERT_TRUE(remove(folder_ / "copy.bin").ok());
    }
    ASSERT_GT(uses, 0) << c.name;
    for (int first = 1; first <= uses; ++first) {
      SCOPED_TRACE(std::string(c.name) + ", failing from use " + std::to_string(first) + " of " +
                   std::to_string(uses));
      CallHook fail = fail_call(c.call, c.errnum, first);
      ScopedCallHook faults([&](const CallInfo& call) {
        if (int err = fail(call)) return err;
        return base(call);
      });
      FileOpStatus copied = copy(folder_ / "sparse.bin", folder_ / "copy.bin");
      if (c.falls_back) {
        ASSERT_TRUE(copied.ok()) << copied.error().error.full_text();
        EXPECT_EQ(contents_of(folder_ / "copy.bin"), content);
        ASSERT_TRUE(remove(folder_ / "copy.bin").ok());
      } else {
        ASSERT_FALSE(copied.ok());
        EXPECT_EQ(copied.error().failure, FileOpFailure::not_landed);
        EXPECT_EQ(copied.error().stage, FileOpStage::copy);
        EXPECT_EQ(copied.error().error.message, os_error_text(c.errnum));
      }
      EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"sparse.bin"});
    }
  }
}

// Sizes around the chunk size, each way the bytes can go: identical copies
// of the source's length.
TEST_F(CopyTest, BytesAreIdenticalAroundChunkBoundaries) {
  const std::size_t sizes[] = {0, 1, kCopyChunkBytes - 1, kCopyChunkBytes, kCopyChunkBytes + 1,
                               2 * kCopyChunkBytes - 1, 2 * kCopyChunkBytes, 2 * kCopyChunkBytes + 1};
  std::optional<ScopedCloneStandIn> clone;
  for (const Way& way : ways()) {
    TempFolder* target = way.other_volume ? other_volume() : &folder_;
    if (target == nullptr) continue;
    if (way.clone) clone.emplace();
    for (std::size_t size : sizes) {
      SCOPED_TRACE(std::string(way.name) + ", " + std::to_string(size) + " bytes");
      std::string content = sample_content().substr(0, size);
      write_file(folder_ / "source.bin", content);
      {
        ScopedCallHook faults(way.hook());
        FileOpStatus copied = copy(folder_ / "source.bin", *target / "copy.bin");
        ASSERT_TRUE(copied.ok()) << copied.error().error.full_text();
      }
      EXPECT_EQ(contents_of(*target / "copy.bin"), content);
      ASSERT_EQ(::unlink((*target / "copy.bin").c_str()), 0);
      ASSERT_EQ(::unlink((folder_ / "source.bin").c_str()), 0);
      EXPECT_TRUE(names_in(target->path()).empty());
    }
    clone.reset();
  }
}

// A sparse source gives a sparse copy, each way the bytes can go, on the
// file systems at hand (ext4 or whatever holds the scratch folder, and
// tmpfs): the copy holds no more blocks than the source.
TEST_F(CopyTest, ASparseSourceStaysSparse) {
  struct Shape {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> data;  // (offset, length)
    std::size_t length;
  };
  const Shape shapes[] = {
      {"data, hole, data, hole", {{0, 3 * kCopyChunkBytes}, {4 * kHoleGap, 2 * kCopyChunkBytes + 5}}, 8 * kHoleGap},
      {"hole, data, hole, data", {{kHoleGap, kCopyChunkBytes}, {6 * kHoleGap, kCopyChunkBytes + 1}},
       6 * kHoleGap + kCopyChunkBytes + 1},
      {"only a hole", {}, 8 * kHoleGap},
  };
  TempFolder* shm = other_volume();
  std::vector<TempFolder*> sources = {&folder_};
  if (shm != nullptr) sources.push_back(shm);
  std::optional<ScopedCloneStandIn> clone;
  for (TempFolder* from : sources) {
    for (const Shape& shape : shapes) {
      const std::string content = sparse_content(shape.data, shape.length);
      write_sparse_file(*from / "sparse.bin", content);
      const std::uint64_t source_blocks = allocated_bytes(*from / "sparse.bin");
      if (source_blocks >= shape.length / 2) {
        ADD_FAILURE() << "the scratch file system at " << from->path() << " keeps no holes";
        continue;
      }
      for (const Way& way : ways()) {
        TempFolder* target = way.other_volume ? (from == shm ? &folder_ : shm) : from;
        if (target == nullptr) continue;
        SCOPED_TRACE(std::string(shape.name) + ", " + way.name + ", from " + from->path());
        if (way.clone) clone.emplace();
        {
          ScopedCallHook faults(way.hook());
          FileOpStatus copied = copy(*from / "sparse.bin", *target / "copy.bin");
          ASSERT_TRUE(copied.ok()) << copied.error().error.full_text();
        }
        clone.reset();
        EXPECT_EQ(contents_of(*target / "copy.bin"), content);
        EXPECT_LE(allocated_bytes(*target / "copy.bin"), source_blocks + 64 * 1024);
        ASSERT_EQ(::unlink((*target / "copy.bin").c_str()), 0);
      }
      ASSERT_EQ(::unlink((*from / "sparse.bin").c_str()), 0);
    }
  }
}

// Where the clone works, it is the whole copy: no byte goes through
// copy_file_range or the buffer, and the copy still gets its mode, time,
// flush and refusing publication.
TEST_F(CopyTest, ACloneIsTheWholeCopy) {
  ScopedCloneStandIn clone;
  const std::string content = sample_content();
  write_file(folder_ / "big.bin", content);
  struct timespec times[2] = {{0, UTIME_OMIT}, {1'234'567'890, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ / "big.bin").c_str(), times, 0), 0);
  ASSERT_EQ(::chmod((folder_ / "big.bin").c_str(), 0440), 0);
  std::vector<std::string> calls;
  {
    ScopedCallHook record([&](const CallInfo& call) {
      if (kClone(call) || kChunk(call) || kPwrite(call) || kTruncate(call) || kFlushFile(call) || kRename(call)) {
        calls.push_back(tf::testing::call_name(call.call));
      }
      return 0;
    });
    ScopedUmask mask(022);
    FileOpStatus copied = copy(folder_ / "big.bin", folder_ / "copy.bin");
    ASSERT_TRUE(copied.ok()) << copied.error().error.full_text();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"ficlone", "fsync", "renameat2"}));
  EXPECT_EQ(contents_of(folder_ / "copy.bin"), content);
  struct stat st {};
  ASSERT_EQ(::stat((folder_ / "copy.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'234'567'890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);
}

TEST_F(CopyTest, AFailedCheckBeforePublishingStopsTheCopy) {
  write_file(folder_ / "a.txt", "alpha");
  FileOpStatus copied = copy(folder_ / "a.txt", folder_ / "b.txt",
                             [] { return Status(make_error("Source changed.")); });
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().failure, FileOpFailure::not_landed);
  EXPECT_EQ(copied.error().stage, FileOpStage::check);
  EXPECT_EQ(copied.error().error, make_error("Source changed."));
  EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"a.txt"});
}

TEST_F(CopyTest, GivesUpWhenEveryTemporaryNameIsTaken) {
  write_file(folder_ / "a.txt", "alpha");
  auto attempts = std::make_shared<int>(0);
  ScopedCallHook faults([attempts](const CallInfo& call) {
    if (!kCreateTemp(call)) return 0;
    ++*attempts;
    return EEXIST;
  });
  FileOpStatus copied = copy(folder_ / "a.txt", folder_ / "b.txt");
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error().stage, FileOpStage::create_temp);
  EXPECT_EQ(copied.error().error.message, "too many temporary files exist");
  EXPECT_EQ(*attempts, kTemporaryNameAttempts);
}

TEST_F(CopyTest, FailureAfterPublishingIsUncertainAndKeepsTheFile) {
  write_file(folder_ / "a.txt", "alpha");
  {
    ScopedCallHook faults(fail_call(kFlushFolder, EIO));
    FileOpStatus copied = copy(folder_ / "a.txt", folder_ / "b.txt");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().failure, FileOpFailure::landed_uncertain);
    EXPECT_EQ(copied.error().stage, FileOpStage::flush_folder);
    EXPECT_EQ(read_file(folder_ / "b.txt"), "alpha");
  }
  {
    // Linked under the destination name, but the temporary name stays.
    auto rename_missing = fail_call(kRenameNoReplace, EINVAL);
    auto unlinks = std::make_shared<int>(0);
    ScopedCallHook faults([rename_missing, unlinks](const CallInfo& call) {
      if (kUnlink(call) && ++*unlinks == 1) return EIO;
      return rename_missing(call);
    });
    FileOpStatus copied = copy(folder_ / "a.txt", folder_ / "c.txt");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().failure, FileOpFailure::landed_uncertain);
    EXPECT_EQ(copied.error().stage, FileOpStage::remove_temp);
    EXPECT_EQ(read_file(folder_ / "c.txt"), "alpha");
  }
  // The second attempt to remove the temporary name succeeded.
  EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(CopyTest, NamesThatAreNotOneComponentAreRefused) {
  write_file(folder_ / "a.txt", "alpha");
  Result<SourceFile> source = open_source(folder_ / "a.txt");
  ASSERT_TRUE(source.ok());
  At folder = at(folder_ / "x");
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("sub/b.txt")}) {
    SCOPED_TRACE(name);
    FileOpStatus copied = copy_to_new_file(*source, folder.folder.get(), name, cancel_, {});
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().errnum, EINVAL);
    FileOpStatus moved =
        move_no_replace(folder.folder.get(), "a.txt", folder.folder.get(), name, ApprovedFile{}, kAside);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().errnum, EINVAL);
  }
  EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"a.txt"});
}

TEST_F(FileOpsTest, RemoveApprovedFileRemovesOnlyTheApprovedFile) {
  write_file(folder_ / "a.txt", "alpha");
  FileOpStatus removed = remove(folder_ / "a.txt");
  ASSERT_TRUE(removed.ok()) << removed.error().error.full_text();
  EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{});

  // A folder, or a file in another version, goes back under its name.
  ASSERT_EQ(::mkdir((folder_ / "dir").c_str(), 0700), 0);
  write_file(folder_ / "b.txt", "beta");
  At b = at(folder_ / "b.txt");
  const ApprovedFile approved = approved_at(b.folder.get(), "b.txt");
  write_file(folder_ / "b.txt", "beta, edited");
  for (const char* name : {"dir", "b.txt", "missing.txt"}) {
    SCOPED_TRACE(name);
    FileOpStatus refused = remove_approved_file(b.folder.get(), name, approved, kAside.source, kAside.visible);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().failure, FileOpFailure::not_approved);
    EXPECT_EQ(refused.error().stage, FileOpStage::remove_source);
    EXPECT_EQ(refused.error().kept_name, "");
  }
  EXPECT_EQ(read_file(folder_ / "b.txt"), "beta, edited");
  EXPECT_EQ(names_in(folder_.path()), (std::set<std::string>{"b.txt", "dir"}));
}

// The approved file's name is taken by another file at every moment of the
// removal, on the renameat2 path and where RENAME_NOREPLACE is refused: the
// other file is never removed; it goes back under its name, or, when that
// was taken again, is kept under a visible name the failure gives.
TEST_F(FileOpsTest, RemoveApprovedFileNeverRemovesAnotherFile) {
  for (bool fallback : {false, true}) {
    for (int k = 1; k <= 12; ++k) {
      for (bool taken_again : {false, true}) {
        SCOPED_TRACE(std::string(fallback ? "fallback" : "renameat2") + ", other file before call " +
                     std::to_string(k) + (taken_again ? ", and the name taken again" : ""));
        TempFolder scratch;
        ASSERT_TRUE(scratch.ok());
        write_file(scratch / "a.txt", "approved");
        At a = at(scratch / "a.txt");
        const ApprovedFile approved = approved_at(a.folder.get(), "a.txt");
        int calls = 0;
        bool replaced = false;
        FileOpStatus removed;
        {
          ScopedCallHook hook([&](const CallInfo& call) {
            ++calls;
            if (calls == k) {
              // An editor's save: written aside, renamed over the name.
              write_file(scratch / "save", "other");
              replaced = ::rename((scratch / "save").c_str(), (scratch / "a.txt").c_str()) == 0;
            }
            if (taken_again && calls == k + 2) {
              // Another new file, only where the name is free.
              write_file(scratch / "third", "third");
              ::link((scratch / "third").c_str(), (scratch / "a.txt").c_str());
              ::unlink((scratch / "third").c_str());
            }
            return fallback && kRenameNoReplace(call) ? EINVAL : 0;
          });
          removed = remove_approved_file(a.folder.get(), "a.txt", approved, kAside.source, kAside.visible);
        }
        std::map<std::string, std::string> contents;
        for (const std::string& name : names_in(scratch.path())) contents[name] = *read_file(scratch / name);
        std::size_t others = 0;
        for (const auto& [name, content] : contents) {
          EXPECT_NE(name, kAside.source) << "left under the hidden name";
          if (content == "other") {
            ++others;
            if (name != "a.txt") {
              ASSERT_FALSE(removed.ok());
              EXPECT_EQ(removed.error().kept_name, name);
            }
          }
        }
        if (replaced) {
          EXPECT_EQ(others, 1u) << "the other file was removed";
        }
        EXPECT_EQ(contents.count("save"), 0u);
        const auto approved_left = std::count_if(contents.begin(), contents.end(),
                                                 [](const auto& entry) { return entry.second == "approved"; });
        if (removed.ok()) {
          EXPECT_EQ(approved_left, 0) << "removed, but still there";
        } else {
          EXPECT_EQ(removed.error().failure, FileOpFailure::not_approved) << removed.error().error.full_text();
        }
      }
    }
  }
}

TEST_F(FileOpsTest, RemoveApprovedFileFailuresKeepTheFile) {
  write_file(folder_ / "b.txt", "beta");
  {
    // The removal of the hidden name fails: the file goes back.
    ScopedCallHook faults(fail_call(kUnlink, EACCES));
    FileOpStatus removed = remove(folder_ / "b.txt");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().failure, FileOpFailure::not_landed);
    EXPECT_EQ(removed.error().error, os_error(EACCES));
    EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"b.txt"});
  }
  {
    // It cannot be set aside at all.
    ScopedCallHook faults(fail_call(kRename, EACCES));
    FileOpStatus removed = remove(folder_ / "b.txt");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().failure, FileOpFailure::not_landed);
    EXPECT_EQ(names_in(folder_.path()), std::set<std::string>{"b.txt"});
  }
  // The removal is flushed: a failure of that flush is reported, as the
  // name could come back after a power cut.
  ScopedCallHook faults(fail_call(kFlushFolder, EIO));
  FileOpStatus unflushed = remove(folder_ / "b.txt");
  ASSERT_FALSE(unflushed.ok());
  EXPECT_EQ(unflushed.error().failure, FileOpFailure::landed_uncertain);
  EXPECT_EQ(unflushed.error().error, os_error(EIO));
}

}  // namespace
}  // namespace tf
