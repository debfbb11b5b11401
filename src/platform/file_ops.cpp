// Moves that refuse to replace, copies published through temporary files,
// and the fsync discipline that makes both survive a power cut.
#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/open_folder.h"
#include "platform/random.h"
#include "platform/system_calls.h"
#include "platform/write_all.h"
#include "platform/writer_probe.h"

namespace tf {
namespace {

// 0 when a system call succeeded, else its errno.
int outcome_of(long result) { return result < 0 ? errno : 0; }

FileOpError op_error(FileOpFailure failure, FileOpStage stage, Error error, int errnum = 0) {
  FileOpError result;
  result.failure = failure;
  result.stage = stage;
  result.errnum = errnum;
  result.error = std::move(error);
  return result;
}

FileOpError op_error(FileOpFailure failure, FileOpStage stage, int errnum) {
  return op_error(failure, stage, os_error(errnum), errnum);
}

// A name as a NUL-terminated string; nullopt unless it is one ordinary
// path component.
std::optional<std::string> c_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(name);
}

// Sources come from journalled paths, which are text, so the path is shown
// as given.
Error not_regular_file(std::string_view path) {
  return make_error("Only regular files can be processed: " + std::string(path));
}

// True when linkat refused to make a hard link at all: the file system has
// none (EPERM on FAT and from FUSE, EOPNOTSUPP, ENOSYS).
bool hard_links_missing(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

// A plain rename of `from` to `to`, once `to` was found free: for names no
// one else gives entries (a hidden name of the caller's own, a name in a
// folder of its own) on file systems without RENAME_NOREPLACE. 0 or the
// errno; EEXIST when `to` is taken.
int rename_to_free_name(int from_dir, const char* from, int to_dir, const char* to) {
  struct stat st {};
  if (sys().fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return outcome_of(sys().renameat2(from_dir, from, to_dir, to, 0));
}

// How a refusing move put an entry under its new name.
enum class NewName {
  renamed,  // the old name is gone
  linked,   // a hard link: the old name is still there
};

// The refusing move of `from` to `to`, relative to folder descriptors:
// renameat2(RENAME_NOREPLACE), or where the file system lacks that flag
// linkat, which never replaces a name either (and, without
// AT_SYMLINK_FOLLOW, links a link itself, not its target); into a folder of
// the caller's own (`target`), where hard links are refused as well, a
// plain rename once `to` was found free. 0 or the errno; `how` tells
// whether the old name still has to go.
int move_or_link(int from_dir, const char* from, int to_dir, const char* to, TargetFolder target, NewName& how) {
  how = NewName::renamed;
  int err = outcome_of(sys().renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE));
  if (!no_replace_flag_missing(err)) return err;
  err = outcome_of(sys().linkat(from_dir, from, to_dir, to, 0));
  if (err == 0) {
    how = NewName::linked;
    return 0;
  }
  if (target == TargetFolder::own && hard_links_missing(err)) return rename_to_free_name(from_dir, from, to_dir, to);
  return err;
}

// The failure of a refusing move (or link) at `stage` by its errno.
FileOpError refused_move(int err, FileOpStage stage) {
  if (err == EEXIST) return op_error(FileOpFailure::destination_exists, stage, err);
  if (err == EXDEV) return op_error(FileOpFailure::other_volume, stage, err);
  return op_error(FileOpFailure::not_landed, stage, err);
}

// The refusing move that publishes an entry of the program's own (a
// temporary file, a draft) under its name (move_or_link). After a link the
// new name is made durable with `flush_destination` (which returns 0 or the
// errno) before the old name is removed, so that a power cut between the
// two steps cannot leave the file under neither name; a failed flush keeps
// the old name and gives landed_uncertain. After a rename nothing is
// flushed here.
FileOpStatus publish_entry(int from_dir, const char* from, int to_dir, const char* to,
                           const std::function<int()>& flush_destination, TargetFolder target) {
  NewName how = NewName::renamed;
  if (int err = move_or_link(from_dir, from, to_dir, to, target, how)) return refused_move(err, FileOpStage::publish);
  if (how == NewName::renamed) return {};
  if (int flush_err = flush_destination()) {
    return op_error(FileOpFailure::landed_uncertain, FileOpStage::flush_folder, flush_err);
  }
  if (int unlink_err = outcome_of(sys().unlinkat(from_dir, from, 0))) {
    return op_error(FileOpFailure::landed_uncertain, FileOpStage::remove_temp, unlink_err);
  }
  return {};
}

// True when two descriptors are of one folder (then one flush does for
// both); false also when either cannot be read, so that both are flushed.
bool same_folder(int a, int b) {
  if (a == b) return true;
  struct stat first {};
  struct stat second {};
  return sys().fstat(a, &first) == 0 && sys().fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// The process umask, read without changing it (umask(2) can only be read by
// setting it, which would race with other threads creating files). When it
// cannot be read, 077 is assumed: the copy is then private to its owner.
mode_t current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      unsigned value = 0;
      if (std::sscanf(line.c_str() + 6, "%o", &value) == 1) return static_cast<mode_t>(value & 0777);
    }
  }
  return 077;
}

