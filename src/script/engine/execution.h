#pragma once

#include "script/engine/link.h"

namespace korvane::engine {

/// Runs on a script thread. It hands the result to `link` first, and frees the script's memory afterwards.
void execute(Link& link);

}  // namespace korvane::engine
