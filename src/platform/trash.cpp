// The trash through GIO's g_file_trash.
#include "platform/trash.h"

#include <gio/gio.h>
#include <locale.h>

#include <string>
#include <utility>

namespace tf {
namespace {

// Switches the calling thread to the C locale while it exists, so that
// gettext inside GIO leaves its messages untranslated.
class ThreadCLocale {
 public:
  ThreadCLocale() : c_locale_(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
    if (c_locale_ != static_cast<locale_t>(0)) previous_ = ::uselocale(c_locale_);
  }
  ~ThreadCLocale() {
    if (c_locale_ == static_cast<locale_t>(0)) return;
    ::uselocale(previous_);
    ::freelocale(c_locale_);
  }
  ThreadCLocale(const ThreadCLocale&) = delete;
  ThreadCLocale& operator=(const ThreadCLocale&) = delete;

 private:
  locale_t c_locale_;
  locale_t previous_ = static_cast<locale_t>(0);
};

std::function<Status(std::string_view)>& replacement() {
  static std::function<Status(std::string_view)> trash;
  return trash;
}

}  // namespace

Status trash_file(std::string_view path) {
  if (const auto& replaced = replacement()) return replaced(path);
  std::string name(path);
  if (name.find('\0') != std::string::npos) return os_error(EINVAL);
  ThreadCLocale c_locale;
  GFile* file = g_file_new_for_path(name.c_str());
  GError* error = nullptr;
  gboolean trashed = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (trashed) return ok_status();
  std::string message = error != nullptr && error->message != nullptr
                            ? std::string(error->message)
                            : std::string("The file could not be moved to the trash.");
  if (error != nullptr) g_error_free(error);
  return make_error(std::move(message));
}

ScopedTrashReplacement::ScopedTrashReplacement(std::function<Status(std::string_view)> trash)
    : previous_(std::exchange(replacement(), std::move(trash))) {}

ScopedTrashReplacement::~ScopedTrashReplacement() { replacement() = std::move(previous_); }

}  // namespace tf
