// Reading trigger programs.
#define ZLIB_CONST
#include <zlib.h>

#include "core/scope_exit.h"
#include "workspace/legacy/reader.h"
#include "workspace/legacy/triggers.h"

namespace korvane::legacy {
namespace {

// This is 16,777,216 bytes, enough for 202,135 steps of 83 bytes with the head and the kind.
constexpr std::size_t MAX_INFLATED_BYTES = std::size_t{16} << 20;
/// Before the compressed bytes stands their inflated size, which is not relied on.
constexpr std::size_t SIZE_PREFIX = 4;
/// The version and the number of steps.
constexpr std::size_t DVX_HEAD_SIZE = 5;
// A step's 83 bytes are 64 codes, a spare byte, two flags and two times of 8 bytes.
constexpr std::size_t DVX_STEP_CODES = 64;
constexpr std::size_t BLOB_STEP_CODES = 128;

Result<Bytes> inflate_program(ByteView compressed) {
  z_stream stream = {.next_in = compressed.data(), .avail_in = static_cast<uInt>(compressed.size())};
  int status = inflateInit(&stream);
  // Frees zlib's state on each way out, the early return for large programs included.
  const ScopeExit release([&] { inflateEnd(&stream); });

  Bytes inflated;
  std::array<std::uint8_t, 4096> block;
  // All input is handed over at once. When it is cut short, `inflate` can make no more progress
  // and returns Z_BUF_ERROR, which ends the loop and becomes the error.
  while (status == Z_OK) {
    stream.next_out = block.data();
    stream.avail_out = block.size();
    status = inflate(&stream, Z_NO_FLUSH);
    append(inflated, ByteView(block).first(block.size() - stream.avail_out));
    // Checked after each block, so the buffer passes the limit by at most 4096 bytes, however far
    // a small input expands.
    if (inflated.size() > MAX_INFLATED_BYTES) return fail("trigger program is implausibly large");
  }
  if (status != Z_STREAM_END) return fail("{}", zError(status));
  return inflated;
}

std::vector<Condition> conditions_of(ByteView codes) {
  std::vector<Condition> conditions;
  conditions.reserve(codes.size());
  for (const std::uint8_t code : codes) {
    // Unknown codes, such as 200, become `any`. `stepped_trigger` uses the code as an index into
    // its table of cells, so none past the last condition may get through.
    conditions.push_back(Condition{code} <= Condition::low_pulse ? Condition{code} : Condition::any);
  }
  return conditions;
}

/// The codes are followed by a spare byte, a flag for each time that is absent, and the times. The maximum is first.
LegacyTriggerStep dvx_step(ByteView bytes) {
  LegacyTriggerStep step = {.codes = conditions_of(bytes.first(DVX_STEP_CODES))};
  const ByteView times = bytes.subspan(DVX_STEP_CODES);
  // `times[0]` is the spare byte. The maximum fills bytes 3 to 10 and the minimum 11 to 18, also
  // when its flag says that it is absent.
  if (times[1] == 0) step.t_max = load_be<double>(&times[3]);
  if (times[2] == 0) step.t_min = load_be<double>(&times[11]);
  return step;
}

/// File version 3 counts the kinds from 1, and has the rising edge first.
TriggerKind dvx_kind(std::uint8_t stored) {
  if (stored == 1) return TriggerKind::rising_edge;
  if (stored == 2) return TriggerKind::falling_edge;
  // A stored 11 becomes 10, the falling external trigger. A stored 0 wraps round to 255 and is
  // capped to `none`, like other values beyond the last kind.
  return std::min(static_cast<TriggerKind>(static_cast<std::uint8_t>(stored - 1)), TriggerKind::none);
}

}  // namespace

Result<LegacyTriggerProgram> read_legacy_trigger_program(ByteView stored) {
  if (stored.size() < SIZE_PREFIX) return fail("trigger program too short to be compressed");
  const Bytes bytes = TRY(inflate_program(stored.subspan(SIZE_PREFIX)));

  const auto truncated = [] { return fail("failed to fill whole buffer"); };
  if (bytes.size() < DVX_HEAD_SIZE) return truncated();
  if (bytes[0] != 1) return fail("legacy trigger program: unsupported version {}", bytes[0]);
  const std::size_t count = load_be<std::uint32_t>(&bytes[1]);
  if (count > MAX_COUNT) return fail("implausible element count {}", count);
  const std::size_t steps_end = DVX_HEAD_SIZE + count * DVX_STEP_SIZE;
  // The kind stands right after the steps, so equality is too short as well: one step ends at 5 +
  // 83 = 88, and byte 88 must exist.
  if (bytes.size() <= steps_end) return truncated();

  LegacyTriggerProgram program = {.kind = dvx_kind(bytes[steps_end])};
  for (std::size_t at = DVX_HEAD_SIZE; at < steps_end; at += DVX_STEP_SIZE) {
    program.steps.push_back(dvx_step(ByteView(bytes).subspan(at, DVX_STEP_SIZE)));
  }
  return program;
}

Result<LegacyTriggerProgram> read_trigger_program_blob(ByteView bytes) {
  BlobCursor blob(bytes);
  blob.expect_version("trigger program", {2});
  blob.expect_version("trigger steps", {2});
  const auto count = blob.read<std::uint64_t>();
  // A coarse bound, as a step's codes alone take 128 bytes. Counts that pass it but still exceed
  // the data end the loop below at the first failed read.
  if (count > bytes.size() / 16) blob.reject("trigger program announces more steps than it holds");

  LegacyTriggerProgram program;
  while (program.steps.size() < count && !blob.failed()) program.steps.push_back(read_trigger_step_blob(blob));
  program.kind = std::min(TriggerKind{blob.read_u8()}, TriggerKind::none);
  return blob.result(std::move(program));
}

LegacyTriggerStep read_trigger_step_blob(BlobCursor& blob) {
  blob.expect_version("trigger step", {2});
  LegacyTriggerStep step = {.codes = conditions_of(blob.take(BLOB_STEP_CODES))};
  step.t_max = blob.read<double>();
  step.t_min = blob.read<double>();
  // The flags come after both times, so the times are read first and dropped afterwards.
  if (blob.read_bool()) step.t_max.reset();
  if (blob.read_bool()) step.t_min.reset();
  blob.skip(4);
  return step;
}

}  // namespace korvane::legacy
