// Diagnostic lines on standard error. They are for the person running the
// program from a terminal; where standard error is unusable they are lost
// without further notice.
#pragma once

#include <string_view>

namespace tf {

// Writes `text` followed by a line break to standard error in one write, so
// that lines of different threads do not interleave.
void write_error_line(std::string_view text);

}  // namespace tf
