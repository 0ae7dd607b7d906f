#pragma once

#include <map>
#include <memory>
#include <thread>

#include "core/clock.h"
#include "core/locked.h"
#include "device-hw/tk800/frame.h"
#include "device-hw/tk800/status.h"
#include "device-hw/usb.h"

namespace korvane::tk800 {

/// The open control link to one controller, with a thread of its own that receives. Any thread may use it. Answers
/// are told apart by their type alone, so two threads must not ask with the same type at once.
class Tk800Link {
 public:
  using Timeout = std::chrono::milliseconds;

  /// The latest of something that the controller reports, and how many of its kind have come.
  template <typename T>
  struct Latest {
    std::optional<T> value;
    std::uint64_t count = 0;
  };

  /// Claims the controller without talking to it.
  static Result<std::shared_ptr<Tk800Link>> open(std::string_view serial);

  /// Without its reader, which `open` starts.
  explicit Tk800Link(UsbInterface usb);
  ~Tk800Link();

  /// Sends a frame and returns the answer; none when there is none in time.
  Result<std::optional<Bytes>> exchange(FrameType type, ByteView payload, Timeout timeout);
  /// Sends a frame that must be answered, a second time if need be.
  Result<Bytes> request(FrameType type, ByteView payload, Timeout timeout);

  Result<void> ping(Timeout timeout);
  /// A restart with `load_images` makes the controller take up new images of its own.
  Result<void> restart(bool load_images);

  /// Asks for a status and does not wait for it.
  void poll_status();
  Result<Tk800Status> read_status(Timeout timeout);
  /// The status once every group's core has started, or the last one seen when `limit` has passed.
  Result<Tk800Status> wait_groups_ready(Timeout limit);

  std::optional<Tk800Status> last_status() const { return latest_status().value; }
  Latest<Tk800Status> latest_status() const { return inbox_.lock()->status; }
  /// The latest status once there are more than `count`, or at the time-out. Fails when none can come any more.
  Result<Latest<Tk800Status>> wait_status_after(std::uint64_t count, Timeout timeout);
  /// The generator's events: bit n is set while bridge n's generator is ready.
  Latest<std::uint8_t> last_event() const { return inbox_.lock()->event; }
  /// Whether the controller has been unplugged. A closed link stays closed.
  bool closed() const { return inbox_.lock()->closed; }
  /// Fails once it is.
  Result<void> require_connected() const;

  Result<void> write_trigger_steps(std::uint8_t group, std::uint8_t engine, std::span<const std::uint64_t> words);
  /// Starts or stops the acquisition. Returns whether the controller answered.
  Result<bool> acquisition_control(bool run);

 private:
  struct Inbox {
    Latest<Tk800Status> status;
    Latest<std::uint8_t> event;
    std::map<FrameType, Bytes> answers;
    bool closed = false;
  };

  Result<void> send_frame(FrameType type, ByteView payload);
  void receive();
  void dispatch(std::vector<Tk800Frame> frames);

  const UsbInterface usb_;
  std::mutex sending_;
  Locked<Inbox> inbox_;
  std::condition_variable inbox_changed_;
  std::atomic<bool> stop_ = false;
  std::jthread reader_;
};

/// Opens a link and pings the controller, waiting a while for another user to let go of it.
Result<std::shared_ptr<Tk800Link>> open_tk800_link_retrying(std::string_view serial);

Result<std::vector<std::string>> list_tk800_controller_serials();

/// Reads one status through a link of its own.
Result<Tk800Status> tk800_probe(std::string_view serial);

/// Whether `KORVANE_TRIG_DEBUG` asks for the trigger's words in the log.
bool tk800_trig_debug();

}  // namespace korvane::tk800
