// Fingerprints of single files and the walk over a watched folder.
#include "files/scan.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <optional>

#include "model/path_rules.h"
#include "model/text.h"
#include "platform/dir_list.h"
#include "platform/file_stat.h"
#include "platform/open_folder.h"
#include "platform/path_parts.h"
#include "platform/scan_limits.h"
#include "platform/writer_probe.h"

namespace tf {
namespace {

Fingerprint fingerprint_from(const FileStat& stat, std::uint64_t filesystem_id) {
  return Fingerprint{stat.size, stat.modified_seconds, stat.modified_nanos,
                     file_id_text(filesystem_id, stat.inode)};
}

// True for an absolute path without "." or ".." components: one whose
// folders, if none is a link, make up its canonical path.
bool is_plain_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/' && !has_dot_component(path);
}

Error traverses_link(std::string_view path) {
  return make_error("A source path traverses a symbolic link: " + lossy_utf8(path));
}

Error not_regular(std::string_view path) {
  return make_error("Only regular files can be processed: " + lossy_utf8(path));
}

Error cannot_inspect(std::string_view path, Error cause) {
  return wrap_error(std::move(cause), "Cannot inspect " + lossy_utf8(path));
}

}  // namespace

Result<FolderIdentity> identify_folder(int folder_fd) {
  TF_TRY(stat, stat_descriptor(folder_fd));
  TF_TRY(filesystem, filesystem_id_of(folder_fd, stat.device));
  return FolderIdentity{stat, filesystem};
}

namespace {

// The Fingerprint of the entry `name` of an open folder: one fstatat, and
// for a file on another file system than its folder its own file system id.
Result<Fingerprint> fingerprint_at(int folder_fd, const FolderIdentity& folder, std::string_view name,
                                   std::string_view path, FileStat* read = nullptr) {
  Result<FileStat> stat = stat_entry_at(folder_fd, name);
  if (!stat.ok()) return cannot_inspect(path, std::move(stat).error());
  if (!stat->is_regular_file()) return not_regular(path);
  std::uint64_t filesystem = folder.filesystem_id;
  if (stat->device != folder.stat.device) {
    TF_TRY(own, filesystem_id_of_entry(folder_fd, name, stat->device));
    filesystem = own;
  }
  if (read != nullptr) *read = *stat;
  return fingerprint_from(*stat, filesystem);
}

// The walk of one scan: depth-first in listing order, one folder open at a
// time. Each folder is opened from its path without links, identified once,
// listed to its end and every file in it read with one fstatat before it is
// closed; only then are its subfolders entered, in listing order, and its
// files added, so that every failure surfaces in the same order as a walk
// that inspected each entry in turn.
class FolderWalk {
 public:
  FolderWalk(std::string root, int max_depth, const LeftAloneFolders& left_alone)
      : root_(std::move(root)), max_depth_(max_depth), left_alone_(left_alone) {}

  Status walk() { return walk_directory(root_, is_valid_utf8(root_), 0); }
  std::vector<ScannedFile>& files() { return files_; }

 private:
  Error cannot_enumerate(Error cause) const {
    return wrap_error(std::move(cause), "Cannot enumerate " + lossy_utf8(root_));
  }

