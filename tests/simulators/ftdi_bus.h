#pragma once

#include <vector>

#include "simulators/host.h"

namespace korvane {

/// What every FTDI bridge shows of itself.
struct SimulatedBridge {
  SimulatedBridge(std::string serial, std::string description)
      : serial(std::move(serial)), description(std::move(description)) {}
  virtual ~SimulatedBridge() = default;

  const std::string serial;
  const std::string description;
  Cable cable;
};

/// What FTDI's two libraries do alike: they list the bridges on their bus, and open and close them. Each handle has
/// `Settings` of its own.
template <typename Bridge, typename Settings>
class FtdiBus : public SimulatedLibrary {
 public:
  void attach(std::shared_ptr<Bridge> bridge) { state_.lock()->bridges.push_back(std::move(bridge)); }

  /// Has every call of an entry point, such as "FT_ReadPipe", fail with this status. The status 0 ends that.
  void fail_calls(const std::string& function, std::int64_t status) { state_.lock()->failures[function] = status; }

  std::size_t open_handles() const { return state_.lock()->handles.size(); }
  /// How often an entry point has been called.
  std::size_t calls_of(const std::string& function) { return state_.lock()->calls[function]; }

  LibraryReply answer(const LibraryCall& call) final {
    std::shared_ptr<Handle> handle;
    {
      const auto state = state_.lock();
      ++state->calls[call.function];
      if (const std::int64_t status = state->failures[call.function]) return {status};
      if (call.function == "FT_SetVIDPID") return {};
      if (call.function == "FT_CreateDeviceInfoList") return state->list();
      if (call.function == "FT_GetDeviceInfoDetail" || call.function == "FT_ListDevices") {
        return state->describe(call.numbers[1]);
      }
      if (call.function == "FT_Create" || call.function == "FT_OpenEx") {
        return call.numbers[1] == BY_SERIAL ? state->open(text_of(call.data)) : INVALID_PARAMETER;
      }
      if (!state->handles.contains(call.numbers[0])) return INVALID_HANDLE;
      handle = state->handles[call.numbers[0]];
      if (call.function == "FT_Close") state->handles.erase(call.numbers[0]);
    }
    return use(*handle, call);
  }

 protected:
  static inline const LibraryReply INVALID_HANDLE{1};
  static inline const LibraryReply DEVICE_NOT_FOUND{2};
  static inline const LibraryReply INVALID_PARAMETER{6};

  struct Handle : Settings {
    std::shared_ptr<Bridge> bridge;
    std::optional<std::uint64_t> session;

    bool is_connected() const { return bridge->cable.session() == session; }
  };

  /// Answers a call that names a handle. The bus is not locked meanwhile.
  virtual LibraryReply use(Handle& handle, const LibraryCall& call) = 0;

 private:
  static constexpr std::int64_t BY_SERIAL = 1;

  struct State {
    std::vector<std::shared_ptr<Bridge>> bridges;
    std::vector<std::shared_ptr<Bridge>> listed;
    std::map<std::int64_t, std::shared_ptr<Handle>> handles;
    std::int64_t last_handle = 0;
    std::map<std::string, std::int64_t> failures;
    std::map<std::string, std::size_t> calls;

    LibraryReply list() {
      listed = bridges;
      std::erase_if(listed, [](const auto& bridge) { return !bridge->cable.session(); });
      return {.number = std::ssize(listed)};
    }

    LibraryReply describe(std::size_t index) const {
      if (index >= listed.size()) return DEVICE_NOT_FOUND;
      const std::string texts = listed[index]->serial + listed[index]->description;
      return {.number = std::ssize(listed[index]->serial), .data = {texts.begin(), texts.end()}};
    }

    LibraryReply open(std::string_view serial) {
      for (const auto& bridge : bridges) {
        const auto session = bridge->cable.session();
        if (bridge->serial != serial || !session) continue;
        handles[++last_handle] = std::make_shared<Handle>(Handle{{}, bridge, session});
        return {.number = last_handle};
      }
      return DEVICE_NOT_FOUND;
    }
  };

  Locked<State> state_;
};

}  // namespace korvane
