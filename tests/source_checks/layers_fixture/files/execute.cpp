// An executor that reaches into the engine twice, and down once.
#include "files/execute.h"
#include "engine/app_state.h"
#  include "engine/action_progress.h"
#include "store/records.h"