// ".tmp" and 6 random letters and digits.
Result<std::string> random_temporary_name() {
  Result<std::string> name = random_letters_and_digits(6);
  if (name.ok()) name->insert(0, ".tmp");
  return name;
}

// A temporary file in an open folder, removed again unless published.
class TemporaryFile {
 public:
  TemporaryFile(int folder_fd, std::string name, UniqueFd fd)
      : folder_fd_(folder_fd), name_(std::move(name)), fd_(std::move(fd)) {}
  // A moved-from temporary file owns nothing and removes nothing.
  TemporaryFile(TemporaryFile&& other) noexcept
      : folder_fd_(other.folder_fd_),
        name_(std::move(other.name_)),
        fd_(std::move(other.fd_)),
        published_(std::exchange(other.published_, true)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    fd_.reset();
    // A failure to remove it is ignored: nothing else could be done here.
    if (!published_) sys().unlinkat(folder_fd_, name_.c_str(), 0);
  }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // Once the name has been moved (or linked) to the destination, the
  // temporary name is no longer ours to remove.
  void mark_published() { published_ = true; }

 private:
  int folder_fd_;
  std::string name_;
  UniqueFd fd_;
  bool published_ = false;
};

Result<TemporaryFile> create_temporary_file(int folder_fd, const TemporaryNames& names = {}) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    TF_TRY(name, names ? names(attempt) : random_temporary_name());
    if (!c_name(name)) return os_error(EINVAL);
    int fd = sys().openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = fd < 0 ? errno : 0;
    if (err == EEXIST) continue;
    if (err != 0) return os_error(err);
    return TemporaryFile(folder_fd, std::move(name), UniqueFd(fd));
  }
  return make_error("too many temporary files exist");
}

// True when a way of copying is refused because the file system or the
// kernel does not offer it (or not for these two files), rather than
// failing while it copies: the copy then goes on another way, which fails
// by itself if the files cannot be copied at all.
bool way_refused(int err) {
  switch (err) {
    case EXDEV:       // across file systems (copy_file_range before 5.3 and since 5.19, a clone)
    case EINVAL:      // not for these files (or these offsets)
    case EOPNOTSUPP:  // not on this file system
    case ENOTTY:      // no clone ioctl for this file
    case ENOSYS:      // no such call in this kernel
    case EBADF:       // not for this kind of file
    case EPERM:       // filtered out (some sandboxes), or not for this file
    case ETXTBSY:     // not for a swap file
      return true;
    default:
      return false;
  }
}

FileOpError copy_failure(int errnum) { return op_error(FileOpFailure::not_landed, FileOpStage::copy, errnum); }

// Copies the bytes of the open `from` into the open, empty `to`:
//   1. a clone of the whole file (FICLONE), where the file system offers
//      one: the copy shares the source's extents, holes included;
//   2. otherwise every data region of the source (SEEK_DATA, SEEK_HOLE), in
//      chunks of kCopyChunkBytes written at the same offsets, so that holes
//      stay holes: by copy_file_range, and once that is refused (or stops
//      short of the region's end) through one buffer with pread and pwrite;
//   3. the length, when the source ends in a hole (ftruncate).
// `cancel` is read before the clone and before every chunk; a chunk under
// way always finishes.
class ContentCopy {
 public:
  ContentCopy(int from, int to, const std::atomic<bool>& cancel) : from_(from), to_(to), cancel_(cancel) {}

