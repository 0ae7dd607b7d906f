#include "simulators/d3xx_bus.h"

namespace korvane {
namespace {

const LibraryReply TIMEOUT{19};
const LibraryReply DEVICE_NOT_CONNECTED{30};

constexpr std::int64_t OUT_PIPE = 0x02;
constexpr std::int64_t IN_PIPE = 0x82;
constexpr std::int64_t GPIO0 = 1;
constexpr std::int64_t GPIO1 = 2;

}  // namespace

void D3xxBus::announce(const Path& library, Environment& environment) const {
  environment.emplace("KORVANE_FTD3XX_LIB", library);
}

LibraryReply D3xxBus::use(Handle& handle, const LibraryCall& call) {
  if (!handle.is_connected()) return DEVICE_NOT_CONNECTED;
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
