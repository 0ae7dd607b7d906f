/*
 * Carries out the controller's file operations as requests and answers over the link, and restarts
 * it. Exists, remove, create and close go through `tk800_file_command`, which repeats a request
 * while the controller is busy; checksums and blocks call `send` directly, as their answers are
 * judged differently. Blocks carry neither name nor offset, so they have to be sent in order
 * between create and close.
 */
#include "device-hw/tk800/file_store.h"

#include <zlib.h>

#include "core/log.h"
#include "device-hw/retry.h"

namespace korvane::tk800 {
namespace {

/// A request is this byte and a name or data. The answer is one byte and a `Verdict`, or this byte and a checksum.
enum class Operation : std::uint8_t { exists = 3, checksum = 4, remove = 5, create = 6, write = 7, close = 8 };
enum class Verdict : std::uint8_t { no, yes, busy };

// A failure means that the exchange itself failed; none means that no answer came within the
// timeout.
Result<std::optional<Bytes>> send(Tk800Link& link, Operation operation, ByteView argument, Tk800Link::Timeout timeout) {
  Bytes payload{std::to_underlying(operation)};
  append(payload, argument);
  return link.exchange(FrameType::file, payload, timeout);
}

// The answer {3, 1} is a yes to `exists`. An answer of another size gives none, which
// `tk800_file_command` takes for a no and `tk800_write_block` lets pass.
std::optional<Verdict> verdict_of(const Bytes& answer) {
  if (answer.size() != 2) return std::nullopt;
  return Verdict{answer[1]};
}

/// Whether the controller said yes. Silence counts as yes, unless the question is whether a file exists.
Result<bool> tk800_file_command(Tk800Link& link, Operation operation, std::string_view name) {
  constexpr auto LONGEST_BUSY = 20s;
  // Looked at only after a busy answer, so a request sent just before the deadline may still wait
  // its own 5 s, and the call may last some 25 s.
  const auto deadline = Clock::now() + LONGEST_BUSY;
  while (true) {
    const auto answer = TRY(send(link, operation, bytes_of(name), 5s));
    if (!answer) return operation != Operation::exists;
    if (verdict_of(*answer) != Verdict::busy) return verdict_of(*answer) == Verdict::yes;
    if (Clock::now() >= deadline) {
      return fail("the controller stayed busy for {} s and never took \"{}\"", LONGEST_BUSY.count(), name);
    }
    std::this_thread::sleep_for(200ms);
  }
}

}  // namespace

std::uint32_t checksum_of(ByteView content) { return crc32_z(0, content.data(), content.size()); }

Result<std::optional<std::uint32_t>> tk800_file_crc(Tk800Link& link, std::string_view name) {
  constexpr auto TIMEOUT = 20s;
  static_assert(TIMEOUT <= FrameScanner::PATIENCE, "the scanner would give up on an answer that is still awaited");
  // Silence counts as no file here, so a controller that does not answer gives none without the
  // long wait for a checksum.
  if (!TRY(tk800_file_command(link, Operation::exists, name))) return std::nullopt;
  auto answer = TRY(send(link, Operation::checksum, bytes_of(name), TIMEOUT));
  if (!answer) {
    log_line("tk800: no CRC for {}, asking again", name);
    answer = TRY(send(link, Operation::checksum, bytes_of(name), TIMEOUT));
  }
  if (!answer) return fail("the device did not checksum {} within {} s", name, 2 * TIMEOUT.count());
  // A two-byte verdict in place of the checksum ends here too, and reads as no such file.
  if (answer->size() != 5 || Operation{answer->front()} != Operation::checksum) return std::nullopt;
  // The checksum follows the operation byte in little-endian order: {4, 0x78, 0x56, 0x34, 0x12}
  // gives 0x12345678.
  return load_le<std::uint32_t>(answer->data() + 1);
}

Result<void> remove_if_present(Tk800Link& link, std::string_view name) {
  if (!TRY(tk800_file_command(link, Operation::exists, name))) return {};
  if (!TRY(tk800_file_command(link, Operation::remove, name))) {
    log_line("tk800: the device would not remove {}, overwriting it instead", name);
  }
  return {};
}

Result<void> tk800_create_file(Tk800Link& link, std::string_view name) {
  if (!TRY(tk800_file_command(link, Operation::create, name))) return fail("the device refused to create {}", name);
  return {};
}

Result<void> tk800_write_block(Tk800Link& link, ByteView block) {
  // Sent once, since a block without an offset could be stored twice if it were repeated. An
  // explicit no fails; silence and busy pass, and show when the file's checksum is compared.
  const auto answer = TRY(send(link, Operation::write, block, 1500ms));
  if (answer && verdict_of(*answer) == Verdict::no) return fail("the device rejected a block of the image");
  return {};
}

Result<void> tk800_close_file(Tk800Link& link, std::string_view name) {
  if (!TRY(tk800_file_command(link, Operation::close, name))) return fail("the device refused to close {}", name);
  return {};
}

Result<void> tk800_verify_file(Tk800Link& link, std::string_view name, ByteView content) {
  const std::uint32_t expected = checksum_of(content);
  const auto actual = TRY(tk800_file_crc(link, name));
  if (!actual) return fail("{} is not on the device after being written", name);
  if (*actual == expected) return {};
  return fail("{} arrived corrupted (checksum {:#010x}, expected {:#010x}); the device kept its previous firmware",
              name, *actual, expected);
}

Result<std::shared_ptr<Tk800Link>> restart_and_reconnect(
    std::shared_ptr<Tk800Link> link, bool load_images,
    const std::function<Result<std::shared_ptr<Tk800Link>>()>& reconnect) {
  if (const auto restarted = link->restart(load_images); !restarted) {
    log_line("tk800: reboot request unacknowledged ({}), waiting for the device anyway", restarted.error());
  }
  // Gives up this function's share of the link before a new one is opened. It closes here only if
  // the caller has kept no share, so callers move theirs in.
  link.reset();
  std::this_thread::sleep_for(200ms);
  return retry_for(9s, 250ms, reconnect);
}

}  // namespace korvane::tk800