  FileOpStatus run(std::uint64_t length) {
    if (cancel_.load()) return cancelled();
    int err = outcome_of(sys().ficlone(to_, from_));
    if (err == 0) return {};
    if (!way_refused(err)) return copy_failure(err);

    // Only the approved length is copied: a source that changed length
    // meanwhile fails the check before publishing anyway.
    const off_t end = static_cast<off_t>(length);
    off_t position = 0;
    while (position < end && !source_ended_) {
      // Where the file system tells nothing of holes (EINVAL), the rest is
      // data.
      off_t data = sys().lseek(from_, position, SEEK_DATA);
      if (data < 0 && errno == ENXIO) break;  // nothing but a hole is left
      if (data < 0 && errno != EINVAL) return copy_failure(errno);
      off_t hole = end;
      if (data < 0) {
        data = position;
      } else {
        hole = sys().lseek(from_, data, SEEK_HOLE);
        if (hole < 0 && errno != EINVAL) return copy_failure(errno);
        if (hole < 0) hole = end;
      }
      TF_TRY_STATUS(copy_range(data, std::min(hole, end)));
      position = hole;
    }
    if (!source_ended_ && written_end_ < end) {
      if (int err = outcome_of(sys().ftruncate(to_, end))) return copy_failure(err);
    }
    return {};
  }

 private:
  static FileOpError cancelled() {
    return op_error(FileOpFailure::cancelled, FileOpStage::copy,
                    make_error("Operation cancelled; the source was preserved."));
  }

  // Copies [begin, end) chunk by chunk; stops early where the source ends.
  FileOpStatus copy_range(off_t begin, off_t end) {
    off_t at = begin;
    while (at < end) {
      if (cancel_.load()) return cancelled();
      const std::size_t size = static_cast<std::size_t>(std::min<off_t>(end - at, kCopyChunkBytes));
      ssize_t copied = 0;
      if (!kernel_refused_) {
        off_t in = at;
        off_t out = at;
        do {
          copied = sys().copy_file_range(from_, &in, to_, &out, size, 0);
        } while (copied < 0 && errno == EINTR);
        if (copied < 0 && !way_refused(errno)) return copy_failure(errno);
        // Refused, or nothing copied where the source said there was data
        // (the end of a file that shrank, or a file system that copies
        // nothing this way): the buffer tells which, from this chunk on.
        if (copied <= 0) kernel_refused_ = true;
      }
      if (kernel_refused_) {
        TF_TRY_STATUS(copy_chunk_through_buffer(at, size, copied));
        if (copied == 0) {
          source_ended_ = true;
          return {};
        }
      }
      at += copied;
      written_end_ = at;
    }
    return {};
  }

  // One chunk of up to `size` bytes at `at` by pread and pwrite; `copied`
  // is 0 at the end of the source.
  FileOpStatus copy_chunk_through_buffer(off_t at, std::size_t size, ssize_t& copied) {
    if (buffer_.empty()) buffer_.resize(kCopyChunkBytes);
    do {
      copied = sys().pread(from_, buffer_.data(), size, at);
    } while (copied < 0 && errno == EINTR);
    if (copied < 0) return copy_failure(errno);
    std::size_t written = 0;
    while (written < static_cast<std::size_t>(copied)) {
      ssize_t put = -1;
      do {
        put = sys().pwrite(to_, buffer_.data() + written, static_cast<std::size_t>(copied) - written,
                           at + static_cast<off_t>(written));
      } while (put < 0 && errno == EINTR);
      if (put < 0) return copy_failure(errno);
      written += static_cast<std::size_t>(put);
    }
    return {};
  }

  int from_;
  int to_;
  const std::atomic<bool>& cancel_;
  bool kernel_refused_ = false;  // copy_file_range refused once: the buffer from then on
  bool source_ended_ = false;    // the source ended before its approved length
  off_t written_end_ = 0;        // the end of the last chunk written
  std::vector<char> buffer_;     // the one buffer, made when first needed
};

