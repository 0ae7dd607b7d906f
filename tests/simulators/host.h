// How devices are simulated. The unchanged server loads small stand-ins for its USB libraries (libraries/), which
// forward every call over a socket to the test's own process. The devices live there, so a test steers them and looks
// into them as plain objects, and one device can sit behind several libraries. They are written from the devices'
// protocols, and use none of the drivers' code.
#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "core/locked.h"
#include "core/path.h"
#include "simulators/call.h"
#include "support/child_process.h"

namespace korvane {

/// Whether a device is on the bus. What was opened before it last left stays dead. Any thread may use it.
class Cable {
 public:
  void plug() { state_ |= 1; }
  void unplug() {
    std::uint64_t state = state_;
    if (state % 2 == 1) state_.compare_exchange_strong(state, state + 1);
  }

  /// A number for the present time on the bus, which a handle keeps; none while unplugged.
  std::optional<std::uint64_t> session() const {
    const std::uint64_t state = state_;
    return state % 2 == 1 ? std::optional(state) : std::nullopt;
  }

 private:
  std::atomic<std::uint64_t> state_ = 1;  ///< Odd while plugged in.
};

/// Answers the calls of one library. Each thread of the server calls it from a thread of its own.
class SimulatedLibrary {
 public:
  virtual ~SimulatedLibrary() = default;

  /// That of its stand-in's source file, and of its calls.
  virtual std::string name() const = 0;
  /// Sets what makes the server load the stand-in, which is the file `library`.
  virtual void announce(const Path& library, Environment& environment) const = 0;
  virtual LibraryReply answer(const LibraryCall& call) = 0;
};

/// Serves the simulated libraries of one server, which it must outlive.
class SimulatorHost {
 public:
  SimulatorHost();
  ~SimulatorHost();

  /// Libraries are added before the server starts.
  template <typename Library>
  Library& add() {
    const auto library = std::make_shared<Library>();
    libraries_.lock()->emplace(library->name(), library);
    return *library;
  }

  /// Adds what the server needs to find the libraries.
  void announce(Environment& environment) const;

 private:
  void accept_connections();
  void serve(int connection);

  const std::string name_;
  const int listener_;
  Locked<std::map<std::string, std::shared_ptr<SimulatedLibrary>>> libraries_;
  std::list<std::jthread> connections_;  ///< The accepting thread's. Each ends when the server does.
  std::jthread acceptor_;
};

}  // namespace korvane
