#pragma once

#include <functional>
#include <stop_token>

#include "core/bytes.h"
#include "workspace/files/io_progress.h"

namespace korvane {

/// A stream of bytes. Each call gives the next block, which is valid until the following call; an empty one is the end.
using Blocks = std::move_only_function<IoResult<ByteView>()>;

/// Large enough to make little of each call, and small enough to stay in the processor's cache.
inline constexpr std::size_t BLOCK_BYTES = std::size_t{128} << 10;

/// `blocks`, until `cancel` is raised.
inline Blocks until_cancelled(Blocks blocks, std::stop_token cancel) {
  return [blocks = std::move(blocks), cancel = std::move(cancel)]() mutable -> IoResult<ByteView> {
    if (cancel.stop_requested()) return io_cancelled();
    return blocks();
  };
}

}  // namespace korvane
