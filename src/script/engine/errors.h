#pragma once

#include <cstdint>
#include <string>

#include "script/engine/spidermonkey.h"

namespace korvane::engine {

/// The name that the engine knows every script by. The preludes have another.
inline constexpr const char* SCRIPT_SOURCE_NAME = "script";

struct ScriptError {
  std::uint32_t line = 1;  ///< The innermost one in the script itself, where that is known.
  std::string message = "uncaught exception";
};

/// Describes the pending exception and clears it. This may run the script's code.
ScriptError take_exception(JSContext* context);

}  // namespace korvane::engine
