// The error every poisoned application lock gives its takers.
#include "platform/app_lock.h"

namespace tf {

Error application_lock_error() {
  return make_error("An application lock failed. Restart Tidyframe before continuing.");
}

}  // namespace tf
