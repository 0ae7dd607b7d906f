// Stands in for the D3XX library. `D3xxBus` answers its calls.
#include "simulators/libraries/forward.h"

namespace korvane {
namespace {

using Status = std::uint32_t;
using Word = std::uint32_t;

LibraryReply call(const char* function, void* handle, std::int64_t first = 0, std::int64_t second = 0,
                  Bytes data = {}) {
  return call_host({"ftd3xx", function, {reinterpret_cast<std::intptr_t>(handle), first, second}, std::move(data)});
}

Status with_number(const LibraryReply& reply, Word* number) {
  *number = reply.number;
  return reply.status;
}

}  // namespace

extern "C" {

Status FT_GetLibraryVersion(Word* version) { return with_number({}, version); }
Status FT_GetDriverVersion(void*, Word* version) { return with_number({}, version); }
Status FT_GetFirmwareVersion(void*, Word* version) { return with_number({}, version); }

Status FT_CreateDeviceInfoList(Word* count) { return with_number(call(__func__, nullptr), count); }

Status FT_GetDeviceInfoDetail(Word index, Word*, Word*, Word*, Word*, char* serial, char* description, void**) {
  const LibraryReply reply = call(__func__, nullptr, index);
  const auto serial_end = reply.data.begin() + reply.number;
  std::copy(reply.data.begin(), serial_end, serial);
  std::copy(serial_end, reply.data.end(), description);
  return reply.status;
}

Status FT_Create(const char* serial, Word flags, void** handle) {
  const LibraryReply reply = call(__func__, nullptr, flags, 0, {serial, serial + std::strlen(serial)});
  *handle = reinterpret_cast<void*>(reply.number);
  return reply.status;
}

Status FT_Close(void* handle) { return call(__func__, handle).status; }

Status FT_WritePipe(void* handle, std::uint8_t pipe, const std::uint8_t* buffer, Word length, Word* transferred,
                    void*) {
  return with_number(call(__func__, handle, pipe, 0, {buffer, buffer + length}), transferred);
}

Status FT_ReadPipe(void* handle, std::uint8_t pipe, std::uint8_t* buffer, Word length, Word* transferred, void*) {
  const LibraryReply reply = call(__func__, handle, pipe, length);
  std::ranges::copy(reply.data, buffer);
  *transferred = reply.data.size();
  return reply.status;
}

Status FT_FlushPipe(void* handle, std::uint8_t pipe) { return call(__func__, handle, pipe).status; }
Status FT_AbortPipe(void* handle, std::uint8_t pipe) { return call(__func__, handle, pipe).status; }
Status FT_SetPipeTimeout(void* handle, std::uint8_t pipe, Word ms) { return call(__func__, handle, pipe, ms).status; }

Status FT_SetGPIOPull(void* handle, Word mask, Word pulls) { return call(__func__, handle, mask, pulls).status; }
Status FT_EnableGPIO(void* handle, Word mask, Word outputs) { return call(__func__, handle, mask, outputs).status; }
Status FT_WriteGPIO(void* handle, Word mask, Word levels) { return call(__func__, handle, mask, levels).status; }
Status FT_ReadGPIO(void* handle, Word* levels) { return with_number(call(__func__, handle), levels); }

}  // extern "C"

}  // namespace korvane
