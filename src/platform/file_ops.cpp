// Moves that refuse to replace, copies published through temporary files,
// and the fsync discipline that makes both survive a power cut.
#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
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

namespace tf {
namespace {

// 0 when a system call succeeded, else its errno.
int outcome_of(long result) { return result < 0 ? errno : 0; }

FileOpError op_error(FileOpFailure failure, FileOpStage stage, int errnum) {
  return FileOpError{failure, stage, errnum, os_error(errnum)};
}

FileOpError op_error(FileOpFailure failure, FileOpStage stage, Error error) {
  return FileOpError{failure, stage, 0, std::move(error)};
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

// The refusing move between two names, relative to folder descriptors:
// renameat2(RENAME_NOREPLACE), or linkat + unlinkat where the file system
// lacks the flag. In the fallback the new name is made durable with
// `flush_destination` (which returns 0 or the errno) before the old name is
// removed, so that a power cut between the two steps cannot leave the file
// under neither name; a failed flush keeps the old name and gives
// landed_uncertain. After renameat2 nothing is flushed here.
FileOpStatus move_entry(int from_dir, const char* from, int to_dir, const char* to,
                        FileOpStage stage, const std::function<int()>& flush_destination) {
  int err = outcome_of(sys().renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE));
  if (err == EINVAL || err == ENOSYS) {
    // linkat never replaces an existing name; without AT_SYMLINK_FOLLOW a
    // link is linked itself, not its target.
    err = outcome_of(sys().linkat(from_dir, from, to_dir, to, 0));
    if (err == 0) {
      if (int flush_err = flush_destination()) {
        return op_error(FileOpFailure::landed_uncertain, FileOpStage::flush_folder, flush_err);
      }
      int unlink_err = outcome_of(sys().unlinkat(from_dir, from, 0));
      if (unlink_err != 0) {
        FileOpStage removal = stage == FileOpStage::publish ? FileOpStage::remove_temp
                                                            : FileOpStage::remove_source;
        return op_error(FileOpFailure::landed_uncertain, removal, unlink_err);
      }
    }
  }
  if (err == 0) return {};
  if (err == EEXIST) return op_error(FileOpFailure::destination_exists, stage, err);
  if (err == EXDEV) return op_error(FileOpFailure::other_volume, stage, err);
  return op_error(FileOpFailure::not_landed, stage, err);
}

int flush_folder(int folder_fd) {
  return outcome_of(sys().fsync(folder_fd));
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

Result<TemporaryFile> create_temporary_file(int folder_fd) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    TF_TRY(name, random_temporary_name());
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
  FileOpStatus published = move_entry(folder_fd, temporary.name().c_str(), folder_fd, name, FileOpStage::publish,
                                      [&] { return flush_folder(folder_fd); });
  if (!published.ok() && published.error().failure != FileOpFailure::landed_uncertain) return published;
  if (published.ok()) temporary.mark_published();
  int flush_err = flush_folder(folder_fd);
  if (!published.ok()) return published;
  if (flush_err != 0) {
    return op_error(FileOpFailure::landed_uncertain, FileOpStage::flush_folder, flush_err);
  }
  return {};
}

}  // namespace

FileOpStatus move_no_replace(int from_folder, std::string_view from_name, int to_folder,
                             std::string_view to_name) {
  std::optional<std::string> from = c_name(from_name);
  std::optional<std::string> to = c_name(to_name);
  if (!from || !to) return op_error(FileOpFailure::not_landed, FileOpStage::move, EINVAL);
  FileOpStatus moved = move_entry(from_folder, from->c_str(), to_folder, to->c_str(), FileOpStage::move,
                                  [&] { return flush_folder(to_folder); });
  if (!moved.ok() && moved.error().failure != FileOpFailure::landed_uncertain) return moved;
  if (!moved.ok() && moved.error().stage == FileOpStage::flush_folder) return moved;
  // The file is at its new name: make that name durable, and then the
  // removal of the old one from a folder of its own, before anyone journals
  // the move as done. In this order a power cut between the two flushes
  // leaves the file under both names, never under none.
  int flush_err = flush_folder(to_folder);
  if (!moved.ok()) return moved;
  if (flush_err == 0 && !same_folder(from_folder, to_folder)) flush_err = flush_folder(from_folder);
  if (flush_err != 0) {
    return op_error(FileOpFailure::landed_uncertain, FileOpStage::flush_folder, flush_err);
  }
  return {};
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
                              const std::function<Status()>& before_publish) {
  assert(source.fd.valid());
  std::optional<std::string> target = c_name(name);
  if (!target) return op_error(FileOpFailure::not_landed, FileOpStage::create_temp, EINVAL);
  Result<TemporaryFile> temporary = create_temporary_file(folder_fd);
  if (!temporary.ok()) {
    return FileOpError{FileOpFailure::not_landed, FileOpStage::create_temp, 0,
                       std::move(temporary).error()};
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
    return FileOpError{FileOpFailure::not_landed, FileOpStage::create_temp, 0,
                       std::move(temporary).error()};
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

Status remove_file(int folder_fd, std::string_view name) {
  std::optional<std::string> entry = c_name(name);
  if (!entry) return os_error(EINVAL);
  if (int err = outcome_of(sys().unlinkat(folder_fd, entry->c_str(), 0))) return os_error(err);
  if (int err = flush_folder(folder_fd)) return os_error(err);
  return ok_status();
}

}  // namespace tf
