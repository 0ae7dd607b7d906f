// Stands in for the D3XX library. `D3xxBus` answers its calls.
#include "simulators/libraries/ftdi.h"

namespace korvane {

extern "C" {

// The three version queries are answered on the spot from a default reply, without asking the
// host, so they never show up among its calls.
Status FT_GetLibraryVersion(Word* version) { return with_number({}, version); }
Status FT_GetDriverVersion(void*, Word* version) { return with_number({}, version); }
Status FT_GetFirmwareVersion(void*, Word* version) { return with_number({}, version); }

Status FT_Create(const char* serial, Word flags, void** handle) {
  return open_by_name(__func__, serial, flags, handle);
}

// The pipe goes first and the second number stays 0. The last pointer is ignored: there is no
// overlapped transfer, and the function returns when the host has replied.
Status FT_WritePipe(void* handle, std::uint8_t pipe, const std::uint8_t* buffer, Word length, Word* transferred,
                    void*) {
  return with_number(call(__func__, handle, pipe, 0, {buffer, buffer + length}), transferred);
}

// Here the length takes the second number, after the pipe, whereas a write conveys it by the size
// of its data.
Status FT_ReadPipe(void* handle, std::uint8_t pipe, std::uint8_t* buffer, Word length, Word* transferred, void*) {
  return with_data(call(__func__, handle, pipe, length), buffer, transferred);
}

Status FT_FlushPipe(void* handle, std::uint8_t pipe) { return call(__func__, handle, pipe).status; }
Status FT_AbortPipe(void* handle, std::uint8_t pipe) { return call(__func__, handle, pipe).status; }
Status FT_SetPipeTimeout(void* handle, std::uint8_t pipe, Word ms) { return call(__func__, handle, pipe, ms).status; }

Status FT_SetGPIOPull(void* handle, Word mask, Word pulls) { return call(__func__, handle, mask, pulls).status; }
Status FT_EnableGPIO(void* handle, Word mask, Word outputs) { return call(__func__, handle, mask, outputs).status; }
Status FT_WriteGPIO(void* handle, Word mask, Word levels) { return call(__func__, handle, mask, levels).status; }
// Takes no mask, unlike the other GPIO calls: the reply's number is handed over whole.
Status FT_ReadGPIO(void* handle, Word* levels) { return with_number(call(__func__, handle), levels); }

}  // extern "C"

}  // namespace korvane
