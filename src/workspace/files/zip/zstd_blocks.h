// Zstandard, from one stream of blocks to another.
#pragma once

#include "workspace/files/blocks.h"

namespace korvane {

/// The ZIP method of such data.
inline constexpr std::uint16_t ZIP_METHOD_ZSTD = 93;

/// Compresses streams one after another, each into a single frame and on all processors. Used by one thread.
class ZstdCompressor {
 public:
  ZstdCompressor();
  ~ZstdCompressor();

  /// Begins a frame for the `size` bytes of `source`. The compressor must outlive the result.
  Blocks compress(Blocks source, std::uint64_t size);

 private:
  struct State;
  const std::unique_ptr<State> state_;
};

/// Whether the data was complete is for the caller to tell, by its length. Every frame is held to the window of the
/// first, so that `zstd_decoder_bytes` holds for all of them.
Blocks zstd_decompress(Blocks source, std::size_t block_bytes);

/// The most that the start of a frame needs to show its window.
inline constexpr std::size_t ZSTD_FRAME_HEADER_BYTES = 18;

/// The most memory that `zstd_decompress` takes itself for data that begins with `start` and unpacks to `size`
/// bytes in all.
std::uint64_t zstd_decoder_bytes(ByteView start, std::uint64_t size);

}  // namespace korvane
