// Reading a small file whole, with a cap on how much is read: from an open
// descriptor, or one that the user chose (an import bundle) by its path
// without ever blocking or following a link: FIFOs, sockets, devices,
// directories and links are reported as "not a regular file" instead of
// being opened for reading or waited on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tf {

// The first `max_bytes` bytes of the regular file at `path` (all of it when
// it is shorter). nullopt when the entry is not a regular file: lstat(2)
// decides first, so a link, directory, FIFO, socket or device is never
// opened; the open itself uses O_NOFOLLOW|O_NONBLOCK and fstat(2) confirms
// the type, so an entry swapped in meanwhile cannot block the read either.
// Failures of lstat, open and read are the system error alone (a missing
// file: "No such file or directory (os error 2)").
Result<std::optional<std::string>> read_regular_file_prefix(std::string_view path,
                                                            std::size_t max_bytes);

// What the open `fd` holds from its current offset up to its end, or the
// first `max_bytes` bytes of it, read in chunks (a read interrupted by a
// signal is made again). A failed read is the system error alone.
Result<std::string> read_descriptor_prefix(int fd, std::size_t max_bytes);

}  // namespace tf
