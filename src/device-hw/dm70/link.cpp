/*
 * Talks to a DM70 over its serial port. Commands leave as words that each end in a marker byte;
 * queries go through `ask`, which clears the input, sends and collects three bytes. All incoming
 * data passes through `drain`, on which `receive` and `purge` build their own time limits.
 * `open_dm70_link` finds and synchronises the port, and `open_dm70` adds the wait for readiness
 * and one reboot.
 */
#include "device-hw/dm70/link.h"

#include "core/find.h"
#include "core/log.h"
#include "device-hw/dm70/listing.h"
#include "device-hw/retry.h"

namespace korvane::dm70 {
namespace {

using std::this_thread::sleep_for;

constexpr std::uint8_t END_OF_WORD = 0x1A;
constexpr std::uint32_t ANSWER_WITH_FLASH_BYTE = 0x100;

}  // namespace

// An answer of 0x30, any byte, 0x14 reads as ready, triggered and version 5, as 0x14 >> 2 is 5.
// The middle byte is not used here; it carries the result in `exchange_flash_byte`.
Dm70Status Dm70Status::decode(std::span<const std::uint8_t, 3> answer) {
  return {.ready = (answer[0] & 0x10) != 0,
          .triggered = (answer[0] & 0x20) != 0,
          .firmware_version = static_cast<std::uint8_t>(answer[2] >> 2 & 0x0F)};
}

Result<void> Dm70Link::send_command(FpgaCommand command, std::uint32_t value) {
  return send_command_batch(command, {&value, 1});
}

Result<void> Dm70Link::send_command_batch(FpgaCommand command, std::span<const std::uint32_t> values) {
  Bytes words;
  for (const std::uint32_t value : values) append_le(words, fpga_command_word(command, value), END_OF_WORD);
  // The whole batch goes out in one write.
  return on_port(port_.write(words));
}

Result<std::uint8_t> Dm70Link::exchange_flash_byte(std::uint8_t byte) {
  // The flag sits just above the data byte: 0x9F is sent as 0x19F.
  const auto answer = TRY(ask(FpgaCommand::flash_byte, ANSWER_WITH_FLASH_BYTE | byte));
  if (!answer) return fail("The device stopped answering its configuration link during the update.");
  return (*answer)[1];
}

Result<FpgaReadiness> Dm70Link::await_ready(Clock::duration patience) {
  const auto deadline = Clock::now() + patience;
  FpgaReadiness readiness{.answered = false};
  while (true) {
    // A failed query is not an error here: the last good reading stands and the loop goes on. The
    // device is asked at least once, even with no patience, and a silent one can hold each query
    // for 500 ms, so the call may overrun `patience`.
    if (const Result<Dm70Status> status = read_status()) readiness = {status->ready, status->firmware_version};
    if (readiness.clock_locked || Clock::now() >= deadline) return readiness;
    sleep_for(100ms);
  }
}

Result<void> Dm70Link::synchronise() {
  Bytes preamble(20, 0);
  preamble.push_back(END_OF_WORD);
  TRY(on_port(port_.write(preamble)));
  return clear_input();
}

Result<Dm70Status> Dm70Link::read_status() {
  const auto answer = TRY(ask(FpgaCommand::status, 0));
  if (!answer) return fail(NOT_RESPONDING);
  return Dm70Status::decode(*answer);
}

Result<Bytes> Dm70Link::receive(std::size_t count, Clock::duration patience) {
  const auto deadline = Clock::now() + patience;
  Bytes received;
  while (received.size() < count) {
    if (TRY(drain(received))) continue;
    // Checked only when nothing has come. Running out of time is no error; the caller must look at
    // the size, which may also exceed `count`.
    if (Clock::now() >= deadline) break;
    sleep_for(2ms);
  }
  return received;
}

Result<void> Dm70Link::clear_input() { return on_port(port_.discard_input()); }

Result<void> Dm70Link::purge() {
  constexpr int QUIET_POLLS = 2;
  const auto deadline = Clock::now() + 5s;
  for (int quiet_polls = 0; quiet_polls < QUIET_POLLS && Clock::now() < deadline;) {
    sleep_for(50ms);
    Bytes dropped;
    // Only quiet polls in a row count: data, quiet, data, quiet, quiet ends after the fifth.
    quiet_polls = TRY(drain(dropped)) ? 0 : quiet_polls + 1;
  }
  return clear_input();
}

Result<std::optional<std::array<std::uint8_t, 3>>> Dm70Link::ask(FpgaCommand command, std::uint32_t value) {
  std::array<std::uint8_t, 3> answer;
  // Bytes of an earlier, late answer must not pass for this one.
  TRY(clear_input());
  TRY(send_command(command, value));
  const Bytes received = TRY(receive(answer.size(), 500ms));
  if (received.size() < answer.size()) return std::nullopt;
  std::ranges::copy(ByteView(received).last(answer.size()), answer.begin());
  return answer;
}

Result<bool> Dm70Link::drain(Bytes& received) {
  // The system hands a port's bytes out in pieces of any size, so only a pause shows that it has run dry. A stream
  // that has none must not keep the caller from its stop flag.
  const auto deadline = Clock::now() + 20ms;
  const std::size_t size_before = received.size();
  std::array<std::uint8_t, 4096> piece;
  std::size_t count = 0;
  do {
    const Result<std::size_t> read = on_port(port_.read(piece, 1ms));
    // What came before a failure is kept. The next read meets the failure again.
    if (!read && received.size() > size_before) break;
    // A failure gets this far only if this call has received nothing, and is then returned.
    count = TRY(read);
    append(received, ByteView(piece).first(count));
  } while (count > 0 && Clock::now() < deadline);
  return received.size() > size_before;
}

Result<std::unique_ptr<Dm70Link>> open_dm70_link(const std::string& serial) {
  const std::vector<Dm70Port> ports = TRY(list_dm70_ports());
  const Dm70Port* listed = find_by(ports, &Dm70Port::serial, serial);
  if (listed == nullptr) return fail("no DM70 with serial {}", serial);
  std::optional<SerialPort> port = TRY(on_port(SerialPort::open(listed->port_name)));
  // An empty optional means that the port is in use, as opposed to an error in opening it.
  if (!port) return fail("DM70 {} is already open", serial);
  auto link = std::make_unique<Dm70Link>(*std::move(port));
  TRY(link->synchronise());
  return link;
}

Result<std::unique_ptr<Dm70Link>> open_dm70(const std::string& serial) {
  std::unique_ptr<Dm70Link> link = TRY(open_dm70_link(serial));
  if (TRY(link->await_ready(500ms)).clock_locked) return link;

  log_line("dm70: no response at start-up, attempting a reboot");
  // The device may be in no state to take the command, so only the reopening below decides.
  std::ignore = link->send_command(FpgaCommand::reboot, 0);
  // Lets go of the port, which the reopening would otherwise find in use.
  link.reset();
  link = TRY(retry_for(3s, 100ms, [&] { return open_dm70_link(serial); }));
  if (TRY(link->await_ready(1s)).clock_locked) return link;
  return fail("device did not finish starting up (PLL never locked)");
}

}  // namespace korvane::dm70
