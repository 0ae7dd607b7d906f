#include "workspace/files/zip/zstd_blocks.h"

#include <bit>
#include <thread>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

namespace korvane {
namespace {

constexpr int LEVEL = 3;
/// What one worker takes at a time. Small, so that short channels too are shared out, and the buffers stay small.
constexpr int JOB_BYTES = 512 << 10;
/// Transitions hardly repeat over such a distance, so a job does not look back into the one before.
constexpr int NO_OVERLAP = 1;

Result<std::size_t> checked(std::size_t outcome) {
  if (ZSTD_isError(outcome) != 0) return fail("{}", ZSTD_getErrorName(outcome));
  return outcome;
}

/// The input of a coder, refilled from a stream.
struct Input {
  IoResult<> refill() {
    if (ended || buffer.pos < buffer.size) return {};
    const ByteView block = TRY(source());
    buffer = {block.data(), block.size(), 0};
    ended = block.empty();
    return {};
  }

  Blocks source;
  ZSTD_inBuffer buffer = {};
  bool ended = false;
};

}  // namespace

struct ZstdCompressor::State {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context{ZSTD_createCCtx(), ZSTD_freeCCtx};
  Bytes block = Bytes(BLOCK_BYTES);
};

ZstdCompressor::ZstdCompressor() : state_(std::make_unique<State>()) {
  ZSTD_CCtx* const context = state_->context.get();
  if (context == nullptr) throw std::bad_alloc();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, LEVEL);
  // A library built without threads refuses these three, and compresses on the calling thread.
  ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, static_cast<int>(std::thread::hardware_concurrency()));
  ZSTD_CCtx_setParameter(context, ZSTD_c_jobSize, JOB_BYTES);
  ZSTD_CCtx_setParameter(context, ZSTD_c_overlapLog, NO_OVERLAP);
}

ZstdCompressor::~ZstdCompressor() = default;

Blocks ZstdCompressor::compress(Blocks source, std::uint64_t size) {
  ZSTD_CCtx_setPledgedSrcSize(state_->context.get(), size);
  return [&state = *state_, input = Input{std::move(source)}, finished = false]() mutable -> IoResult<ByteView> {
    ZSTD_outBuffer output = {state.block.data(), state.block.size(), 0};
    while (output.pos == 0 && !finished) {
      TRY(input.refill());
      const ZSTD_EndDirective mode = input.ended ? ZSTD_e_end : ZSTD_e_continue;
      const std::size_t unflushed =
          TRY(checked(ZSTD_compressStream2(state.context.get(), &output, &input.buffer, mode)));
      finished = input.ended && unflushed == 0;
    }
    return ByteView(state.block).first(output.pos);
  };
}

Blocks zstd_decompress(Blocks source, std::size_t block_bytes) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) throw std::bad_alloc();
  return [context = std::move(context), input = Input{std::move(source)}, block = Bytes(block_bytes),
          begun = false]() mutable -> IoResult<ByteView> {
    ZSTD_outBuffer output = {block.data(), block.size(), 0};
    do {
      TRY(input.refill());
      if (!std::exchange(begun, true)) {
        ZSTD_frameHeader header;
        if (ZSTD_getFrameHeader(&header, input.buffer.src, input.buffer.size) == 0) {
          const int window_log = std::max<int>(ZSTD_WINDOWLOG_MIN, std::bit_width(header.windowSize - 1));
          ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, window_log);
        }
      }
      TRY(checked(ZSTD_decompressStream(context.get(), &output, &input.buffer)));
    } while (output.pos == 0 && !input.ended);
    return ByteView(block).first(output.pos);
  };
}

std::uint64_t zstd_decoder_bytes(ByteView start, std::uint64_t size) {
  const std::uint64_t context = ZSTD_estimateDCtxSize();
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, start.data(), start.size()) != 0) return context;
  // The window is rounded up to a power of two, as for the later frames.
  const std::uint64_t window = std::bit_ceil(std::max<std::uint64_t>(header.windowSize, 1));
  const std::uint64_t input = std::min<std::uint64_t>(header.blockSizeMax, ZSTD_BLOCKSIZE_MAX);
  return context + input + ZSTD_decodingBufferSize_min(window, size);
}

}  // namespace korvane
