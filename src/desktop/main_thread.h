// Handing work to the main thread, the one that runs the main loop of the
// process's default GLib context (the desktop shell's GTK loop).
#pragma once

#include <functional>

namespace tf {

// Runs `work` on the main thread: at once when called there while the loop
// owns the context, otherwise soon, from the loop. Never on the calling
// thread otherwise, even when no loop runs (before it starts or after it has
// ended, when such work is never run).
void run_on_main(std::function<void()> work);

}  // namespace tf
