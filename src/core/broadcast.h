#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/locked.h"

namespace korvane {

/// A finished message text, shared by everyone who receives it.
using Event = std::shared_ptr<const std::string>;

/// Hands every event to every receiver, in order. Sending never waits for a receiver: one that falls more than the
/// capacity behind loses the oldest events. Any thread may send and subscribe.
class Broadcast {
  struct Channel;

 public:
  /// One subscription, used by one thread at a time. It may outlive the `Broadcast`.
  class Receiver {
   public:
    Receiver(std::shared_ptr<Locked<Channel>> channel, std::function<void()> wake);
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();

    /// The next event, or null when there is none yet.
    Event try_receive();

   private:
    friend Broadcast;

    const std::shared_ptr<Locked<Channel>> channel_;
    const std::function<void()> wake_;
    // These two are under the channel's lock.
    std::uint64_t next_ = 0;
    bool waiting_ = true;
  };

  explicit Broadcast(std::size_t capacity);

  void send(std::string text);

  /// Subscribes to the events sent from now on. `wake` is called for the first of them, and for the first after each
  /// `try_receive` that found none. It runs on the sender's thread with the channel locked, so it should only signal.
  std::unique_ptr<Receiver> subscribe(std::function<void()> wake = [] {});

 private:
  std::shared_ptr<Locked<Channel>> channel_;
};

}  // namespace korvane
