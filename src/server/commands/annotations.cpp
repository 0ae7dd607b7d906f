// Markers and measures.
#include "server/commands/handlers.h"
#include "workspace/workspace.h"

namespace korvane {

// The reply carries two ids: `command.id` repeats the request's own, by which the client can match
// the answer, and `marker_id` is the one that the workspace gave the new marker. Moving and
// removing take the latter.
void handle(Session& session, const cmd::AddMarker& command) {
  session.reply(msg::MarkerAdded{.id = command.id, .marker_id = session.workspace()->add_marker(command.sample)});
}

// No reply is sent from here, unlike for adding, so the client is not told by this handler whether
// the marker existed.
void handle(Session& session, const cmd::MoveMarker& command) {
  session.workspace()->move_marker(command.marker_id, command.sample);
}

void handle(Session& session, const cmd::RemoveMarker& command) {
  session.workspace()->remove_marker(command.marker_id);
}

void handle(Session& session, const cmd::AddMeasure& command) {
  session.reply(msg::MeasureAdded{.id = command.id, .measure_id = session.workspace()->add_measure(command)});
}

void handle(Session& session, const cmd::MoveMeasure& command) { session.workspace()->move_measure(command); }

void handle(Session& session, const cmd::SetMeasureKinds& command) { session.workspace()->set_measure_kinds(command); }

void handle(Session& session, const cmd::RemoveMeasure& command) {
  session.workspace()->remove_measure(command.measure_id);
}

void handle(Session& session, const cmd::ClearMeasures&) { session.workspace()->clear_measures(); }

void handle(Session& session, const cmd::ClearAnnotations&) { session.workspace()->clear_annotations(); }

}  // namespace korvane
