// A call of a simulated library, as it travels from the server's process to the test's and back.
#pragma once

#include <array>
#include <cerrno>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>

#include "core/bytes.h"

namespace korvane {

/// Names the socket of the `SimulatorHost`.
inline constexpr const char* SIMULATOR_VARIABLE = "KORVANE_TEST_SIMULATOR";

struct LibraryCall {
  std::string library;
  std::string function;
  std::array<std::int64_t, 4> numbers{};
  Bytes data;
};

struct LibraryReply {
  std::int64_t status = 0;
  std::int64_t number = 0;
  Bytes data;
};

/// A name that no file stands for, and that ends with its socket.
inline sockaddr_un simulator_address(std::string_view name) {
  sockaddr_un address{.sun_family = AF_UNIX};
  name.copy(address.sun_path + 1, sizeof address.sun_path - 1);
  return address;
}

/// Sends or receives all the bytes. False once the other side has gone.
template <bool SEND>
bool transfer_bytes(int socket, void* bytes, std::size_t size) {
  for (auto* next = static_cast<char*>(bytes); size > 0;) {
    const ssize_t count = SEND ? send(socket, next, size, MSG_NOSIGNAL) : recv(socket, next, size, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    next += count;
    size -= count;
  }
  return true;
}

/// Sends the fields in one piece: each a string of bytes behind its length.
inline bool send_fields(int socket, std::initializer_list<ByteView> fields) {
  Bytes message;
  for (const ByteView field : fields) {
    append_le(message, std::uint64_t{field.size()});
    append(message, field);
  }
  return transfer_bytes<true>(socket, message.data(), message.size());
}

/// Receives one field into a container, which is resized for it, or into a value of its size.
template <typename Field>
bool receive_field(int socket, Field& field) {
  std::uint64_t size = 0;
  if (!transfer_bytes<false>(socket, &size, sizeof size)) return false;
  if constexpr (std::is_trivially_copyable_v<Field>) {
    return transfer_bytes<false>(socket, &field, sizeof field);
  } else {
    field.resize(size);
    return transfer_bytes<false>(socket, field.data(), size);
  }
}

ByteView bytes_of_value(const auto& value) { return {reinterpret_cast<const std::uint8_t*>(&value), sizeof value}; }

inline bool send_message(int socket, const LibraryCall& call) {
  return send_fields(socket,
                     {bytes_of(call.library), bytes_of(call.function), bytes_of_value(call.numbers), call.data});
}

inline bool receive_message(int socket, LibraryCall& call) {
  return receive_field(socket, call.library) && receive_field(socket, call.function) &&
         receive_field(socket, call.numbers) && receive_field(socket, call.data);
}

inline bool send_message(int socket, const LibraryReply& reply) {
  return send_fields(socket, {bytes_of_value(reply.status), bytes_of_value(reply.number), reply.data});
}

inline bool receive_message(int socket, LibraryReply& reply) {
  return receive_field(socket, reply.status) && receive_field(socket, reply.number) &&
         receive_field(socket, reply.data);
}

}  // namespace korvane
