/*
 * Reads fields through one buffer that follows a logical position. Numbers, texts and byte strings
 * all draw on `read_some`, which hands out what the buffer holds and refills it when the position
 * lies outside. Skipping and rewinding only change the position, so the file is not touched until
 * the next read. The checks on counts, versions and markers record an error instead of returning
 * one, and later reads then yield empty values.
 */
#include "workspace/legacy/reader.h"

#include "core/text.h"
#include "core/utf16.h"
#include "workspace/files/opening.h"

namespace korvane::legacy {
namespace {

/// The length of a text or a byte string that was never set.
constexpr std::uint32_t NULL_LENGTH = 0xFFFFFFFF;

}  // namespace

void LegacyReader::reject(std::string damage) {
  // Keeping the first error preserves the cause: the zeros read afterwards would fail further
  // checks and hide it.
  if (!error_) error_ = LegacyError{.text = std::move(damage)};
}

void LegacyReader::refuse(std::string sentence) {
  if (!error_) error_ = LegacyError{.text = std::move(sentence), .is_refusal = true};
}

std::size_t LegacyReader::checked_channel_count(std::size_t count) {
  if (count > MAX_FILE_CHANNELS) reject(fmt::format("implausible channel count {}", count));
  return error_ ? 0 : count;
}

std::string LegacyReader::read_utf8_text() { return to_utf8_lossy(text_of(read_exact_bytes(read_count()))); }

// The length counts bytes, not characters: `AB` is stored with length 4.
std::string LegacyReader::read_utf16_text() { return utf16_be_to_utf8(read_exact_bytes(read_utf16_length())); }

// Grows by at most one buffer at a time, so a huge count in a short file fails at the file's end
// without a huge allocation. A count of 0 reads nothing, and a partial result is discarded.
Bytes LegacyReader::read_exact_bytes(std::size_t count) {
  Bytes bytes;
  while (bytes.size() < count && !error_) append(bytes, read_some(count - bytes.size()));
  if (error_) return {};
  return bytes;
}

ByteView LegacyReader::read_some(std::size_t count) {
  if (error_) return {};
  // The position can lie before the buffer after a rewind, or beyond it after a skip. With a
  // buffer of 8192 bytes starting at 8192, position 10000 gives offset 1808 and at most 6384
  // bytes.
  if (position_ < buffer_start_ || position_ >= buffer_start_ + buffer_size_) {
    if (const Result<void> refilled = refill(); !refilled) {
      reject(refilled.error());
      return {};
    }
  }
  const std::size_t offset = position_ - buffer_start_;
  const ByteView bytes = ByteView(buffer_).subspan(offset, std::min(count, buffer_size_ - offset));
  position_ += bytes.size();
  return bytes;
}

void LegacyReader::skip_utf16_texts(std::size_t count) {
  repeat(count, [&] { skip_bytes(read_utf16_length()); });
}

std::int64_t LegacyReader::check_legacy_version(std::string_view section, std::int64_t version, Versions allowed) {
  // A rejected version is still returned, so callers learn of the failure only from the recorded
  // error.
  if (std::ranges::count(allowed, version) == 0) reject(fmt::format("{}: unsupported version {}", section, version));
  return version;
}

void LegacyReader::expect_legacy_tag(std::string_view section, std::uint64_t tag) {
  const std::uint64_t found = read_u64();
  if (found != tag) reject(fmt::format("{}: expected marker {:#x}, found {:#x}", section, tag, found));
}

void LegacyReader::expect_marker(std::string_view section, std::uint32_t marker) {
  const std::uint32_t found = read_u32();
  if (found != marker) reject(fmt::format("{}: expected {:#x}, found {:#x}", section, marker, found));
}

void LegacyReader::expect_marker_text(std::string_view marker) {
  const std::string found = read_utf16_text();
  if (found != marker) reject(fmt::format("expected the marker {}, found {:?}", marker, found));
}

// A field may straddle two buffers: 8 bytes at position 8190 can take 2 from the first and 6 from
// the next.
bool LegacyReader::fill(std::span<std::uint8_t> bytes) {
  while (!bytes.empty() && !error_) {
    const ByteView piece = read_some(bytes.size());
    std::ranges::copy(piece, bytes.begin());
    bytes = bytes.subspan(piece.size());
  }
  return !error_;
}

Result<void> LegacyReader::refill() {
  buffer_start_ = position_;
  // Emptied before the seek, so that a failure leaves no old bytes under the new start. This
  // matters to `would_pass`, which clears the error and reads on.
  buffer_size_ = 0;
  TRY(file_.seek(position_));
  buffer_size_ = TRY(file_.read(buffer_));
  if (buffer_size_ == 0) return fail("unexpected end of file");
  return {};
}

std::uint32_t LegacyReader::read_length32() {
  const std::uint32_t length = read_u32();
  // Must be mapped before any limit is checked, or an unset text would be rejected as implausibly
  // long.
  return length == NULL_LENGTH ? 0 : length;
}

std::size_t LegacyReader::read_utf16_length() {
  const std::uint32_t length = read_length32();
  if (length > MAX_COUNT) reject(fmt::format("implausible string length {}", length));
  return error_ ? 0 : length;
}

std::size_t LegacyReader::plausible(std::uint64_t count) {
  // Exactly 100,000,000 still passes. A rejected count becomes 0, so the caller's loop or read
  // does nothing.
  if (count > MAX_COUNT) reject(fmt::format("implausible element count {}", count));
  return error_ ? 0 : count;
}

}  // namespace korvane::legacy
