/*
 * Uses fanotify permission events to stop another process inside its `open` call. The kernel
 * blocks each opener until the gate's thread answers; the thread answers at once unless the name
 * matches the suffix set by `hold`. Then it keeps the event's descriptor, and `release` answers
 * later from the caller's thread. The mutex guards the suffix and the held open, which both
 * threads use.
 */
#include "support/open_gate.h"

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <fmt/core.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include "support/eventually.h"

namespace korvane {
namespace {

void answer(int notifier, int descriptor) {
  const fanotify_response response{.fd = descriptor, .response = FAN_ALLOW};
  std::ignore = write(notifier, &response, sizeof response);
  close(descriptor);
}

// The event carries a descriptor and no name, so the name comes from its link in /proc. It is
// empty if the link cannot be read.
std::string name_of(int descriptor) {
  std::array<char, PATH_MAX> path;
  const ssize_t length = readlink(fmt::format("/proc/self/fd/{}", descriptor).c_str(), path.data(), path.size());
  return length > 0 ? Path(std::string(path.data(), length)).filename().string() : std::string();
}

}  // namespace

std::unique_ptr<OpenGate> OpenGate::make(const Path& folder, std::string& reason) {
  const int notifier = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
  if (notifier < 0) {
    reason = fmt::format("fanotify: {}", std::strerror(errno));
    return nullptr;
  }
  if (fanotify_mark(notifier, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD, folder.c_str()) != 0) {
    reason = fmt::format("fanotify on {}: {}", folder.string(), std::strerror(errno));
    close(notifier);
    return nullptr;
  }
  return std::unique_ptr<OpenGate>(new OpenGate(notifier));
}

OpenGate::OpenGate(int notifier) : notifier_(notifier), stop_(eventfd(0, EFD_CLOEXEC)) {
  // Started in the body, when the members that the thread uses exist.
  thread_ = std::thread([this] { answer_opens(); });
}

OpenGate::~OpenGate() {
  // The order matters: the held process goes on first, then the thread is stopped and joined, and
  // only then are the descriptors that it polls closed.
  release();
  std::ignore = eventfd_write(stop_, 1);
  thread_.join();
  close(stop_);
  close(notifier_);
}

void OpenGate::answer_opens() {
  std::array<pollfd, 2> ready = {pollfd{.fd = notifier_, .events = POLLIN}, pollfd{.fd = stop_, .events = POLLIN}};
  while (poll(ready.data(), ready.size(), -1) >= 0 && (ready[1].revents & POLLIN) == 0) {
    alignas(fanotify_event_metadata) std::array<char, 4096> buffer;
    const ssize_t size = read(notifier_, buffer.data(), buffer.size());
    auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer.data());
    // A failed read gives a size of -1, for which the loop does not run.
    for (ssize_t left = size; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
      // An event without a descriptor, such as a queue overflow, has no open to answer.
      if (event->fd < 0) continue;
      const std::string name = name_of(event->fd);
      const std::scoped_lock lock(mutex_);
      // Holding an open of this very process could block the test on itself. While one open is
      // held, further matches pass.
      if (suffix_ && held_ < 0 && event->pid != getpid() && name.ends_with(*suffix_)) {
        held_ = event->fd;
        held_name_ = name;
        changed_.notify_all();
      } else {
        answer(notifier_, event->fd);
      }
    }
  }
}

void OpenGate::hold(std::string suffix) {
  const std::scoped_lock lock(mutex_);
  suffix_ = std::move(suffix);
}

std::optional<std::string> OpenGate::wait_for_held() {
  std::unique_lock lock(mutex_);
  // The condition is checked before waiting, so an open held before this call is found too.
  if (!changed_.wait_for(lock, PATIENCE, [&] { return held_ >= 0; })) return std::nullopt;
  return held_name_;
}

void OpenGate::release() {
  const std::scoped_lock lock(mutex_);
  suffix_.reset();
  // The exchange clears the descriptor, so a second release, such as the destructor's, does not
  // answer it again.
  if (held_ >= 0) answer(notifier_, std::exchange(held_, -1));
}

}  // namespace korvane
