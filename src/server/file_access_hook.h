#pragma once

#include "core/broadcast.h"

namespace korvane {

/// From now on, a script that opens a file without a grant is logged and announced on `hub`, so that the user can grant
/// it. `hub` must live until the process ends.
void install_file_access_hook(Broadcast& hub);

}  // namespace korvane
