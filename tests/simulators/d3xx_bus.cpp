#include "simulators/d3xx_bus.h"

namespace korvane {
namespace {

const LibraryReply INVALID_HANDLE{1};
const LibraryReply DEVICE_NOT_FOUND{2};
const LibraryReply INVALID_PARAMETER{6};
const LibraryReply TIMEOUT{19};
const LibraryReply DEVICE_NOT_CONNECTED{30};

constexpr std::int64_t BY_SERIAL = 1;
constexpr std::int64_t OUT_PIPE = 0x02;
constexpr std::int64_t IN_PIPE = 0x82;
constexpr std::int64_t GPIO0 = 1;
constexpr std::int64_t GPIO1 = 2;

}  // namespace

void D3xxBus::announce(const Path& library, Environment& environment) const {
  environment["KORVANE_FTD3XX_LIB"] = library;
}

LibraryReply D3xxBus::answer(const LibraryCall& call) {
  std::shared_ptr<Handle> handle;
  {
    const auto state = state_.lock();
    ++state->calls[call.function];
    if (const std::int64_t status = state->failures[call.function]) return {status};
    if (call.function == "FT_CreateDeviceInfoList") return state->list();
    if (call.function == "FT_GetDeviceInfoDetail") return state->describe(call.numbers[1]);
    if (call.function == "FT_Create") {
      return call.numbers[1] == BY_SERIAL ? state->open(text_of(call.data)) : INVALID_PARAMETER;
    }
    if (!state->handles.contains(call.numbers[0])) return INVALID_HANDLE;
    handle = state->handles[call.numbers[0]];
    if (call.function == "FT_Close") state->handles.erase(call.numbers[0]);
  }
  return handle->is_connected() ? use(*handle, call) : DEVICE_NOT_CONNECTED;
}

LibraryReply D3xxBus::State::list() {
  listed = bridges;
  std::erase_if(listed, [](const auto& bridge) { return !bridge->cable.session(); });
  return {.number = std::ssize(listed)};
}

LibraryReply D3xxBus::State::describe(std::size_t index) const {
  if (index >= listed.size()) return DEVICE_NOT_FOUND;
  const std::string texts = listed[index]->serial + listed[index]->description;
  return {.number = std::ssize(listed[index]->serial), .data = {texts.begin(), texts.end()}};
}

LibraryReply D3xxBus::State::open(std::string_view serial) {
  for (const auto& bridge : bridges) {
    const auto session = bridge->cable.session();
    if (bridge->serial != serial || !session) continue;
    handles[++last_handle] = std::make_shared<Handle>(Handle{bridge, session});
    return {.number = last_handle};
  }
  return DEVICE_NOT_FOUND;
}

LibraryReply D3xxBus::use(Handle& handle, const LibraryCall& call) {
  const std::int64_t pipe_or_mask = call.numbers[1];
  const std::int64_t value = call.numbers[2];
  if (call.function == "FT_WritePipe") {
    if (pipe_or_mask != OUT_PIPE) return INVALID_PARAMETER;
    handle.bridge->write(call.data);
    return {.number = std::ssize(call.data)};
  }
  if (call.function == "FT_ReadPipe") return pipe_or_mask == IN_PIPE ? read(handle, value) : INVALID_PARAMETER;
  if (call.function == "FT_ReadGPIO") {
    const bool is_input = (handle.gpio_enabled & ~handle.gpio_outputs & GPIO0) != 0;
    return {.number = is_input && handle.bridge->read_gpio0()};
  }
  if (call.function == "FT_WriteGPIO" && (pipe_or_mask & handle.gpio_enabled & handle.gpio_outputs & GPIO1) != 0) {
    handle.bridge->write_gpio1((value & GPIO1) != 0);
  } else if (call.function == "FT_EnableGPIO") {
    handle.gpio_enabled = pipe_or_mask;
    handle.gpio_outputs = value;
  } else if (call.function == "FT_SetPipeTimeout" && pipe_or_mask == IN_PIPE) {
    handle.read_timeout = std::chrono::milliseconds(value);
  }
  return {};
}

LibraryReply D3xxBus::read(const Handle& handle, std::size_t most) {
  const auto deadline = Clock::now() + handle.read_timeout;
  while (handle.is_connected()) {
    Bytes bytes = handle.bridge->read(most);
    if (!bytes.empty()) return {.data = std::move(bytes)};
    if (Clock::now() >= deadline) return TIMEOUT;
    std::this_thread::sleep_for(2ms);
  }
  return DEVICE_NOT_CONNECTED;
}

}  // namespace korvane
