/*
 * Exchanges frames with one controller over USB. A reader thread takes in packets, and `dispatch`
 * files each frame in the inbox: decoded statuses and events with a running count, and the raw
 * payload as the answer for its type. Callers send from their own threads and wait on
 * `inbox_changed_` until what they need has come. When the reader ends, it marks the inbox closed,
 * which wakes the waiters and is never undone.
 */
#include "device-hw/tk800/link.h"

#include <cstdlib>

#include <fmt/format.h>

#include "core/log.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "core/thread.h"

namespace korvane::tk800 {
namespace {

constexpr UsbId CONTROLLER_ID = {.vendor = 0x1FC9, .product = 0x82A5};
constexpr int CONTROL_INTERFACE = 2;
constexpr std::uint8_t OUT_ENDPOINT = 0x04;
constexpr std::uint8_t IN_ENDPOINT = 0x84;
constexpr std::size_t PACKET_SIZE = 512;

// What a frame of the status type asks for.
constexpr std::array<std::uint8_t, 1> REPORT = {0x01};
constexpr std::array<std::uint8_t, 1> RESTART = {0x02};
constexpr std::array<std::uint8_t, 1> RESTART_AND_LOAD = {0x03};

constexpr std::array<std::uint8_t, 4> PING_PATTERN = {0xA5, 0x5A, 0xC3, 0x3C};

constexpr std::string_view USB_ERROR = "USB error: ";

std::unexpected<std::string> usb_error(std::string_view text) { return fail("{}{}", USB_ERROR, text); }

std::unexpected<std::string> disconnected() { return usb_error("Disconnected"); }

std::unexpected<std::string> no_answer(FrameType type, Tk800Link::Timeout timeout) {
  const std::string time =
      timeout < 1s ? fmt::format("{}ms", timeout.count()) : fmt::format("{}s", timeout.count() / 1000.0);
  return fail("controller did not answer on endpoint {} within {}", std::to_underlying(type), time);
}

/// Whether an open failed because someone else has the controller.
bool is_held_elsewhere(std::string_view error) {
  const std::string text = to_lower(error);
  // Goes by the text, since the error is only a string. It must have the USB prefix, so a
  // controller that is not found does not count as held.
  return error.starts_with(USB_ERROR) &&
         (text.contains("busy") || text.contains("access denied") || text.contains("resource"));
}

}  // namespace

Result<std::shared_ptr<Tk800Link>> Tk800Link::open(std::string_view serial) {
  auto usb = UsbInterface::open(CONTROLLER_ID, serial, CONTROL_INTERFACE);
  if (!usb) return usb_error(usb.error());
  if (!*usb) return fail("TK800 controller {} not found on USB", serial);
  auto link = std::make_shared<Tk800Link>(**std::move(usb));
  Tk800Link& started = *link;
  // The thread gets a plain reference. A shared pointer would keep the link alive for as long as
  // the thread runs, and the destructor that stops the thread would never be called.
  started.reader_ = TRY(try_start_thread(fmt::format("tk800-rx-{}", serial), [&started] { started.receive(); }));
  return link;
}

Tk800Link::Tk800Link(UsbInterface usb) : usb_(std::move(usb)) {}

// The reader looks at the flag between reads. `reader_` is the last member, so it is destroyed and
// joined first, while the USB interface and the inbox still exist.
Tk800Link::~Tk800Link() { stop_ = true; }

void Tk800Link::receive() {
  const ScopeExit close([&] {
    inbox_.lock()->closed = true;
    inbox_changed_.notify_all();
  });
  FrameScanner scanner;
  std::array<std::uint8_t, PACKET_SIZE> packet;
  while (!stop_) {
    const auto count = usb_.read(IN_ENDPOINT, packet, 50ms);
    if (count) {
      dispatch(scanner.scan(std::span(packet).first(*count), Clock::now()));
    } else if (count.error().timed_out()) {
      dispatch(scanner.scan({}, Clock::now()));
    } else if (count.error().disconnected()) {
      return;
    } else {
      log_line("tk800: USB receive error ({})", to_string(count.error()));
      // Keeps an error that comes back at once from spinning the loop and flooding the log.
      std::this_thread::sleep_for(100ms);
    }
  }
}

void Tk800Link::dispatch(std::vector<Tk800Frame> frames) {
  for (Tk800Frame& frame : frames) {
    const auto inbox = inbox_.lock();
    if (frame.type == FrameType::status) {
      if (auto status = Tk800Status::decode(frame.payload)) {
        inbox->status = {*std::move(status), inbox->status.count + 1};
      } else {
        log_line("tk800: status unreadable ({})", status.error());
      }
    }
    if (frame.type == FrameType::generator_event && !frame.payload.empty()) {
      inbox->event = {frame.payload[0], inbox->event.count + 1};
    }
    // Comes last because it moves the payload away. A status that cannot be decoded still counts
    // as an answer.
    inbox->answers[frame.type] = std::move(frame.payload);
    inbox_changed_.notify_all();
  }
}

Result<void> Tk800Link::send_frame(FrameType type, ByteView payload) {
  const Bytes frame = Tk800Frame::encode(type, payload);
  // Frames from different threads must not mix on the endpoint, so one is written out before the
  // next begins.
  const std::scoped_lock one_at_a_time(sending_);
  if (const auto sent = usb_.write(OUT_ENDPOINT, frame, 500ms); !sent) return usb_error(to_string(sent.error()));
  return {};
}

Result<std::optional<Bytes>> Tk800Link::exchange(FrameType type, ByteView payload, Timeout timeout) {
  // Drops a late answer to an earlier frame, which would otherwise pass for the answer to this
  // one.
  inbox_.lock()->answers.erase(type);
  TRY(send_frame(type, payload));
  auto inbox = inbox_.lock();
  inbox.wait_for(inbox_changed_, timeout, [&] { return inbox->answers.contains(type) || inbox->closed; });
  auto answer = inbox->answers.extract(type);
  if (!answer) return std::nullopt;
  return std::move(answer.mapped());
}

Result<Bytes> Tk800Link::request(FrameType type, ByteView payload, Timeout timeout) {
  if (auto answer = TRY(exchange(type, payload, timeout))) return *std::move(answer);
  log_line("tk800: no ack on endpoint {}, retrying", std::to_underlying(type));
  if (auto answer = TRY(exchange(type, payload, timeout))) return *std::move(answer);
  return no_answer(type, timeout);
}

Result<void> Tk800Link::ping(Timeout timeout) {
  const Bytes answer = TRY(request(FrameType::ping, PING_PATTERN, timeout));
  if (std::ranges::equal(answer, PING_PATTERN)) return {};
  return usb_error(fmt::format("unexpected ping answer [{}]", fmt::join(answer, ", ")));
}

Result<void> Tk800Link::restart(bool load_images) {
  constexpr Timeout TIMEOUT = 5s;
  // This is one exchange and not `request`, which would send the restart again when no answer
  // comes.
  const auto answer = TRY(exchange(FrameType::status, load_images ? RESTART_AND_LOAD : RESTART, TIMEOUT));
  if (!answer) return no_answer(FrameType::status, TIMEOUT);
  return {};
}

void Tk800Link::poll_status() { std::ignore = send_frame(FrameType::status, REPORT); }

Result<Tk800Status> Tk800Link::read_status(Timeout timeout) {
  // `dispatch` stores a decoded status under the same lock as the answer, so it is in the inbox
  // once the request returns.
  TRY(request(FrameType::status, REPORT, timeout));
  if (auto status = last_status()) return *std::move(status);
  return no_answer(FrameType::status, timeout);
}

Result<Tk800Status> Tk800Link::wait_groups_ready(Timeout limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    std::ignore = read_status(100ms);
    auto status = last_status();
    // Judged after the read, so even a `limit` of zero asks once. When time is up, a status is
    // returned even if `cores_started` is false.
    const bool over = Clock::now() >= deadline || closed();
    if (status && (over || status->cores_started())) return *std::move(status);
    if (over) return no_answer(FrameType::status, limit);
    std::this_thread::sleep_for(500ms);
  }
}

