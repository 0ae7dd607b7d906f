#pragma once

#include "core/result.h"
#include "protocol/scripts.h"

namespace korvane {

/// The answer to an operation on one file of the library, whose name is its outcome.
inline msg::ScriptOpResult script_op_message(RequestId id, const Result<std::string>& outcome) {
  if (!outcome) return {.id = id, .error = outcome.error()};
  return {.id = id, .affected = {*outcome}};
}

}  // namespace korvane