  // `valid_utf8`: whether `directory` is valid UTF-8, so that a path below
  // it is whenever the names added to it are.
  Status walk_directory(const std::string& directory, bool valid_utf8, int depth) {
    // The entries the walk goes on with (names skipped by the filter left
    // out), and for each file its path and its fingerprint.
    struct Kept {
      const ListedEntry* entry;
      std::string path;
      std::optional<Result<Fingerprint>> fingerprint;
    };
    std::vector<ListedEntry> listed;
    std::vector<Kept> kept;
    {
      UniqueFd folder;
      if (int err = open_folder_without_links(directory, folder)) return cannot_enumerate(os_error(err));
      Result<FolderIdentity> identity = identify_folder(folder.get());
      if (!identity.ok()) return cannot_enumerate(std::move(identity).error());
      if (std::find(left_alone_.begin(), left_alone_.end(), identity->stat.identity()) != left_alone_.end()) {
        return ok_status();
      }
      if (int err = read_directory(folder.get(), listed)) return cannot_enumerate(os_error(err));
      kept.reserve(listed.size());
      for (const ListedEntry& entry : listed) {
        if (is_skipped_entry_name(entry.name)) continue;
        Kept& one = kept.emplace_back(Kept{&entry, {}, std::nullopt});
        if (entry.type == EntryType::symlink || entry.type == EntryType::other) continue;
        one.path.reserve(directory.size() + 1 + entry.name.size());
        one.path.append(directory).append(1, '/').append(entry.name);
        if (entry.type == EntryType::regular_file) {
          one.fingerprint = fingerprint_at(folder.get(), *identity, entry.name, one.path);
        }
      }
    }
    const int entry_depth = depth + 1;
    for (Kept& one : kept) {
      const ListedEntry& entry = *one.entry;
      switch (entry.type) {
        case EntryType::directory:
          if (entry_depth >= kRecursiveWalkDepthLimit) {
            return make_error("Folder nesting exceeds the 64-level safety limit.");
          }
          if (entry_depth < max_depth_) {
            TF_TRY_STATUS(walk_directory(one.path, valid_utf8 && is_valid_utf8(entry.name), entry_depth));
          }
          break;
        case EntryType::symlink:
        case EntryType::other:
          // Links are never followed; FIFOs, sockets and devices are not
          // files the rules can act on (and a FIFO could block a copy).
          break;
        case EntryType::regular_file:
          TF_TRY_STATUS(add_file(std::move(one.path), valid_utf8 && is_valid_utf8(entry.name),
                                 std::move(*one.fingerprint)));
          break;
      }
    }
    return ok_status();
  }

  Status add_file(std::string path, bool valid_utf8, Result<Fingerprint> fingerprint) {
    if (files_.size() >= kMaxScannedFiles) {
      return make_error("Folder exceeds " + std::to_string(kMaxScannedFiles) +
                        " eligible files. Choose a narrower watched folder.");
    }
    if (!valid_utf8) {
      return make_error("A filename is not valid Unicode; rename it before watching this folder.");
    }
    if (!fingerprint.ok()) return std::move(fingerprint).error();
    files_.push_back(ScannedFile{std::move(path), std::move(fingerprint).value()});
    return ok_status();
  }

  std::string root_;
  int max_depth_;
  const LeftAloneFolders& left_alone_;
  std::vector<ScannedFile> files_;
};

}  // namespace

std::string path_beside(const FolderEntry& entry, std::string_view name) {
  return entry.path.substr(0, entry.path.size() - entry.name.size()) + std::string(name);
}

Error source_changed(std::string_view path) {
  return make_error("Source changed since approval: " + lossy_utf8(path) + ". No further action was taken.");
}

Result<FolderEntry> open_source_entry(std::string_view path) {
  if (!is_plain_absolute(path)) return traverses_link(path);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = path.substr(slash + 1);
  if (name.empty()) return not_regular(path);
  FolderEntry entry;
  entry.path = std::string(path);
  entry.name = std::string(name);
  const std::string_view folder = slash == 0 ? std::string_view("/") : path.substr(0, slash);
  if (int err = open_folder_without_links(folder, entry.folder)) {
    if (err == ELOOP) return traverses_link(path);
    return cannot_inspect(path, os_error(err));
  }
  Result<FolderIdentity> identity = identify_folder(entry.folder.get());
  if (!identity.ok()) return cannot_inspect(path, std::move(identity).error());
  entry.folder_stat = identity->stat;
  entry.folder_filesystem_id = identity->filesystem_id;
  return entry;
}

Result<Fingerprint> inspect_entry(const FolderEntry& entry) {
  return fingerprint_at(entry.folder.get(), FolderIdentity{entry.folder_stat, entry.folder_filesystem_id},
                        entry.name, entry.path);
}