Result<Tk800Link::Latest<Tk800Status>> Tk800Link::wait_status_after(std::uint64_t count, Timeout timeout) {
  auto inbox = inbox_.lock();
  inbox.wait_for(inbox_changed_, timeout, [&] { return inbox->status.count > count || inbox->closed; });
  // At a time-out on an open link the old status comes back, so the caller has to compare its
  // count.
  if (inbox->status.count <= count && inbox->closed) return disconnected();
  return inbox->status;
}

Result<void> Tk800Link::require_connected() const {
  if (closed()) return disconnected();
  return {};
}

Result<void> Tk800Link::write_trigger_steps(std::uint8_t group, std::uint8_t engine,
                                            std::span<const std::uint64_t> words) {
  std::uint16_t address = 0;
  for (const std::uint64_t word : words) {
    if (tk800_trig_debug()) log_line("tk800 trig grp{} eng{}: step @{} = 0x{:016X}", group, engine, address, word);
    Bytes payload;
    // The payload is 12 bytes: group, engine, two of address and eight of word. The address moves
    // on by a word's size, so the words go to 0, 8, 16 and so on.
    append_le(payload, group, engine, address, word);
    TRY(request(FrameType::trigger_step, payload, 100ms));
    address += sizeof word;
  }
  return {};
}

Result<bool> Tk800Link::acquisition_control(bool run) {
  // Sent once, without a retry. No answer within 500 ms gives false, while a failed send is an
  // error.
  return TRY(exchange(FrameType::acquisition, Bytes{run}, 500ms)).has_value();
}

Result<std::shared_ptr<Tk800Link>> open_tk800_link_retrying(std::string_view serial) {
  constexpr int ATTEMPTS = 6;
  auto link = Tk800Link::open(serial);
  // Six tries with five pauses of 500 ms give the other user about 2.5 s. Any other error ends the
  // loop at once.
  for (int attempt = 2; attempt <= ATTEMPTS && !link && is_held_elsewhere(link.error()); ++attempt) {
    std::this_thread::sleep_for(500ms);
    link = Tk800Link::open(serial);
  }
  if (link) TRY((*link)->ping(500ms));
  return link;
}

Result<std::vector<std::string>> list_tk800_controller_serials() {
  auto serials = list_usb_serials(CONTROLLER_ID);
  if (!serials) return usb_error(serials.error());
  return serials;
}

Result<Tk800Status> tk800_probe(std::string_view serial) { return TRY(Tk800Link::open(serial))->read_status(300ms); }

bool tk800_trig_debug() {
  // The environment is read once, at the first call, and later changes have no effect. Any value
  // turns it on, even an empty one.
  static const bool wanted = std::getenv("KORVANE_TRIG_DEBUG") != nullptr;
  return wanted;
}

}  // namespace korvane::tk800
