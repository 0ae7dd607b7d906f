/*
 * Speaks the server's WebSocket protocol for a test and sorts what comes back. The client reads
 * its frames through receive(), which queues text messages in `unread_`; next() takes them from
 * the front, while request() takes its reply from the back and leaves earlier events queued. The
 * await and snapshot calls are built on next(), so they consume what they pass over, whereas
 * drain() empties the queue after a round trip.
 */
#include "support/test_client.h"

#include <fmt/format.h>

#include "core/panic.h"
#include "support/eventually.h"

namespace korvane {
namespace {

/// It comes at no particular time after a test has written a script, so lists of messages leave it out.
bool is_from_folder_watch(const Json& message) { return message["type"] == "scripts"; }

}  // namespace
namespace {

constexpr std::size_t RECENT_MESSAGES = 12;
constexpr std::size_t SHOWN_BYTES = 400;

Json first_of_type(const std::vector<Json>& messages, std::string_view type) {
  for (const Json& message : messages) {
    if (message["type"] == type) return message;
  }
  panic(fmt::format("no {} among {}", type, fmt::join(types_of(messages), ", ")));
}

// Adds the comma only where more fields follow, so `request("a")` with the first id sends
// {"type":"a","id":1000000}.
std::string followed_by(std::string_view field, std::string_view more) {
  return fmt::format("{}{}{}", field, more.empty() ? "" : ",", more);
}

}  // namespace

TestClient::TestClient(const SocketAddress& server, std::span<const Frame> following) : frames_(server) {
  if (!frames_.shake_hands("", following).contains(" 101 ")) panic("the server refused the handshake");
  while (greeting_.empty() || greeting_.back()["type"] != "crash_state") greeting_.push_back(next());
}

Json TestClient::greeting(std::string_view type) const { return first_of_type(greeting_, type); }

void TestClient::send(std::string_view type, std::string_view fields) {
  send_text(fmt::format("{{{}}}", followed_by(fmt::format(R"("type":"{}")", type), fields)));
}

void TestClient::send_text(std::string text) {
  if (!frames_.send({Opcode::text, std::move(text)})) panic("the server has closed the connection");
}

Json TestClient::request(std::string_view type, std::string_view fields) {
  const std::uint32_t id = send_with_id(type, fields);
  // The id is fresh, so nothing already queued can be the reply; only the message just received,
  // at the back, is compared.
  do {
    if (receive().opcode != Opcode::text) panic(fmt::format("{} was not answered with text", type));
  } while (unread_.back()["id"] != id);
  Json reply = std::move(unread_.back());
  unread_.pop_back();
  return reply;
}

Bytes TestClient::request_binary(std::string_view type, std::string_view fields) {
  const std::uint32_t id = send_with_id(type, fields);
  Frame frame = receive();
  for (; frame.opcode == Opcode::text; frame = receive()) {
    // A text message with this id is an answer without the binary frame; other text messages are
    // events, and stay queued.
    if (unread_.back()["id"] == id) panic(fmt::format("{} was answered with {}", type, frame.payload));
  }
  // The expected header is these four bytes and the id in little-endian order, 8 bytes in all,
  // which are cut off the result.
  Bytes header = {'6', 'N', 'R', 'K'};
  append_le(header, id);
  if (!frame.payload.starts_with(text_of(header))) panic(fmt::format("the answer to {} has a wrong header", type));
  const ByteView payload = bytes_of(frame.payload).subspan(header.size());
  return {payload.begin(), payload.end()};
}

Json TestClient::next() {
  // After a text frame receive() has queued its message, so the front exists below. Any other
  // frame here belongs to no request.
  if (unread_.empty() && receive().opcode != Opcode::text) panic("the server sent a frame that nobody asked for");
  Json message = std::move(unread_.front());
  unread_.pop_front();
  return message;
}

Json TestClient::await(std::string_view type, const Condition& condition) {
  return read_through(type, condition).back();
}

std::vector<Json> TestClient::read_through(std::string_view type, const Condition& condition) {
  // Checked between messages, so a steady flow of other messages cannot prolong the wait without
  // end.
  const auto deadline = Clock::now() + frames_.patience;
  std::vector<Json> messages;
  while (Clock::now() < deadline) {
    const Json& message = messages.emplace_back(next());
    // Tested before the folder watch's messages are dropped, so that a test can still wait for
    // `scripts` itself.
    if (message["type"] == type && (!condition || condition(message))) return messages;
    if (is_from_folder_watch(message)) messages.pop_back();
  }
  panic(fmt::format("no such {} came; the last messages were:\n{}", type, fmt::join(recent_, "\n")));
}

std::vector<Json> TestClient::drain() {
  request("workspace_list");  // A session sends its waiting events before it runs a command.
  std::deque<Json> messages = std::exchange(unread_, {});
  std::erase_if(messages, is_from_folder_watch);
  return {messages.begin(), messages.end()};
}

Json TestClient::open(std::string_view device) {
  send("open_workspace", fmt::format(R"("device":{})", json_string(std::string(device))));
  return read_snapshot();
}

Json TestClient::attach(std::int64_t workspace_id) {
  send("open_workspace", fmt::format(R"("attach":{})", workspace_id));
  return read_snapshot();
}

Json TestClient::snapshot(std::string_view type) const { return first_of_type(snapshot_, type); }

Json TestClient::capture(std::string_view fields) {
  send("start_capture", fields);
  // Passes over a `done` or `error` of an earlier capture that is still unread, which would
  // otherwise end the wait below at once.
  await_state("preparing");
  return await("state", [](const Json& message) { return message["state"] == "done" || message["state"] == "error"; });
}

Json TestClient::await_state(std::string_view state) {
  return await("state", [&](const Json& message) { return message["state"] == state; });
}

std::uint32_t TestClient::send_with_id(std::string_view type, std::string_view fields) {
  send(type, followed_by(fmt::format(R"("id":{})", next_id_), fields));
  return next_id_++;
}

Frame TestClient::receive() {
  std::optional<Frame> frame = frames_.receive();
  if (!frame || !frame->is_last) {
    panic(fmt::format("the server sent no further whole message after:\n{}", fmt::join(recent_, "\n")));
  }
  // Other frames reach only the caller, who must look at the opcode before relying on the back of
  // `unread_`.
  if (frame->opcode == Opcode::text) {
    unread_.push_back(json::parse(frame->payload).value());
    recent_.push_back(frame->payload.substr(0, SHOWN_BYTES));
    if (recent_.size() > RECENT_MESSAGES) recent_.pop_front();
  }
  return *std::move(frame);
}

Json TestClient::read_snapshot() {
  // Drops what comes before `hello`. The messages kept start after it and end with `log_history`,
  // so `hello` itself is handed out only as the result.
  Json hello = await("hello");
  snapshot_ = read_through("log_history");
  return hello;
}

std::vector<std::string> types_of(const std::vector<Json>& messages) {
  std::vector<std::string> types;
  for (const Json& message : messages) types.push_back(message["type"].as_string());
  return types;
}

bool is_greeted(const SocketAddress& server) {
  try {
    FrameStream frames(server);
    if (!frames.shake_hands().contains(" 101 ")) return false;
    const std::optional<Frame> first = frames.receive();
    return first && first->payload.contains(R"("type":"server_info")");
  } catch (const std::bad_expected_access<std::error_code>&) {
    return false;  // It could not connect.
  }
}

}  // namespace korvane
