// Drawing over the signals.
#include "server/commands/handlers.h"
#include "workspace/workspace.h"

namespace korvane {

void handle(Session& session, const cmd::StartOverlay&) {
  // Success sends nothing from here; a refusal is answered as Busy, with the workspace's reason.
  const Result<void> started = session.workspace()->start_overlay();
  if (!started) session.reply(msg::Busy{.reason = started.error()});
}

void handle(Session& session, const cmd::DiscardOverlay&) { session.workspace()->discard_overlay(); }

void handle(Session& session, const cmd::ApplyOverlay&) {
  // Applying is a job, so success means only that it has started, not that the drawing is in the
  // signals yet.
  const Result<void> started = session.workspace()->start_overlay_job();
  if (!started) session.reply(msg::Busy{.reason = started.error()});
}

void handle(Session& session, const cmd::OverlayDraw& command) {
  const std::optional<OverlayLevel> level = parse_overlay_level(command.level);
  // Without a level there is nothing to draw with, so the stroke is dropped before it reaches the
  // workspace, and no error is sent.
  if (!level) return;
  session.workspace()->overlay_draw(command.channel, command.generator, command.start_sample, command.end_sample,
                                    *level);
}

// Carries no level, unlike a draw: the edge is named by its index and given a new sample.
void handle(Session& session, const cmd::OverlayMoveEdge& command) {
  session.workspace()->overlay_move_edge(command.channel, command.generator, command.index, command.sample,
                                         command.shift_right);
}

void handle(Session& session, const cmd::OverlayUndo&) { session.workspace()->overlay_undo(); }

void handle(Session& session, const cmd::OverlayRedo&) { session.workspace()->overlay_redo(); }

}  // namespace korvane