// Permission bits, modification time and fsync of the finished copy.
FileOpStatus finish_copy(int fd, const FileStat& source) {
  mode_t mode = static_cast<mode_t>((source.mode & 0777) | S_IWUSR) & ~current_umask();
  if (int err = outcome_of(sys().fchmod(fd, mode))) {
    return op_error(FileOpFailure::not_landed, FileOpStage::finish_temp, err);
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
  times[1].tv_sec = static_cast<time_t>(source.modified_seconds);
  times[1].tv_nsec = static_cast<long>(source.modified_nanos);
  if (int err = outcome_of(sys().futimens(fd, times))) {
    return op_error(FileOpFailure::not_landed, FileOpStage::finish_temp, err);
  }
  if (int err = outcome_of(sys().fsync(fd))) {
    return op_error(FileOpFailure::not_landed, FileOpStage::finish_temp, err);
  }
  return {};
}

// Publishes a finished temporary file of `folder_fd` under `name` with the
// refusing move and flushes the folder. A failure before the file landed
// leaves the temporary file to be removed by its owner; after a fallback
// publish whose unlink (or flush) failed, the temporary name is still ours
// and is removed once more by its owner; otherwise it is gone and must not
// be touched again.
FileOpStatus publish_temporary(TemporaryFile& temporary, int folder_fd, const char* name) {
  FileOpStatus published = publish_entry(folder_fd, temporary.name().c_str(), folder_fd, name,
                                         [&] { return flush_folder(folder_fd); }, TargetFolder::shared);
  if (!published.ok() && published.error().failure != FileOpFailure::landed_uncertain) return published;
  if (published.ok()) temporary.mark_published();
  int flush_err = flush_folder(folder_fd);
  if (!published.ok()) return published;
  if (flush_err != 0) {
    return op_error(FileOpFailure::landed_uncertain, FileOpStage::flush_folder, flush_err);
  }
  return {};
}

// --- Setting entries aside ------------------------------------------------
// An entry about to be removed is first moved to a hidden name that only
// the caller knows (so nothing else can take or change that name), read
// there, and removed only when it is what may be removed; anything else
// goes back without replacing anything.

// Another entry than the approved file under the source name; it is back
// under its name unless `kept_name` says where it stayed.
FileOpError not_approved(FileOpStage stage, FileOpSide kept_in = FileOpSide::source, std::string kept_name = {},
                         FileOpFailure failure = FileOpFailure::not_approved) {
  FileOpError error =
      op_error(failure, stage, make_error("Another file than the approved one was found under its name."));
  error.kept_in = kept_in;
  error.kept_name = std::move(kept_name);
  return error;
}

// Moves `name` of `folder` to the hidden name `aside` of the same folder:
// RENAME_NOREPLACE, or where the file system lacks the flag a plain rename
// once `aside` was found free (no one else knows the name, so nothing can
// take it in between). 0 or the errno.
int set_aside(int folder, const std::string& name, const std::string& aside) {
  int err = outcome_of(sys().renameat2(folder, name.c_str(), folder, aside.c_str(), RENAME_NOREPLACE));
  if (!no_replace_flag_missing(err)) return err;
  return rename_to_free_name(folder, name.c_str(), folder, aside.c_str());
}

// Moves the entry under the hidden name `aside` to `name` of the same
// folder without replacing anything: RENAME_NOREPLACE, or where the flag is
// missing linkat then unlinkat of `aside` (which only the caller knows, so
// its removal by name removes nothing else). 0 or the errno; when only the
// removal of `aside` failed, the entry is under both names and 0 is given.
int move_from_aside(int folder, const std::string& aside, const std::string& name) {
  int err = outcome_of(sys().renameat2(folder, aside.c_str(), folder, name.c_str(), RENAME_NOREPLACE));
  if (!no_replace_flag_missing(err)) return err;
  if (int link_err = outcome_of(sys().linkat(folder, aside.c_str(), folder, name.c_str(), 0))) return link_err;
  sys().unlinkat(folder, aside.c_str(), 0);
  return 0;
}

// Where an entry set aside went back to: its own name (`kept_name` empty),
// a visible name, or, with `errnum` set, nowhere (it stays under `aside`,
// then `kept_name`).
struct PutBack {
  std::string kept_name;
  int errnum = 0;
};

bool same_entry(int folder, const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return sys().fstatat(folder, a.c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
         sys().fstatat(folder, b.c_str(), &second, AT_SYMLINK_NOFOLLOW) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Puts the entry under `aside` back under `name`; when that name was taken
// again meanwhile, under the first free visible name.
PutBack put_back(int folder, const std::string& aside, const std::string& name, const VisibleNames& visible) {
  int err = move_from_aside(folder, aside, name);
  if (err == 0) return {};
  if (err == EEXIST && same_entry(folder, aside, name)) {
    // Both names are of the one file (a put-back whose removal of the
    // hidden name failed before): only the hidden one goes.
    if (sys().unlinkat(folder, aside.c_str(), 0) == 0) return {};
    return PutBack{aside, errno};
  }
  for (int n = 1; err == EEXIST && visible && n <= kVisibleNameAttempts; ++n) {
    std::optional<std::string> other = c_name(visible(name, n));
    if (!other) break;
    err = move_from_aside(folder, aside, *other);
    if (err == 0) return PutBack{*other, 0};
  }
  return PutBack{aside, err};
}

// True when another program holds the file `st` describes, set aside as
// `aside` in `folder`, open for writing. What cannot be told (the file
// cannot be opened for reading, no lease is offered for it) counts as not.
bool held_open_for_writing(int folder, const std::string& aside, const struct stat& st) {
  UniqueFd fd(sys().openat(folder, aside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
  if (!fd.valid()) return false;
  struct stat opened {};
  if (sys().fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) return false;
  Result<FileWriters> writers = probe_file_writers(fd.get());
  return writers.ok() && *writers == FileWriters::present;
}

// What may be removed of an entry set aside: exactly the approved version.
std::function<bool(const struct stat&)> is_version_of(const ApprovedFile& approved) {
  return [approved](const struct stat& st) { return is_approved_file(file_stat_from(st), approved); };
}

// Removes `name` of `folder` only when what is under it is what `removable`
// accepts, by way of the hidden name `aside` (remove_approved_file). With
// `keep_if_written`, a file another program holds open for writing is not
// removed either: what the writer goes on writing would be lost with it.
FileOpStatus remove_entry_if(int folder, const std::string& name, const std::string& aside,
                             const std::function<bool(const struct stat&)>& removable, const VisibleNames& visible,
                             bool keep_if_written = false) {
  constexpr FileOpStage stage = FileOpStage::remove_source;
  if (int err = set_aside(folder, name, aside)) {
    // Nothing under the name: the approved file is not there any more.
    if (err == ENOENT) return not_approved(stage);
    return op_error(FileOpFailure::not_landed, stage, err);
  }
  struct stat st {};
  const bool read = sys().fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const int read_err = read ? 0 : errno;
  const bool may_go = read && removable(st);
  // Under its hidden name no one can open the file anew: a writer found now
  // had it open before, and none can come between this look and the
  // removal.
  if (may_go && keep_if_written && held_open_for_writing(folder, aside, st)) {
    FileOpError failure =
        op_error(FileOpFailure::not_landed, stage, make_error("Another program has the file open for writing."));
    failure.kept_name = put_back(folder, aside, name, visible).kept_name;
    flush_folder(folder);
    return failure;
  }
  if (may_go) {
    if (int err = outcome_of(sys().unlinkat(folder, aside.c_str(), 0))) {
      FileOpError failure = op_error(FileOpFailure::not_landed, stage, err);
      failure.kept_name = put_back(folder, aside, name, visible).kept_name;
      return failure;
    }
    if (int err = flush_folder(folder)) return op_error(FileOpFailure::landed_uncertain, FileOpStage::flush_folder, err);
    return {};
  }
  const PutBack back = put_back(folder, aside, name, visible);
  // The folder is flushed, so that after a power cut the entry is not
  // found under the hidden name instead.
  flush_folder(folder);
  if (!read) {
    FileOpError failure = op_error(FileOpFailure::not_landed, stage, read_err);
    failure.kept_name = back.kept_name;
    return failure;
  }
  return not_approved(stage, FileOpSide::source, back.kept_name);
}

// The rest of the refusing move where the file system lacks
// RENAME_NOREPLACE, once linkat made `to` a new link of what was at `from`:
// the new link is checked to be the approved file before the source name
// is removed (remove_entry_if). The new name is made durable before the
// source name is removed, so that a power cut in between cannot leave the
// file under neither name.
FileOpStatus finish_move_by_link(int from_folder, const std::string& from, int to_folder, const std::string& to,
                                 const ApprovedFile& approved, const AsideNames& aside) {
  struct stat linked {};
  if (sys().fstatat(to_folder, to.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0) {
    return op_error(FileOpFailure::landed_uncertain, FileOpStage::check, errno);
  }
  if (!is_approved_file(file_stat_from(linked), approved)) {
    // Another file took the source name: its new link goes again, but only
    // while the file keeps another name; otherwise it stays where it is.
    std::optional<std::string> hidden = c_name(aside.destination);
    if (!hidden) return op_error(FileOpFailure::landed_uncertain, FileOpStage::check, EINVAL);
    auto extra_link = [&linked](const struct stat& st) {
      return st.st_dev == linked.st_dev && st.st_ino == linked.st_ino && st.st_nlink > 1;
    };
    FileOpStatus undone = remove_entry_if(to_folder, to, *hidden, extra_link, aside.visible);
    if (undone.ok()) return not_approved(FileOpStage::move);
    FileOpError failure = std::move(undone).error();
    if (failure.failure == FileOpFailure::landed_uncertain) return failure;
    return not_approved(FileOpStage::move, FileOpSide::destination, failure.kept_name.empty() ? to : failure.kept_name);
  }
  if (int err = flush_folder(to_folder)) {
    return op_error(FileOpFailure::landed_uncertain, FileOpStage::flush_folder, err);
  }
  std::optional<std::string> hidden = c_name(aside.source);
  if (!hidden) return op_error(FileOpFailure::landed_uncertain, FileOpStage::remove_source, EINVAL);
  FileOpStatus removed = remove_entry_if(from_folder, from, *hidden, is_version_of(approved), aside.visible);
  if (removed.ok()) return {};
  FileOpError failure = std::move(removed).error();
  if (failure.failure == FileOpFailure::not_approved) {
    return not_approved(FileOpStage::remove_source, FileOpSide::source, failure.kept_name,
                        FileOpFailure::source_changed);
  }
  failure.failure = FileOpFailure::landed_uncertain;
  failure.unflushed = FileOpSide::source;
  return failure;
}

}  // namespace

bool no_replace_flag_missing(int err) { return err == EINVAL || err == ENOSYS; }

int flush_folder(int folder_fd) {
  if (sys().fsync(folder_fd) == 0) return 0;
  if (errno != EBADF) return errno;
  UniqueFd readable(sys().openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (!readable.valid()) return errno;
  return outcome_of(sys().fsync(readable.get()));
}

FileOpStatus move_no_replace(int from_folder, std::string_view from_name, int to_folder,
                             std::string_view to_name, const ApprovedFile& approved, const AsideNames& aside,
                             TargetFolder target) {
  std::optional<std::string> from = c_name(from_name);
  std::optional<std::string> to = c_name(to_name);
  if (!from || !to) return op_error(FileOpFailure::not_landed, FileOpStage::move, EINVAL);
  NewName how = NewName::renamed;
  if (int err = move_or_link(from_folder, from->c_str(), to_folder, to->c_str(), target, how)) {
    return refused_move(err, FileOpStage::move);
  }
  if (how == NewName::linked) return finish_move_by_link(from_folder, *from, to_folder, *to, approved, aside);

  // What was moved must be the approved file: another file may have taken
  // the name after the caller's check.
  const LandedEntry landed = check_landed_entry(to_folder, *to, from_folder, *from, approved);
  if (landed.landed == Landed::unread) {
    return op_error(FileOpFailure::landed_uncertain, FileOpStage::check, landed.errnum);
  }
  // The file is at its new name (or the other entry is back at its old
  // one): make that name durable, and then the removal of the other one
  // from a folder of its own, before anyone journals the outcome. In this
  // order a power cut between the two flushes leaves the file under both
  // names, never under none.
  const int first = landed.landed == Landed::returned ? from_folder : to_folder;
  const int second = landed.landed == Landed::returned ? to_folder : from_folder;
  int unflushed = first;
  int flush_err = flush_folder(first);
  if (flush_err == 0 && !same_folder(from_folder, to_folder)) {
    unflushed = second;
    flush_err = flush_folder(second);
  }
  if (flush_err != 0) {
    FileOpError failure = op_error(FileOpFailure::landed_uncertain, FileOpStage::flush_folder, flush_err);
    failure.unflushed = unflushed == to_folder ? FileOpSide::destination : FileOpSide::source;
    return failure;
  }
  switch (landed.landed) {
    case Landed::approved:
      return {};
    case Landed::returned:
      return not_approved(FileOpStage::move);
    case Landed::stayed: {
      FileOpError failure = not_approved(FileOpStage::move, FileOpSide::destination, *to);
      failure.errnum = landed.errnum;
      return failure;
    }
    case Landed::unread:
      break;
  }
  return {};
}

FileOpStatus publish_own_entry(int folder_fd, std::string_view draft_name, std::string_view to_name) {
  std::optional<std::string> draft = c_name(draft_name);
  std::optional<std::string> to = c_name(to_name);
  if (!draft || !to) return op_error(FileOpFailure::not_landed, FileOpStage::publish, EINVAL);
  TF_TRY_STATUS(publish_entry(folder_fd, draft->c_str(), folder_fd, to->c_str(),
                              [&] { return flush_folder(folder_fd); }, TargetFolder::own));
  if (int err = flush_folder(folder_fd)) return op_error(FileOpFailure::landed_uncertain, FileOpStage::flush_folder, err);
  return {};
}

LandedEntry check_landed_entry(int to_folder, std::string_view to_name, int from_folder, std::string_view from_name,
                               const ApprovedFile& approved) {
  std::optional<std::string> to = c_name(to_name);
  std::optional<std::string> from = c_name(from_name);
  if (!to || !from) return LandedEntry{Landed::unread, EINVAL};
  struct stat st {};
  if (sys().fstatat(to_folder, to->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return LandedEntry{Landed::unread, errno};
  }
  if (is_approved_file(file_stat_from(st), approved)) return LandedEntry{};
  if (sys().renameat2(to_folder, to->c_str(), from_folder, from->c_str(), RENAME_NOREPLACE) == 0) {
    return LandedEntry{Landed::returned, 0};
  }
  return LandedEntry{Landed::stayed, errno};
}

FileOpStatus remove_approved_file(int folder_fd, std::string_view name, const ApprovedFile& approved,
                                  std::string_view aside, const VisibleNames& visible) {
  std::optional<std::string> entry = c_name(name);
  std::optional<std::string> hidden = c_name(aside);
  if (!entry || !hidden) return op_error(FileOpFailure::not_landed, FileOpStage::remove_source, EINVAL);
  return remove_entry_if(folder_fd, *entry, *hidden, is_version_of(approved), visible, true);
}

Result<std::string> put_back_set_aside(int folder_fd, std::string_view aside, std::string_view name,
                                       const VisibleNames& visible, bool drop_extra_link) {
  std::optional<std::string> hidden = c_name(aside);
  std::optional<std::string> entry = c_name(name);
  if (!hidden || !entry) return os_error(EINVAL);
  struct stat st {};
  if (sys().fstatat(folder_fd, hidden->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::string();
    return os_error(errno);
  }
  if (drop_extra_link && !S_ISDIR(st.st_mode) && st.st_nlink > 1) {
    if (int err = outcome_of(sys().unlinkat(folder_fd, hidden->c_str(), 0))) return os_error(err);
    if (int err = flush_folder(folder_fd)) return os_error(err);
    return std::string();
  }
  const PutBack back = put_back(folder_fd, *hidden, *entry, visible);
  if (back.errnum != 0) return os_error(back.errnum);
  if (int err = flush_folder(folder_fd)) return os_error(err);
  return back.kept_name.empty() ? *entry : back.kept_name;
}

Status check_removable(int folder_fd, std::string_view name) {
  std::optional<std::string> entry = c_name(name);
  if (!entry) return os_error(EINVAL);
  struct statvfs mount {};
  if (sys().fstatvfs(folder_fd, &mount) != 0) return os_error(errno);
  if ((mount.f_flag & ST_RDONLY) != 0) return os_error(EROFS);
  if (sys().faccessat(folder_fd, ".", W_OK | X_OK, 0) != 0) return os_error(errno);
  struct stat folder {};
  if (sys().fstat(folder_fd, &folder) != 0) return os_error(errno);
  if ((folder.st_mode & S_ISVTX) != 0 && folder.st_uid != ::geteuid()) {
    struct stat file {};
    if (sys().fstatat(folder_fd, entry->c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
    if (file.st_uid != ::geteuid()) return os_error(EPERM);
  }
  return ok_status();
}

Result<SourceFile> open_source_file(int folder_fd, std::string_view name, std::string_view path) {
  std::optional<std::string> entry = c_name(name);
  if (!entry) return os_error(EINVAL);
  UniqueFd fd(sys().openat(folder_fd, entry->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0));
  if (!fd.valid()) {
    // ELOOP: the entry is a symbolic link.
    if (errno == ELOOP) return not_regular_file(path);
    return os_error(errno);
  }
  TF_TRY(stat, stat_descriptor(fd.get()));
  if (!stat.is_regular_file()) {
    return not_regular_file(path);
  }
  TF_TRY(filesystem, filesystem_id_of(fd.get(), stat.device));
  return SourceFile{std::move(fd), stat, filesystem};
}

FileOpStatus copy_to_new_file(const SourceFile& source, int folder_fd, std::string_view name,
                              const std::atomic<bool>& cancel,
                              const std::function<Status()>& before_publish,
                              const TemporaryNames& temporary_names) {
  assert(source.fd.valid());
  std::optional<std::string> target = c_name(name);
  if (!target) return op_error(FileOpFailure::not_landed, FileOpStage::create_temp, EINVAL);
  Result<TemporaryFile> temporary = create_temporary_file(folder_fd, temporary_names);
  if (!temporary.ok()) {
    return op_error(FileOpFailure::not_landed, FileOpStage::create_temp, std::move(temporary).error());
  }
  // The copy reads by offset, wherever the descriptor's position is.
  TF_TRY_STATUS(ContentCopy(source.fd.get(), temporary->fd(), cancel).run(source.stat.size));
  TF_TRY_STATUS(finish_copy(temporary->fd(), source.stat));
  if (before_publish) {
    Status checked = before_publish();
    if (!checked.ok()) {
      return op_error(FileOpFailure::not_landed, FileOpStage::check, std::move(checked).error());
    }
  }
  return publish_temporary(*temporary, folder_fd, target->c_str());
}

FileOpStatus write_new_file(std::string_view folder, std::string_view name, std::string_view contents) {
  std::optional<std::string> target = c_name(name);
  if (!target) return op_error(FileOpFailure::not_landed, FileOpStage::create_temp, EINVAL);
  UniqueFd folder_fd;
  if (int err = open_folder_without_links(folder, folder_fd)) {
    return op_error(FileOpFailure::not_landed, FileOpStage::create_temp, err);
  }
  Result<TemporaryFile> temporary = create_temporary_file(folder_fd.get());
  if (!temporary.ok()) {
    return op_error(FileOpFailure::not_landed, FileOpStage::create_temp, std::move(temporary).error());
  }
  if (int err = write_all(sys().write, temporary->fd(), contents)) {
    return op_error(FileOpFailure::not_landed, FileOpStage::copy, err);
  }
  mode_t mode = static_cast<mode_t>(0666) & ~current_umask();
  if (int err = outcome_of(sys().fchmod(temporary->fd(), mode))) {
    return op_error(FileOpFailure::not_landed, FileOpStage::finish_temp, err);
  }
  if (int err = outcome_of(sys().fsync(temporary->fd()))) {
    return op_error(FileOpFailure::not_landed, FileOpStage::finish_temp, err);
  }
  return publish_temporary(*temporary, folder_fd.get(), target->c_str());
}

Result<bool> remove_temporary_file(int folder_fd, std::string_view name, std::uint64_t longest) {
  std::optional<std::string> entry = c_name(name);
  if (!entry) return os_error(EINVAL);
  struct stat st {};
  if (sys().fstatat(folder_fd, entry->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return os_error(errno);
  }
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || static_cast<std::uint64_t>(st.st_size) > longest) {
    return false;
  }
  if (int err = outcome_of(sys().unlinkat(folder_fd, entry->c_str(), 0))) return os_error(err);
  if (int err = flush_folder(folder_fd)) return os_error(err);
  return true;
}

}  // namespace tf
