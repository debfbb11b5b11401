// The desktop program's entry: builds the single-instance application with
// its window, tray and command bridge, and runs the event loop.
#pragma once

namespace tf {

// The program's main routine; returns the process exit status.
int run_app(int argc, char** argv);

}  // namespace tf
