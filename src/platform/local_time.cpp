// Local dates through localtime_r.
#include "platform/local_time.h"

#include <cerrno>
#include <ctime>

namespace tf {

Result<LocalDate> local_date(std::int64_t seconds) {
  static_assert(sizeof(std::time_t) == sizeof(std::int64_t), "64-bit time_t required");
  // localtime_r, unlike localtime, need not look at TZ again by itself.
  ::tzset();
  const std::time_t instant = static_cast<std::time_t>(seconds);
  std::tm local{};
  errno = 0;
  if (::localtime_r(&instant, &local) == nullptr) return os_error(errno != 0 ? errno : EOVERFLOW);
  return LocalDate{static_cast<std::int64_t>(local.tm_year) + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace tf
