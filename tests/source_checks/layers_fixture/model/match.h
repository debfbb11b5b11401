// A model header that needs a type of the store: points up.
#pragma once
#include <string>
#include "model/text.h"
#include "platform/error.h"
#include "store/journal.h"
