// Includes only of its own layer and below: none points up.
#include "engine/loop.h"
#include "files/execute.h"
#include "platform/error.h"
