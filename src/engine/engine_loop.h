// The body of the engine thread's work: waiting for wakes and running
// passes until shutdown, as started by the engine thread.
#pragma once

#include <chrono>

#include "platform/error.h"
#include "platform/wake_channel.h"

namespace tf {

struct AppState;

// The longest single wait of the loop on the wake channel.
inline constexpr std::chrono::milliseconds kEngineWaitLimit{500};

// Runs until shutdown is requested or the wake channel has no sender left
// (success), or until an error stops the engine. Called only on the engine
// thread.
Status engine_loop(AppState& state, WakeReceiver& receiver);

}  // namespace tf
