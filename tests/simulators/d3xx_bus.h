#pragma once

#include <vector>

#include "core/clock.h"
#include "simulators/host.h"

namespace korvane {

/// A device as it is seen through its FT601 bridge. Any of the host's threads may call it, also at the same time.
class SimulatedFt601 {
 public:
  SimulatedFt601(std::string serial, std::string description)
      : serial(std::move(serial)), description(std::move(description)) {}
  virtual ~SimulatedFt601() = default;

  /// Takes what was written to the OUT pipe.
  virtual void write(ByteView bytes) = 0;
  /// Up to `most` bytes of the IN pipe, without waiting. The bus asks again until there are some or the read times out.
  virtual Bytes read(std::size_t most) = 0;

  virtual bool read_gpio0() { return true; }
  virtual void write_gpio1(bool /*level*/) {}

  const std::string serial;
  const std::string description;
  Cable cable;
};

/// The D3XX library, and the bridges that it sees.
class D3xxBus final : public SimulatedLibrary {
 public:
  void attach(std::shared_ptr<SimulatedFt601> bridge) { state_.lock()->bridges.push_back(std::move(bridge)); }

  /// Has every call of an entry point, such as "FT_ReadPipe", fail with this status. The status 0 ends that.
  void fail_calls(const std::string& function, std::int64_t status) { state_.lock()->failures[function] = status; }

  std::size_t open_handles() const { return state_.lock()->handles.size(); }
  /// How often an entry point has been called.
  std::size_t calls_of(const std::string& function) { return state_.lock()->calls[function]; }

  std::string name() const override { return "ftd3xx"; }
  void announce(const Path& library, Environment& environment) const override;
  LibraryReply answer(const LibraryCall& call) override;

 private:
  using Bridges = std::vector<std::shared_ptr<SimulatedFt601>>;

  struct Handle {
    std::shared_ptr<SimulatedFt601> bridge;
    std::optional<std::uint64_t> session;
    std::chrono::milliseconds read_timeout = 5s;
    std::int64_t gpio_enabled = 0;
    std::int64_t gpio_outputs = 0;

    bool is_connected() const { return bridge->cable.session() == session; }
  };

  struct State {
    Bridges bridges;
    Bridges listed;
    std::map<std::int64_t, std::shared_ptr<Handle>> handles;
    std::int64_t last_handle = 0;
    std::map<std::string, std::int64_t> failures;
    std::map<std::string, std::size_t> calls;

    LibraryReply list();
    LibraryReply describe(std::size_t index) const;
    LibraryReply open(std::string_view serial);
  };

  static LibraryReply use(Handle& handle, const LibraryCall& call);
  static LibraryReply read(const Handle& handle, std::size_t most);

  Locked<State> state_;
};

}  // namespace korvane
