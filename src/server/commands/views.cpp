// Views of the channels' signals.
#include "core/clock.h"
#include "core/log.h"
#include "server/commands/handlers.h"
#include "workspace/workspace.h"

namespace korvane {

void handle(Session& session, const cmd::Tile& command) {
  const auto asked = Clock::now();
  const Result<BinaryReply> tile = session.workspace()->tile(command);
  const auto rendered = Clock::now();
  if (!tile) {
    // A failed tile is answered with an error message under the command's id, in place of the
    // binary reply.
    session.reply(msg::Error{.id = command.id, .code = "bad_message", .message = tile.error()});
  } else if (session.reply_binary(*tile)) {
    // Reached only if `reply_binary` returns true. Dividing by `1us` gives a plain count, rounded
    // down: 2,345,678 ns is logged as 2345.
    log_line("tile id={} spp={:.0f} w={} ch={} render={}µs send={}µs", command.id, command.spp, command.width,
             command.channels.size(), (rendered - asked) / 1us, (Clock::now() - rendered) / 1us);
  }
}

// The session must have a workspace by now: the handlers here use it without checking.
void handle(Session& session, const cmd::NextTransition& command) {
  session.reply(session.workspace()->next_transition(command));
}

void handle(Session& session, const cmd::Transitions& command) {
  session.reply_binary(session.workspace()->transitions(command));
}

void handle(Session& session, const cmd::DetectBaud& command) {
  session.reply(session.workspace()->detect_baud(command));
}

}  // namespace korvane
