#pragma once

#include <vector>

#include "device/demo.h"
#include "script/loading.h"

namespace korvane {

/// Has those of `decoders` that can build demo signals do so, in their order; on one channel the later wins. A script
/// that fails costs only its own signals. Empty when none of them can.
DemoSignalSource demo_signal_source(std::vector<LoadedScript> decoders, ScriptContext context);

}  // namespace korvane
