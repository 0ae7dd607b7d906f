// Between the engine's values and ours. As in the engine itself, false means that an exception is pending or that the
// run is ending.
#pragma once

#include "script/engine/spidermonkey.h"
#include "script/engine/value.h"

namespace korvane::engine {

/// Copying more than `byte_limit` counts as running out of memory. `Numbers` last until the engine is next called.
bool read_arguments(JSContext* context, const JS::CallArgs& call, std::uint64_t byte_limit, List& out);

bool make_value(JSContext* context, const Value& value, JS::MutableHandleValue out);

}  // namespace korvane::engine
