/*
 * Keeps one locked queue for all receivers, each holding only its position in it. Sending appends,
 * wakes receivers that had run dry, then trims the queue. Receiving turns the position into an
 * index by subtracting the number of the oldest event kept.
 */
#include "core/broadcast.h"

#include <algorithm>
#include <deque>
#include <vector>

namespace korvane {

struct Broadcast::Channel {
  std::size_t capacity = 0;
  std::deque<Event> events;  ///< Those that some receiver may still ask for.
  std::uint64_t first = 0;   ///< The running number of the oldest of them.
  std::vector<Receiver*> receivers;

  std::uint64_t end() const { return first + events.size(); }
};

Broadcast::Broadcast(std::size_t capacity)
    : channel_(std::make_shared<Locked<Channel>>(Channel{.capacity = capacity})) {}

void Broadcast::send(std::string text) {
  Event event = std::make_shared<const std::string>(std::move(text));
  const auto channel = channel_->lock();
  channel->events.push_back(std::move(event));

  std::uint64_t oldest_unread = channel->end();
  for (Receiver* receiver : channel->receivers) {
    oldest_unread = std::min(oldest_unread, receiver->next_);
    // Clearing the flag here makes a burst wake the receiver once, until a receive finds nothing
    // and sets it again.
    if (std::exchange(receiver->waiting_, false)) receiver->wake_();
  }
  // Drops what every receiver has read, then whatever exceeds the capacity; without receivers the
  // queue empties.
  for (; channel->first < oldest_unread || channel->events.size() > channel->capacity; ++channel->first) {
    channel->events.pop_front();
  }
}

std::unique_ptr<Broadcast::Receiver> Broadcast::subscribe(std::function<void()> wake) {
  return std::make_unique<Receiver>(channel_, std::move(wake));
}

Broadcast::Receiver::Receiver(std::shared_ptr<Locked<Channel>> channel, std::function<void()> wake)
    : channel_(std::move(channel)), wake_(std::move(wake)) {
  const auto locked = channel_->lock();
  next_ = locked->end();
  locked->receivers.push_back(this);
}

Broadcast::Receiver::~Receiver() { std::erase(channel_->lock()->receivers, this); }

Event Broadcast::Receiver::try_receive() {
  const auto channel = channel_->lock();
  // Trimming may have passed this receiver: a position of 1 with 2 as the oldest kept moves to 2.
  next_ = std::max(next_, channel->first);
  waiting_ = next_ == channel->end();
  return waiting_ ? nullptr : channel->events[next_++ - channel->first];
}

}  // namespace korvane
