// The path of the program file this process runs, as login startup writes
// it into the entry that starts the program again.
#pragma once

#include <string>
#include <string_view>

namespace tf {

// The absolute path of the running program (/proc/self/exe), links
// resolved; empty when it cannot be read. A program file replaced while it
// runs (a package upgrade) still gives the path it was started from.
std::string running_program_path();

// The program path named by the text of /proc/self/exe: the text without the
// " (deleted)" the kernel appends once the file has been replaced or removed.
std::string program_path_from_link_text(std::string_view text);

}  // namespace tf
