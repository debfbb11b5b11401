// Writing a whole buffer to a descriptor: write(2) repeated after
// interruptions and partial writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace tf {

// A call with the signature and errno convention of write(2): sys().write
// for files a test may fail, ::write where a test's table must not reach
// (standard error, the program's own settings files).
using WriteCall = ssize_t (*)(int fd, const void* buffer, std::size_t size);

// Writes all of `bytes` to `fd` with `write`, again after EINTR and after a
// partial write. Returns 0, or the errno of the write that failed (EIO
// when one wrote nothing).
int write_all(WriteCall write, int fd, std::string_view bytes);

}  // namespace tf
