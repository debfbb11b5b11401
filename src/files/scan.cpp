// Fingerprints of single files and the walk over a watched folder.
#include "files/scan.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "files/path_rules.h"
#include "model/text.h"
#include "platform/dir_list.h"
#include "platform/file_stat.h"
#include "platform/paths.h"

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

// The walk of one scan: depth-first in listing order, one directory handle
// open at a time.
class FolderWalk {
 public:
  FolderWalk(std::string root, int max_depth) : root_(std::move(root)), max_depth_(max_depth) {}

  Status walk() { return walk_directory(root_, 0); }
  std::vector<ScannedFile>& files() { return files_; }

 private:
  Status walk_directory(const std::string& directory, int depth) {
    Result<std::vector<ListedEntry>> listed = list_directory(directory);
    if (!listed.ok()) {
      return wrap_error(std::move(listed).error(), "Cannot enumerate " + lossy_utf8(root_));
    }
    const int entry_depth = depth + 1;
    for (const ListedEntry& entry : *listed) {
      if (is_skipped_name(entry.name)) continue;
      const std::string path = directory + "/" + entry.name;
      switch (entry.type) {
        case ListedType::directory:
          if (entry_depth >= kMaxScanDepth) {
            return make_error("Folder nesting exceeds the 64-level safety limit.");
          }
          if (entry_depth < max_depth_) TF_TRY_STATUS(walk_directory(path, entry_depth));
          break;
        case ListedType::symlink:
        case ListedType::other:
          // Links are never followed; FIFOs, sockets and devices are not
          // files the rules can act on (and a FIFO could block a copy).
          break;
        case ListedType::regular_file:
          TF_TRY_STATUS(add_file(path));
          break;
      }
    }
    return ok_status();
  }

  Status add_file(const std::string& path) {
    if (files_.size() >= kMaxScannedFiles) {
      return make_error("Folder exceeds " + std::to_string(kMaxScannedFiles) +
                        " eligible files. Choose a narrower watched folder.");
    }
    if (!is_valid_utf8(path)) {
      return make_error("A filename is not valid Unicode; rename it before watching this folder.");
    }
    Result<Fingerprint> fingerprint = inspect_source(path);
    if (!fingerprint.ok()) return std::move(fingerprint).error();
    files_.push_back(ScannedFile{path, std::move(fingerprint).value()});
    return ok_status();
  }

  std::string root_;
  int max_depth_;
  std::vector<ScannedFile> files_;
};

}  // namespace

Result<Fingerprint> inspect_source(std::string_view path) {
  Result<UniqueFd> fd = open_path_nofollow(path);
  if (!fd.ok()) return wrap_error(std::move(fd).error(), "Cannot inspect " + lossy_utf8(path));
  Result<FileStat> stat = stat_descriptor(fd->get());
  if (!stat.ok()) return wrap_error(std::move(stat).error(), "Cannot inspect " + lossy_utf8(path));
  if (!stat->is_regular_file()) {
    return make_error("Only regular files can be processed: " + lossy_utf8(path));
  }
  Result<std::string> canonical = canonical_path_of_descriptor(fd->get(), path);
  if (!canonical.ok()) return std::move(canonical).error();
  if (path_key(*canonical) != path_key(path)) {
    return make_error("A source path traverses a symbolic link: " + lossy_utf8(path));
  }
  Result<std::uint64_t> filesystem = filesystem_id_of(fd->get(), stat->device);
  if (!filesystem.ok()) return std::move(filesystem).error();
  return fingerprint_from(*stat, *filesystem);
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
