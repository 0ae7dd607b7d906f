// What the stand-ins for FTDI's two libraries have in common, for the one source file of each.
#pragma once

#include "simulators/libraries/forward.h"

namespace korvane {

using Status = std::uint32_t;
using Word = std::uint32_t;

// The handle crosses to the host as a plain number and is never dereferenced. LIBRARY_NAME goes
// along with every call.
inline LibraryReply call(const char* function, void* handle, std::int64_t first = 0, std::int64_t second = 0,
                         Bytes data = {}) {
  return call_host({LIBRARY_NAME, function, {reinterpret_cast<std::intptr_t>(handle), first, second}, std::move(data)});
}

// Stores the number whatever the status is, so the pointer must be valid even for a call that
// fails.
template <typename Number>
Status with_number(const LibraryReply& reply, Number* number) {
  *number = reply.number;
  return reply.status;
}

// The size of the reply alone governs the copy, so the host must not answer with more than was
// asked for.
inline Status with_data(const LibraryReply& reply, std::uint8_t* buffer, Word* transferred) {
  std::ranges::copy(reply.data, buffer);
  *transferred = reply.data.size();
  return reply.status;
}

inline Status open_by_name(const char* function, const char* serial, Word flags, void** handle) {
  // The serial is sent without its terminating zero; its length is that of the data.
  const LibraryReply reply = call(function, nullptr, flags, 0, {serial, serial + std::strlen(serial)});
  *handle = reinterpret_cast<void*>(reply.number);
  return reply.status;
}

extern "C" {

Status FT_CreateDeviceInfoList(Word* count) { return with_number(call(__func__, nullptr), count); }

Status FT_GetDeviceInfoDetail(Word index, Word*, Word*, Word*, Word*, char* serial, char* description, void**) {
  // The reply holds the serial and the description back to back, and its number is where they
  // part: with 8, bytes 0 to 7 are the serial and the rest is the description.
  const LibraryReply reply = call(__func__, nullptr, index);
  const auto serial_end = reply.data.begin() + reply.number;
  std::copy(reply.data.begin(), serial_end, serial);
  std::copy(serial_end, reply.data.end(), description);
  return reply.status;
}

Status FT_Close(void* handle) { return call(__func__, handle).status; }

}  // extern "C"

}  // namespace korvane