Result<FileStat> verify_entry_unchanged(const FolderEntry& entry, const Fingerprint& approved) {
  FileStat read;
  TF_TRY(current, fingerprint_at(entry.folder.get(), FolderIdentity{entry.folder_stat, entry.folder_filesystem_id},
                                 entry.name, entry.path, &read));
  if (current != approved) return source_changed(entry.path);
  return read;
}

Result<Fingerprint> inspect_source(std::string_view path) {
  TF_TRY(entry, open_source_entry(path));
  return inspect_entry(entry);
}

Status verify_source_unchanged(std::string_view path, const Fingerprint& approved) {
  TF_TRY(current, inspect_source(path));
  if (current != approved) return source_changed(path);
  return ok_status();
}

bool fingerprints_match(const Result<Fingerprint>& reading, const Fingerprint& expected) {
  return reading.ok() && *reading == expected;
}

Fingerprint fingerprint_of(const SourceFile& source) {
  return fingerprint_from(source.stat, source.filesystem_id);
}

Status verify_opened_source(const SourceFile& source, std::string_view path,
                            const Fingerprint& approved) {
  if (!source.stat.is_regular_file() || fingerprint_of(source) != approved) {
    return source_changed(path);
  }
  return ok_status();
}

WriterCheck check_writers(std::string_view path, const Fingerprint& expected) {
  Result<FolderEntry> entry = open_source_entry(path);
  if (!entry.ok()) return WriterCheck::quiet;
  Result<SourceFile> opened = open_source_file(entry->folder.get(), entry->name, path);
  if (!opened.ok()) return WriterCheck::quiet;
  if (!verify_opened_source(*opened, path, expected).ok()) return WriterCheck::changed;
  Result<FileWriters> writers = probe_file_writers(opened->fd.get());
  return writers.ok() && *writers == FileWriters::present ? WriterCheck::being_written : WriterCheck::quiet;
}

// One pass up to the first byte where the paths differ: the components
// before it are equal; at it, a component that ends ("/", or the end of
// the path) sorts before one that goes on, and otherwise the two bytes
// decide. So "/" counts as lower than every other byte, and a path that is
// a prefix of the other comes first.
bool path_components_less(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t i = 0;
  // Eight bytes at a time over the long common start (the root) of paths
  // that are sorted together.
  for (; i + 8 <= common; i += 8) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
  }
  while (i < common && a[i] == b[i]) ++i;
  if (i == common) return a.size() < b.size();
  auto rank = [](char c) { return c == '/' ? 0u : static_cast<unsigned>(static_cast<unsigned char>(c)); };
  return rank(a[i]) < rank(b[i]);
}

Result<std::vector<ScannedFile>> scan_folder(std::string_view folder_path, bool recursive,
                                             const LeftAloneFolders& left_alone) {
  TF_TRY(root, resolve_folder(folder_path, true));
  // Every path starts with the root and a "/": the order is that of what
  // follows.
  const std::size_t below_root = root.size() + 1;
  FolderWalk walk(std::move(root), walk_depth_limit(recursive), left_alone);
  TF_TRY_STATUS(walk.walk());
  std::vector<ScannedFile>& listed = walk.files();
  // Sorted by position, then each file moved once into its place.
  std::vector<std::uint32_t> order(listed.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::sort(order.begin(), order.end(), [&listed, below_root](std::uint32_t x, std::uint32_t y) {
    return path_components_less(std::string_view(listed[x].path).substr(below_root),
                                std::string_view(listed[y].path).substr(below_root));
  });
  std::vector<ScannedFile> files;
  files.reserve(listed.size());
  for (std::uint32_t index : order) files.push_back(std::move(listed[index]));
  return files;
}

Result<std::vector<ScannedFile>> scan_folder(const Folder& folder, const LeftAloneFolders& left_alone) {
  return scan_folder(folder.path, folder.recursive, left_alone);
}

}  // namespace tf
