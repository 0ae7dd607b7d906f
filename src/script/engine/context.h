#pragma once

#include <cstdint>
#include <memory>

struct JSContext;

namespace korvane::engine {

struct ContextDeleter {
  void operator()(JSContext* context) const;
};

/// A heap and compilers of their own, tied to the thread that made them.
using Context = std::unique_ptr<JSContext, ContextDeleter>;

/// The process's first call starts the engine. Null when that fails, or when the process is ending.
Context new_context(std::uint64_t memory_limit);

}  // namespace korvane::engine
