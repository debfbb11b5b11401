// The former name of the scratch-folder helper, kept for tests that still
// include it; new tests include support/temp_folder.h and use TempFolder.
#pragma once

#include "support/temp_folder.h"

namespace tf::testing {

using TempDir = TempFolder;

}  // namespace tf::testing
