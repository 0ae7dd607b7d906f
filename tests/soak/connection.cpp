/*
 * Sends a batch of commands whose answers cannot be foretold and still knows when to stop reading:
 * a `workspace_list` request with an id of its own follows the batch, and its answer ends the
 * exchange. This counts on the server answering that request after the rest.
 */
#include "soak/connection.h"

#include <fmt/format.h>

#include "core/panic.h"
#include "support/eventually.h"

namespace korvane {
namespace {

/// No other command is given this id.
constexpr int LAST_REQUEST = 7'654'321;

}  // namespace

Connection::Connection(const SocketAddress& server) : frames_(server) {
  if (!frames_.shake_hands().contains(" 101 ")) panic("the server refused the handshake");
}

std::vector<Json> Connection::exchange(std::span<const std::string> frames) {
  for (const std::string& frame : frames) frames_.send({Opcode::text, frame});
  frames_.send({Opcode::text, fmt::format(R"({{"type":"workspace_list","id":{}}})", LAST_REQUEST)});

  std::vector<Json> messages;
  // The deadline covers the whole batch, not each frame. When no frame comes, the wait ends in the
  // same panic as a passed deadline.
  for (const auto deadline = Clock::now() + PATIENCE; Clock::now() < deadline;) {
    const std::optional<Frame> frame = frames_.receive();
    if (!frame) break;
    if (frame->opcode != Opcode::text) continue;
    Result<Json> message = json::parse(frame->payload);
    if (!message) panic(fmt::format("{}: {}", message.error(), frame->payload));
    if (messages.emplace_back(*std::move(message))["id"] == LAST_REQUEST) return messages;
  }
  panic(fmt::format("the server hung or hung up after:\n{}", fmt::join(frames, "\n")));
}

std::string attach_frame(const Json& workspace_id) {
  return to_string(Json(json::Object{{"type", "open_workspace"}, {"attach", workspace_id}}));
}

std::string close_frame(const Json& workspace_id) {
  return to_string(Json(json::Object{{"type", "close_workspace"}, {"workspace_id", workspace_id}}));
}

}  // namespace korvane
