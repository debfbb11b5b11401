// The engine loop in its waiting form: it takes wakes in waits of at most
// half a second and ends when shutdown is requested or no sender is left.
#include "engine/engine_loop.h"

#include "engine/app_state.h"

namespace tf {

Status engine_loop(AppState& state, WakeReceiver& receiver) {
  for (;;) {
    if (state.shutting_down.load()) return ok_status();
    if (receiver.receive_for(kEngineWaitLimit) == WakeReceive::disconnected) return ok_status();
  }
}

}  // namespace tf
