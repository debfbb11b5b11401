// The trash: the freedesktop.org layout written through folder descriptors.
#include "platform/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_ops.h"
#include "platform/file_stat.h"
#include "platform/mount_table.h"
#include "platform/open_folder.h"
#include "platform/path_parts.h"
#include "platform/random.h"
#include "platform/read_file.h"
#include "platform/system_calls.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace tf {
namespace {

// Longest name a Linux file system takes, in bytes.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::string_view kInfoSuffix = ".trashinfo";
// The key of an information file's line that tells which run of this
// program wrote it (trash viewers ignore keys they do not know).
constexpr std::string_view kOwnerKey = "X-Tidyframe-Run";
// How much of an information file is read to find that line.
constexpr std::size_t kInfoFilePrefixBytes = 8192;
// How many numbered names are tried before the trash is reported full.
constexpr int kTrashNameAttempts = 65536;

Error changed_error() {
  return make_error("The file changed after it was approved; it was left in place.");
}

Error system_error(std::string sentence, int errnum) {
  return make_error(std::move(sentence), os_error_text(errnum));
}

// After the file landed in the trash as `landed`: "The file was moved to
// the trash as {landed}, but {what}", with `cause`.
constexpr std::string_view kUnchecked = "could not be checked there";
constexpr std::string_view kTrashUnflushed = "the trash folder could not be flushed to disk";
constexpr std::string_view kFolderUnflushed = "the folder it left could not be flushed to disk";
constexpr std::string_view kNotRemoved = "could not be removed from its folder";
Error trashed_but(const std::string& landed, std::string_view what, Error cause) {
  return wrap_error(std::move(cause), "The file was moved to the trash as " + landed + ", but " + std::string(what));
}

// Another file took the approved file's name and stayed in the trash as
// `landed`; `errnum` (0: none) is what kept it from going back.
Error another_file_trashed(const std::string& landed, int errnum) {
  std::string sentence =
      "Another file took the approved file's place and was moved to the trash as " + landed + "; restore it from there";
  return errnum == 0 ? make_error(std::move(sentence)) : system_error(std::move(sentence), errnum);
}

// --- Folders ----------------------------------------------------------------
// Each returns 0 or the errno of the call that failed.

int read_statx(int dirfd, const char* name, int flags, struct statx& st) {
  return sys().statx(dirfd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_MNT_ID,
                     &st) == 0
             ? 0
             : errno;
}

// Opens the folder `name` of `parent` (one component) without following a
// link: a link there fails with ELOOP or ENOTDIR.
int open_folder_no_follow(int parent, const std::string& name, int access, UniqueFd& out) {
  int fd = sys().openat(parent, name.c_str(), access | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  out = UniqueFd(fd);
  return 0;
}

// The same, creating the folder with mode 0700 first when it is missing;
// a folder made here is made durable in its parent before anything is put
// in it, or a power cut could take it away with the file moved into it.
int open_or_create_folder(int parent, const std::string& name, UniqueFd& out) {
  if (sys().mkdirat(parent, name.c_str(), 0700) == 0) {
    if (int err = flush_folder(parent)) return err;
  } else if (errno != EEXIST) {
    return errno;
  }
  return open_folder_no_follow(parent, name, O_RDONLY, out);
}

// --- Trash folders ------------------------------------------------------------

struct TrashFolders {
  // The trash folder's path, for messages.
  std::string path;
  // The top folder that Path= is relative to; empty in the home trash,
  // whose Path= is absolute.
  std::string top;
  UniqueFd files;
  UniqueFd info;
};

Error foreign_trash_error(const std::string& path) {
  return make_error("The trash folder " + path + " belongs to another user; it was not used.");
}

// Opens (creating them when missing) files/ and info/ of the trash folder
// `out.path`, open as `trash`. Each must be a folder of this user, as the
// trash folder itself: its owner is read on the descriptor opened, so the
// folder checked is the folder used. A system error is reported as
// `failure` with the system's message as cause.
Status open_trash_contents(int trash, TrashFolders& out, const std::string& failure) {
  for (auto [name, folder] : {std::pair{"files", &out.files}, std::pair{"info", &out.info}}) {
    if (int err = open_or_create_folder(trash, name, *folder)) return system_error(failure, err);
    struct stat owner {};
    if (sys().fstat(folder->get(), &owner) != 0) return system_error(failure, errno);
    if (owner.st_uid != ::getuid()) return foreign_trash_error(out.path + "/" + name);
  }
  return ok_status();
}

// $XDG_DATA_HOME when it is absolute, else $HOME/.local/share; nullopt
// when neither is known.
std::optional<std::string> home_data_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share";
  return std::nullopt;
}

// The home trash, when the home data folder (or, while it does not exist
// yet, its nearest existing ancestor) is on the mount `entry_mount`;
// nullopt when it is on another mount. The data folder is the user's own
// setting, so links on its way are followed; the folders created below it
// and the trash folders are never links.
Result<std::optional<TrashFolders>> open_home_trash(std::uint64_t entry_mount) {
  const std::optional<std::string> data = home_data_folder();
  if (!data) {
    return make_error(
        "The home trash cannot be found: neither XDG_DATA_HOME nor HOME is an absolute path.");
  }
  const std::string trash_path = join_path(*data, "Trash");
  const auto failed = [&](int err) {
    return system_error("Cannot open the home trash folder " + trash_path, err);
  };
  const std::vector<std::string_view> components = path_components(*data);
  const std::vector<std::string> parts(components.begin(), components.end());
  UniqueFd folder(sys().open("/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!folder.valid()) return failed(errno);
  std::size_t existing = 0;
  for (; existing < parts.size(); ++existing) {
    int fd = sys().openat(folder.get(), parts[existing].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
      if (errno == ENOENT) break;
      return failed(errno);
    }
    folder = UniqueFd(fd);
  }
  struct statx st {};
  if (int err = read_statx(folder.get(), "", AT_EMPTY_PATH, st)) return failed(err);
  if ((st.stx_mask & STATX_MNT_ID) == 0) return failed(ENOSYS);
  if (st.stx_mnt_id != entry_mount) return std::optional<TrashFolders>();

  for (; existing < parts.size(); ++existing) {
    UniqueFd made;
    if (int err = open_or_create_folder(folder.get(), parts[existing], made)) return failed(err);
    folder = std::move(made);
  }
  UniqueFd trash;
  if (int err = open_or_create_folder(folder.get(), "Trash", trash)) return failed(err);
  TrashFolders out{trash_path, std::string(), UniqueFd(), UniqueFd()};
  TF_TRY_STATUS(open_trash_contents(trash.get(), out, "Cannot open the home trash folder " + trash_path));
  return std::optional<TrashFolders>(std::move(out));
}

// Where the mount with identifier `mount` is mounted.
Result<std::string> mount_point_of(std::uint64_t mount) {
  TF_TRY(table, read_mount_table());
  for (const MountEntry& entry : table) {
    if (entry.id == mount) return entry.mount_point;
  }
  return make_error("The file system is not in this process's mount table.");
}

// .Trash/$uid at the top folder `top`: only when .Trash is a real sticky
// folder (not a link) and $uid in it is a folder (not a link) of this
// user. nullopt when any of this does not hold or cannot be set up.
std::optional<TrashFolders> open_shared_trash(int top, const std::string& top_path) {
  const std::string uid = std::to_string(::getuid());
  UniqueFd shared;
  if (open_folder_no_follow(top, ".Trash", O_PATH, shared) != 0) return std::nullopt;
  struct stat st {};
  if (sys().fstat(shared.get(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0) {
    return std::nullopt;
  }
  UniqueFd own;
  if (open_or_create_folder(shared.get(), uid, own) != 0) return std::nullopt;
  if (sys().fstat(own.get(), &st) != 0 || st.st_uid != ::getuid()) return std::nullopt;
  TrashFolders out{join_path(top_path, ".Trash/" + uid), top_path, UniqueFd(), UniqueFd()};
  if (!open_trash_contents(own.get(), out, std::string()).ok()) return std::nullopt;
  return out;
}

// The trash at the top folder of the mount `entry_mount`: .Trash/$uid when
// usable, else .Trash-$uid.
Result<TrashFolders> open_top_trash(std::uint64_t entry_mount) {
  Result<std::string> top = mount_point_of(entry_mount);
  if (!top.ok()) {
    return wrap_error(std::move(top).error(), "Cannot find the top folder of the file's file system");
  }
  UniqueFd top_fd;
  if (int err = open_folder_without_links(*top, top_fd, FolderAccess::path_only)) {
    return system_error("Cannot open the top folder " + *top + " of the file's file system", err);
  }
  struct statx st {};
  if (int err = read_statx(top_fd.get(), "", AT_EMPTY_PATH, st)) {
    return system_error("Cannot open the top folder " + *top + " of the file's file system", err);
  }
  const bool root_known = (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
  if ((st.stx_mask & STATX_MNT_ID) == 0 || st.stx_mnt_id != entry_mount ||
      (root_known && (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0)) {
    return make_error("Cannot find the top folder of the file's file system: " + *top +
                      " is covered by another file system.");
  }

  if (std::optional<TrashFolders> shared = open_shared_trash(top_fd.get(), *top)) {
    return std::move(*shared);
  }
  const std::string own_name = ".Trash-" + std::to_string(::getuid());
  const std::string own_path = join_path(*top, own_name);
  const auto failed = [&](int err) { return system_error("Cannot use the trash folder " + own_path, err); };
  UniqueFd own;
  if (int err = open_or_create_folder(top_fd.get(), own_name, own)) return failed(err);
  struct stat owner {};
  if (sys().fstat(own.get(), &owner) != 0) return failed(errno);
  if (owner.st_uid != ::getuid()) return foreign_trash_error(own_path);
  TrashFolders out{own_path, *top, UniqueFd(), UniqueFd()};
  TF_TRY_STATUS(open_trash_contents(own.get(), out, "Cannot use the trash folder " + own_path));
  return out;
}

// The trash on the file's own mount.
Result<TrashFolders> open_trash(std::uint64_t entry_mount) {
  TF_TRY(home, open_home_trash(entry_mount));
  if (home.has_value()) return std::move(*home);
  return open_top_trash(entry_mount);
}

// --- The information file -------------------------------------------------------

// Every byte but letters, digits and "-._~/" as %XX, as in URLs.
std::string percent_encoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (char c : path) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                       byte == '~' || byte == '/';
    if (plain) {
      text += c;
    } else {
      text += '%';
      text += kHex[byte >> 4];
      text += kHex[byte & 0xF];
    }
  }
  return text;
}

// The Path= value before encoding: absolute in the home trash; relative to
// the top folder in the others, or absolute should the file's path not lie
// below it.
std::string path_value(std::string_view original, const std::string& top) {
  if (top.empty()) return std::string(original);
  if (top == "/") return std::string(original.substr(1));
  if (original.size() > top.size() + 1 && original.substr(0, top.size()) == top &&
      original[top.size()] == '/') {
    return std::string(original.substr(top.size() + 1));
  }
  return std::string(original);
}

// The local time now as YYYY-MM-DDThh:mm:ss.
Result<std::string> local_time_text() {
  ::tzset();  // localtime_r need not look at TZ again by itself
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  errno = 0;
  if (::localtime_r(&now, &local) == nullptr) return os_error(errno != 0 ? errno : EOVERFLOW);
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) return os_error(EOVERFLOW);
  return std::string(text);
}

// The longest prefix of `text` of at most `max` bytes that does not cut a
// UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// The name in files/ at the `attempt`-th try (1 first): the file's own
// name, then "stem.N.ext" (".name.N" for a name that starts with its only
// dot), the stem shortened so that NAME.trashinfo fits in 255 bytes.
std::string trash_name(std::string_view name, int attempt) {
  const std::size_t limit = kMaxNameBytes - kInfoSuffix.size();
  const std::string number = attempt == 1 ? std::string() : "." + std::to_string(attempt);
  const std::size_t dot = name.rfind('.');
  std::string_view extension =
      dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ? std::string_view() : name.substr(dot);
  // An "extension" that leaves no room for the stem is part of the stem.
  if (extension.size() + number.size() >= limit) extension = std::string_view();
  const std::string_view stem = name.substr(0, name.size() - extension.size());
  std::string result(utf8_prefix(stem, limit - number.size() - extension.size()));
  result += number;
  result += extension;
  return result;
}

// An information file this call created: removed again (and the removal
// flushed) when it goes out of scope, unless the file it describes landed.
class InfoFile {
 public:
  InfoFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
  InfoFile(const InfoFile&) = delete;
  InfoFile& operator=(const InfoFile&) = delete;
  ~InfoFile() {
    if (kept_) return;
    // Nothing more can be done should either fail; the error that led here
    // is what the caller reports.
    if (sys().unlinkat(folder_, name_.c_str(), 0) == 0) sys().fsync(folder_);
  }
  void keep() { kept_ = true; }

 private:
  int folder_;
  std::string name_;
  bool kept_ = false;
};

// Creates info/`name` exclusively and writes and flushes `text` into it,
// then flushes info/. Returns no file (nullptr) when the name is taken.
// With a `draft` name (hidden, the caller's own), the text is first
// written and flushed under that name and then published under `name`
// (publish_own_entry: the refusing move, or where the file system lacks
// it a link), so that an information file under `name` is always whole
// and a crash can leave at most the draft, which its owner finds by name.
Result<std::unique_ptr<InfoFile>> create_info_file(const TrashFolders& trash, const std::string& name,
                                                   std::string_view text, const std::string& draft) {
  const std::string shown = trash.path + "/info/" + name;
  const std::string& first = draft.empty() ? name : draft;
  // A draft left by an earlier attempt of the same caller goes first.
  if (!draft.empty()) sys().unlinkat(trash.info.get(), draft.c_str(), 0);
  int fd = sys().openat(trash.info.get(), first.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return std::unique_ptr<InfoFile>();
    return system_error("Cannot create the trash information file " + shown, errno);
  }
  UniqueFd file(fd);
  auto created = std::make_unique<InfoFile>(trash.info.get(), first);
  if (int err = write_all(sys().write, file.get(), text)) {
    return system_error("Cannot write the trash information file " + shown, err);
  }
  if (sys().fsync(file.get()) != 0) return system_error("Cannot write the trash information file " + shown, errno);
  if (draft.empty()) {
    if (sys().fsync(trash.info.get()) != 0) {
      return system_error("Cannot write the trash information file " + shown, errno);
    }
    return created;
  }
  FileOpStatus published = publish_own_entry(trash.info.get(), draft, name);
  if (published.ok()) {
    created->keep();  // the draft's name is gone
    return std::make_unique<InfoFile>(trash.info.get(), name);
  }
  FileOpError failure = std::move(published).error();
  if (failure.failure == FileOpFailure::destination_exists) return std::unique_ptr<InfoFile>();
  // The file under `name` is the draft's, as far as it got there: it goes
  // with the draft.
  std::optional<InfoFile> published_name;
  if (failure.failure == FileOpFailure::landed_uncertain) published_name.emplace(trash.info.get(), name);
  return wrap_error(std::move(failure.error), "Cannot write the trash information file " + shown);
}

// The hidden names under which the move's fallback sets entries aside:
// the caller's, or where it gave none, random ones.
Result<AsideNames> hidden_names(const AsideNames& given) {
  AsideNames names = given;
  for (std::string* name : {&names.source, &names.destination}) {
    if (!name->empty()) continue;
    TF_TRY(letters, random_letters_and_digits(24));
    *name = ".tidyframe-" + letters;
  }
  return names;
}

// What the move of the file into files/ as `trashed` came to where the file
// system lacks RENAME_NOREPLACE and the move went as moves go there
// (move_no_replace). The information file `info` stays wherever the file,
// or another file that took its name, is left in the trash under
// `trashed`. `original_path` is the file's path, for where another file
// was kept beside it.
Status moved_into_trash(FileOpStatus moved, InfoFile& info, const std::string& files_path, const std::string& trashed,
                        std::string_view original_path) {
  if (moved.ok()) {
    info.keep();
    return ok_status();
  }
  FileOpError failure = std::move(moved).error();
  const std::string landed = files_path + "/" + trashed;
  const std::string folder = parent_path(original_path).value_or("/");
  auto kept_beside = [&](Error error, std::string_view sentence) {
    if (!failure.kept_name.empty()) {
      error.causes.push_back(std::string(sentence) + join_path(folder, failure.kept_name) + ".");
    }
    return error;
  };
  switch (failure.failure) {
    case FileOpFailure::not_approved:
      if (failure.kept_in == FileOpSide::destination && !failure.kept_name.empty()) {
        if (failure.kept_name == trashed) info.keep();
        return another_file_trashed(files_path + "/" + failure.kept_name, failure.errnum);
      }
      return kept_beside(changed_error(), "The file found under that name was kept as ");
    case FileOpFailure::source_changed:
      // The approved file is in the trash; another file took its name in
      // its folder before that name was removed, and stays there.
      info.keep();
      return kept_beside(make_error("The file was moved to the trash as " + landed +
                                    ", but another file took its name and was left in its folder."),
                         "The file found under that name was kept as ");
    case FileOpFailure::landed_uncertain:
      info.keep();
      if (failure.stage == FileOpStage::check) return trashed_but(landed, kUnchecked, std::move(failure.error));
      if (failure.stage == FileOpStage::flush_folder) {
        return trashed_but(landed, failure.unflushed == FileOpSide::destination ? kTrashUnflushed : kFolderUnflushed,
                           std::move(failure.error));
      }
      return kept_beside(trashed_but(landed, kNotRemoved, std::move(failure.error)), "The file was kept as ");
    case FileOpFailure::destination_exists:
    case FileOpFailure::other_volume:
    case FileOpFailure::cancelled:
    case FileOpFailure::not_landed:
      break;
  }
  return wrap_error(std::move(failure.error), "Cannot move the file into the trash folder " + files_path);
}

bool valid_entry_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// The hidden name in info/ under which the information file of the
// caller's run is written before it is moved to its name.
std::string draft_name(std::string_view owner_tag) { return ".tidyframe-" + std::string(owner_tag); }

// The line of an information file that names the caller's run, ending in
// the line break.
std::string owner_line(std::string_view owner_tag) {
  return std::string(kOwnerKey) + "=" + std::string(owner_tag) + "\n";
}

bool valid_owner_tag(std::string_view owner_tag) {
  return owner_tag.size() <= 128 && std::all_of(owner_tag.begin(), owner_tag.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// True when the information file `info_name` of `info` holds `line` as one
// of its lines (only the start of a longer file is read: ours are short).
bool info_file_holds(int info, const std::string& info_name, const std::string& line) {
  UniqueFd file(sys().openat(info, info_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0));
  if (!file.valid()) return false;
  Result<std::string> text = read_descriptor_prefix(file.get(), kInfoFilePrefixBytes);
  return text.ok() && text->find("\n" + line) != std::string::npos;
}

}  // namespace

Status clear_trash_leftovers(int folder_fd, std::string_view name, std::string_view owner_tag,
                             std::string_view link_aside) {
  if (!valid_entry_name(name)) return make_error("The name of the file to trash is not valid.");
  if (owner_tag.empty() || !valid_owner_tag(owner_tag)) return make_error("The owner tag of a trash entry is not valid.");
  struct statx folder {};
  if (int err = read_statx(folder_fd, "", AT_EMPTY_PATH, folder)) {
    return system_error("Cannot read the folder of the file to trash", err);
  }
  if ((folder.stx_mask & STATX_MNT_ID) == 0) {
    return make_error("Cannot tell which file system holds the file to trash.");
  }
  TF_TRY(trash, open_trash(folder.stx_mnt_id));
  // A draft that never reached its name.
  const std::string draft = draft_name(owner_tag);
  struct stat draft_st {};
  if (sys().fstatat(trash.info.get(), draft.c_str(), &draft_st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(draft_st.st_mode)) {
    if (sys().unlinkat(trash.info.get(), draft.c_str(), 0) != 0 || sys().fsync(trash.info.get()) != 0) {
      return system_error("Cannot remove the trash information file " + trash.path + "/info/" + draft, errno);
    }
  }
  const std::string line = owner_line(owner_tag);
  for (int attempt = 1; attempt <= kTrashNameAttempts; ++attempt) {
    const std::string trashed = trash_name(name, attempt);
    const std::string info_name = trashed + std::string(kInfoSuffix);
    struct stat st {};
    if (sys().fstatat(trash.info.get(), info_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // trash_entry takes the first name free in info/: none of its names
      // lies beyond the first missing one.
      if (errno == ENOENT) return ok_status();
      return system_error("Cannot read the trash information file " + trash.path + "/info/" + info_name, errno);
    }
    if (!S_ISREG(st.st_mode) || !info_file_holds(trash.info.get(), info_name, line)) continue;
    if (sys().fstatat(trash.files.get(), trashed.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) return system_error("Cannot read the trashed file " + trash.path + "/files/" + trashed, errno);
    // A link the move's fallback set aside to check it: a second name of
    // another file goes, a file with no other name goes back under
    // `trashed`, where its information file describes it.
    if (!link_aside.empty()) {
      Result<std::string> back = put_back_set_aside(trash.files.get(), link_aside, trashed, {}, true);
      if (!back.ok()) {
        return wrap_error(std::move(back).error(), "Cannot put back the trashed file " + trash.path + "/files/" + trashed);
      }
      if (*back == trashed) continue;
    }
    if (sys().unlinkat(trash.info.get(), info_name.c_str(), 0) != 0 || sys().fsync(trash.info.get()) != 0) {
      return system_error("Cannot remove the trash information file " + trash.path + "/info/" + info_name, errno);
    }
  }
  return ok_status();
}

Status trash_entry(int folder_fd, std::string_view name, std::string_view original_path,
                   const ApprovedFile& approved, std::string_view owner_tag, const AsideNames& aside) {
  if (!valid_entry_name(name)) return make_error("The name of the file to trash is not valid.");
  if (!valid_owner_tag(owner_tag)) return make_error("The owner tag of a trash entry is not valid.");
  if (original_path.empty() || original_path.front() != '/' ||
      original_path.find('\0') != std::string_view::npos) {
    return make_error("The original path of the file to trash is not absolute.");
  }
  const std::string entry(name);

  // What the entry is and which mount holds it.
  struct statx first {};
  if (int err = read_statx(folder_fd, entry.c_str(), 0, first)) {
    return system_error("Cannot read the file to trash", err);
  }
  if (!S_ISREG(first.stx_mode) || makedev(first.stx_dev_major, first.stx_dev_minor) != approved.device ||
      first.stx_ino != approved.inode) {
    return changed_error();
  }
  if ((first.stx_mask & STATX_MNT_ID) == 0) {
    return make_error("Cannot tell which file system holds the file to trash.");
  }

  TF_TRY(trash, open_trash(first.stx_mnt_id));
  Result<std::string> date = local_time_text();
  if (!date.ok()) return wrap_error(std::move(date).error(), "Cannot read the local time");
  const std::string info_text = "[Trash Info]\nPath=" +
                                percent_encoded(path_value(original_path, trash.top)) +
                                "\nDeletionDate=" + *date + "\n" +
                                (owner_tag.empty() ? std::string() : owner_line(owner_tag));
  const std::string files_path = trash.path + "/files";
  const std::string draft = owner_tag.empty() ? std::string() : draft_name(owner_tag);

  for (int attempt = 1; attempt <= kTrashNameAttempts; ++attempt) {
    const std::string trashed = trash_name(entry, attempt);
    TF_TRY(info, create_info_file(trash, trashed + std::string(kInfoSuffix), info_text, draft));
    if (info == nullptr) continue;  // the name is taken in info/

    // The last look, immediately before the move.
    struct stat now {};
    if (sys().fstatat(folder_fd, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
      return system_error("Cannot read the file to trash", errno);
    }
    if (!is_approved_file(file_stat_from(now), approved)) return changed_error();
    if (sys().renameat2(folder_fd, entry.c_str(), trash.files.get(), trashed.c_str(),
                        RENAME_NOREPLACE) != 0) {
      const int err = errno;
      if (err == EEXIST) continue;  // the name is taken in files/
      if (!no_replace_flag_missing(err)) {
        return system_error("Cannot move the file into the trash folder " + files_path, err);
      }
      // The file system has no refusing rename (NFS, most FUSE file
      // systems): the file goes into the trash as moves go there.
      TF_TRY(hidden, hidden_names(aside));
      FileOpStatus moved =
          move_no_replace(folder_fd, entry, trash.files.get(), trashed, approved, hidden, TargetFolder::own);
      if (!moved.ok() && moved.error().failure == FileOpFailure::destination_exists) continue;
      return moved_into_trash(std::move(moved), *info, files_path, trashed, original_path);
    }

    // Check what was moved: another file could have taken the name, or the
    // file could have been written to, between the last look and the move.
    // It must be the approved version.
    const std::string landed = files_path + "/" + trashed;
    const LandedEntry moved = check_landed_entry(trash.files.get(), trashed, folder_fd, entry, approved);
    switch (moved.landed) {
      case Landed::approved:
        break;
      case Landed::returned:
        return changed_error();
      case Landed::stayed:
        info->keep();
        return another_file_trashed(landed, moved.errnum);
      case Landed::unread:
        info->keep();
        return trashed_but(landed, kUnchecked, os_error(moved.errnum));
    }
    info->keep();
    if (sys().fsync(trash.files.get()) != 0) return trashed_but(landed, kTrashUnflushed, os_error(errno));
    // Then its removal from its own folder, so that after a power cut it
    // cannot be back there as well once the caller records it as trashed.
    if (int err = flush_folder(folder_fd)) return trashed_but(landed, kFolderUnflushed, os_error(err));
    return ok_status();
  }
  return make_error("The trash holds too many files named " + entry + ".");
}

}  // namespace tf
