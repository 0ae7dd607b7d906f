#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace korvane {

/// A binary frame for one client: a magic word, the request's id, and a payload that is little-endian and unpadded.
/// It names no kind and no length; the client knows from the id how to read it.
using BinaryReply = Bytes;

inline constexpr std::string_view BINARY_REPLY_MAGIC = "6NRK";
inline constexpr std::size_t BINARY_REPLY_HEADER_BYTES = 8;

/// The header alone, with room to append `payload_bytes`.
inline BinaryReply begin_binary_reply(std::uint32_t request_id, std::size_t payload_bytes = 0) {
  BinaryReply reply;
  reply.reserve(BINARY_REPLY_HEADER_BYTES + payload_bytes);
  append(reply, bytes_of(BINARY_REPLY_MAGIC));
  append_le(reply, request_id);
  return reply;
}

}  // namespace korvane
