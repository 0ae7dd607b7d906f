#include "simulators/d2xx_bus.h"

#include "simulators/stream.h"

namespace korvane {
namespace {

const LibraryReply IO_ERROR{4};

constexpr std::int64_t CBUS_BIT_BANG = 0x20;
constexpr std::int64_t SYNCHRONOUS_FIFO = 0x40;
constexpr std::int64_t RECEIVE_BUFFER = 1;

}  // namespace

void D2xxBus::announce(const Path& library, Environment& environment) const {
  environment.emplace("KORVANE_FTD2XX_LIB", library);
}

LibraryReply D2xxBus::use(Handle& handle, const LibraryCall& call) {
  if (!handle.is_connected()) return IO_ERROR;
  if (call.function == "FT_Read" || call.function == "FT_Write" || call.function == "FT_GetQueueStatus") {
    return handle.bit_mode == SYNCHRONOUS_FIFO ? transfer(handle, call) : INVALID_PARAMETER;
  }
  if (call.function == "FT_GetBitMode") {
    return handle.bit_mode == CBUS_BIT_BANG ? LibraryReply{.number = handle.bridge->read_cbus()} : INVALID_PARAMETER;
  }
  if (call.function == "FT_ReadEE") return {.number = handle.bridge->read_eeprom(call.numbers[1])};
  if (call.function == "FT_SetBitMode") {
    handle.bit_mode = call.numbers[2];
    if (handle.bit_mode == CBUS_BIT_BANG) handle.bridge->drive_cbus(call.numbers[1]);
  } else if (call.function == "FT_Purge" && call.numbers[1] == RECEIVE_BUFFER) {
    handle.bridge->take_sent(false);
    handle.received.clear();
  }
  return {};
}

LibraryReply D2xxBus::transfer(Handle& handle, const LibraryCall& call) {
  if (call.function == "FT_Write") {
    handle.bridge->write(call.data);
    return {.number = std::ssize(call.data)};
  }
  append(handle.received, handle.bridge->take_sent(handle.received.empty()));
  if (call.function == "FT_Read") return {.data = take_front(handle.received, call.numbers[1])};
  return {.number = std::ssize(handle.received)};
}

}  // namespace korvane
