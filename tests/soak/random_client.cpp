/*
 * Each turn sends a batch of frames, made of random commands and some that close or attach
 * workspaces, and reads the answers for the tally. The answers also steer the next turn: `hello`
 * tells where the session is attached, and the list that ends an exchange refreshes the ids to
 * choose from. Now and then a turn drops the connection instead, and the next one opens another.
 */
#include "soak/random_client.h"

#include <thread>

#include "soak/commands.h"

namespace korvane {
namespace {

constexpr std::size_t MOST_WORKSPACES = 8;
constexpr std::size_t MOST_FRAMES_A_TURN = 6;
/// Without pauses no capture or decoder would ever get to its end.
constexpr std::size_t LONGEST_PAUSE_MS = 60;

}  // namespace

void RandomClient::take_turn() {
  if (!connection_) connection_.emplace(server_);
  const std::vector<std::string> frames = next_frames();
  tally_["commands"] += frames.size();
  if (dice_.one_in(60)) return drop_connection(frames);
  for (const Json& message : connection_->exchange(frames)) note(message);
  std::this_thread::sleep_for(std::chrono::milliseconds(dice_.below(LONGEST_PAUSE_MS)));
}

std::vector<std::string> RandomClient::next_frames() {
  std::vector<std::string> frames;
  // Acts from the ninth workspace on. Every client does so, as the workspaces are shared.
  if (open_ids_.size() > MOST_WORKSPACES) {
    // Mostly the newest, so that some grow old and rich.
    frames.push_back(close_frame(dice_.one_in(3) ? dice_.pick(open_ids_) : open_ids_.back()));
  }
  const bool is_at_home = std::ranges::count(open_ids_, attached_id_) > 0;
  // A session with no attached workspace among the open ones attaches one turn in two, a settled
  // one only one in 20.
  if (!open_ids_.empty() && dice_.one_in(is_at_home ? 20 : 2)) frames.push_back(attach_frame(dice_.pick(open_ids_)));
  for (std::size_t count = 1 + dice_.below(MOST_FRAMES_A_TURN); count > 0; --count) {
    const Json command = random_command(vocabulary_, dice_);
    frames.push_back(dice_.one_in(10) ? mangled_frame(command, dice_) : to_string(command));
  }
  return frames;
}

void RandomClient::note(const Json& message) {
  std::string kind = message["type"].as_string();
  if (kind == "hello") attached_id_ = message["workspace_id"];
  if (kind == "workspaces") {
    open_ids_.clear();
    for (const Json& workspace : message["workspaces"].as_array()) open_ids_.push_back(workspace["workspace_id"]);
  }
  for (const char* key : {"op", "code", "status"}) {
    if (message[key].is_string()) kind += " " + message[key].as_string();
  }
  if (kind == "state") kind += " " + message["state"].as_string();
  ++tally_[message["error"].is_string() ? kind + " (failed)" : kind];
}

// Leaves the answers unread, so the server may be cut off in mid-work. `open_ids_` stays, so the
// next session can attach to the same workspaces.
void RandomClient::drop_connection(std::span<const std::string> last_frames) {
  static const Frame LAST_WORDS[] = {{Opcode::close, ""},      {Opcode::text, "{\"type\":", false},
                                     {Opcode::text, "\xFF"},   {Opcode::continuation, "}"},
                                     {Opcode::binary, "6NRK"}, {Opcode::ping, ""}};
  for (const std::string& frame : last_frames) connection_->frames().send({Opcode::text, frame});
  connection_->frames().send(dice_.pick(LAST_WORDS));
  connection_.reset();
  attached_id_ = nullptr;
  ++tally_["dropped connections"];
}

}  // namespace korvane
