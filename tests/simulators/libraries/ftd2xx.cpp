// Stands in for the D2XX library. `D2xxBus` answers its calls.
#include "simulators/libraries/ftdi.h"

namespace korvane {

extern "C" {

// The host tells the calls apart by the name in __func__, so these functions must keep the
// library's names. No device is open yet, hence the null handle.
Status FT_SetVIDPID(Word vendor, Word product) { return call(__func__, nullptr, vendor, product).status; }

// The index travels in the pointer argument itself: its value is sent, and nothing is read through
// it.
Status FT_ListDevices(void* index, char* serial, Word) {
  const LibraryReply reply = call(__func__, nullptr, reinterpret_cast<std::intptr_t>(index));
  std::copy_n(reply.data.begin(), reply.number, serial);
  return reply.status;
}

Status FT_OpenEx(const char* serial, Word flags, void** handle) {
  return open_by_name(__func__, serial, flags, handle);
}

// Sends just the wanted length; the bytes come back in the reply, and their number becomes the
// transferred count.
Status FT_Read(void* handle, std::uint8_t* buffer, Word length, Word* transferred) {
  return with_data(call(__func__, handle, length), buffer, transferred);
}

// Copies the buffer into the call, so the host needs no access to this process's memory. The count
// comes from the reply and may therefore differ from the length.
Status FT_Write(void* handle, const std::uint8_t* buffer, Word length, Word* transferred) {
  return with_number(call(__func__, handle, 0, 0, {buffer, buffer + length}), transferred);
}

Status FT_GetQueueStatus(void* handle, Word* waiting) { return with_number(call(__func__, handle), waiting); }
Status FT_GetModemStatus(void* handle, Word* lines) { return with_number(call(__func__, handle), lines); }
Status FT_Purge(void* handle, Word buffers) { return call(__func__, handle, buffers).status; }

Status FT_SetBitMode(void* handle, std::uint8_t mask, std::uint8_t mode) {
  return call(__func__, handle, mask, mode).status;
}

// The reply's number is narrowed to the type of the pointer's target, here one byte.
Status FT_GetBitMode(void* handle, std::uint8_t* pins) { return with_number(call(__func__, handle), pins); }

Status FT_SetLatencyTimer(void* handle, std::uint8_t ms) { return call(__func__, handle, ms).status; }
Status FT_SetUSBParameters(void* handle, Word in, Word out) { return call(__func__, handle, in, out).status; }
Status FT_SetTimeouts(void* handle, Word read, Word write) { return call(__func__, handle, read, write).status; }

Status FT_ReadEE(void* handle, Word offset, std::uint16_t* word) {
  return with_number(call(__func__, handle, offset), word);
}

}  // extern "C"

}  // namespace korvane
