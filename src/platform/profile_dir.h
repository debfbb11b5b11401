// File-system calls behind opening the profile: creating the profile folder
// privately and testing whether a path is itself a symbolic link.
#pragma once

#include <string>

#include "platform/error.h"

namespace tf {

// Creates `path` and every missing folder above it, each new one with mode
// 0700 (owner only). Existing folders are left as they are; an existing
// non-folder on the way fails with ENOTDIR. Errors are system errors
// (`os_error`).
Status create_private_directories(const std::string& path);

// True when the entry at `path` can be read without following a link at its
// end and is a symbolic link; false otherwise, also when it cannot be read.
bool is_symbolic_link(const std::string& path);

}  // namespace tf
