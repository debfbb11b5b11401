// Fingerprints of single files and the walk over a watched folder.
#include "files/scan.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <optional>

#include "files/path_parts.h"
#include "files/path_rules.h"
#include "model/text.h"
#include "platform/dir_list.h"
#include "platform/file_stat.h"
#include "platform/open_folder.h"

namespace tf {
namespace {

Fingerprint fingerprint_from(const FileStat& stat, std::uint64_t filesystem_id) {
  return Fingerprint{stat.size, stat.modified_seconds, stat.modified_nanos,
                     file_id_text(filesystem_id, stat.inode)};
}

Error source_changed(std::string_view path) {
  return make_error("Source changed since approval: " + lossy_utf8(path) +
                    ". No further action was taken.");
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
  Result<FileStat> stat = stat_descriptor(folder_fd);
  if (!stat.ok()) return std::move(stat).error();
  Result<std::uint64_t> filesystem = filesystem_id_of(folder_fd, stat->device);
  if (!filesystem.ok()) return std::move(filesystem).error();
  return FolderIdentity{*stat, *filesystem};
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
    Result<std::uint64_t> own = filesystem_id_of_entry(folder_fd, name, stat->device);
    if (!own.ok()) return std::move(own).error();
    filesystem = *own;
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
  FolderWalk(std::string root, int max_depth) : root_(std::move(root)), max_depth_(max_depth) {}

  Status walk() { return walk_directory(root_, 0); }
  std::vector<ScannedFile>& files() { return files_; }

 private:
  Error cannot_enumerate(Error cause) const {
    return wrap_error(std::move(cause), "Cannot enumerate " + lossy_utf8(root_));
  }

  Status walk_directory(const std::string& directory, int depth) {
    std::vector<ListedEntry> listed;
    std::vector<std::optional<Result<Fingerprint>>> fingerprints;
    {
      UniqueFd folder;
      if (int err = open_folder_without_links(directory, folder)) return cannot_enumerate(os_error(err));
      Result<FolderIdentity> identity = identify_folder(folder.get());
      if (!identity.ok()) return cannot_enumerate(std::move(identity).error());
      if (int err = read_directory(folder.get(), listed)) return cannot_enumerate(os_error(err));
      fingerprints.resize(listed.size());
      for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].type != ListedType::regular_file || is_skipped_name(listed[i].name)) continue;
        fingerprints[i] = fingerprint_at(folder.get(), *identity, listed[i].name, directory + "/" + listed[i].name);
      }
    }
    const int entry_depth = depth + 1;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const ListedEntry& entry = listed[i];
      if (is_skipped_name(entry.name)) continue;
      switch (entry.type) {
        case ListedType::directory:
          if (entry_depth >= kMaxScanDepth) {
            return make_error("Folder nesting exceeds the 64-level safety limit.");
          }
          if (entry_depth < max_depth_) TF_TRY_STATUS(walk_directory(directory + "/" + entry.name, entry_depth));
          break;
        case ListedType::symlink:
        case ListedType::other:
          // Links are never followed; FIFOs, sockets and devices are not
          // files the rules can act on (and a FIFO could block a copy).
          break;
        case ListedType::regular_file:
          TF_TRY_STATUS(add_file(directory + "/" + entry.name, std::move(*fingerprints[i])));
          break;
      }
    }
    return ok_status();
  }

  Status add_file(std::string path, Result<Fingerprint> fingerprint) {
    if (files_.size() >= kMaxScannedFiles) {
      return make_error("Folder exceeds " + std::to_string(kMaxScannedFiles) +
                        " eligible files. Choose a narrower watched folder.");
    }
    if (!is_valid_utf8(path)) {
      return make_error("A filename is not valid Unicode; rename it before watching this folder.");
    }
    if (!fingerprint.ok()) return std::move(fingerprint).error();
    files_.push_back(ScannedFile{std::move(path), std::move(fingerprint).value()});
    return ok_status();
  }

  std::string root_;
  int max_depth_;
  std::vector<ScannedFile> files_;
};

}  // namespace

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
  Result<Fingerprint> current = fingerprint_at(
      entry.folder.get(), FolderIdentity{entry.folder_stat, entry.folder_filesystem_id}, entry.name, entry.path, &read);
  if (!current.ok()) return std::move(current).error();
  if (*current != approved) return source_changed(entry.path);
  return read;
}

Result<Fingerprint> inspect_source(std::string_view path) {
  Result<FolderEntry> entry = open_source_entry(path);
  if (!entry.ok()) return std::move(entry).error();
  return inspect_entry(*entry);
}

Status verify_source_unchanged(std::string_view path, const Fingerprint& approved) {
  Result<Fingerprint> current = inspect_source(path);
  if (!current.ok()) return std::move(current).error();
  if (*current != approved) return source_changed(path);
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

bool is_skipped_name(std::string_view name) { return is_skipped_entry_name(name); }

bool path_components_less(std::string_view a, std::string_view b) {
  std::size_t ia = 0;
  std::size_t ib = 0;
  for (;;) {
    if (ia >= a.size() || ib >= b.size()) return ia >= a.size() && ib < b.size();
    std::size_t ea = a.find('/', ia);
    std::size_t eb = b.find('/', ib);
    if (ea == std::string_view::npos) ea = a.size();
    if (eb == std::string_view::npos) eb = b.size();
    const std::string_view ca = a.substr(ia, ea - ia);
    const std::string_view cb = b.substr(ib, eb - ib);
    if (ca != cb) return ca < cb;  // byte order: string_view compares as unsigned char
    ia = ea + 1;
    ib = eb + 1;
  }
}

Result<std::vector<ScannedFile>> scan_folder(std::string_view folder_path, bool recursive) {
  Result<std::string> root = resolve_folder(folder_path, true);
  if (!root.ok()) return std::move(root).error();
  FolderWalk walk(std::move(root).value(), walk_depth_limit(recursive));
  TF_TRY_STATUS(walk.walk());
  std::vector<ScannedFile> files = std::move(walk.files());
  std::sort(files.begin(), files.end(), [](const ScannedFile& x, const ScannedFile& y) {
    return path_components_less(x.path, y.path);
  });
  return files;
}

Result<std::vector<ScannedFile>> scan_folder(const Folder& folder) {
  return scan_folder(folder.path, folder.recursive);
}

}  // namespace tf
