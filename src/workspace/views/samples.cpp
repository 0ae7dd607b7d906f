// The workspace's views of its samples. They lock only to find the stores, and then read snapshots.
#include "workspace/views/baud.h"
#include "workspace/views/tile.h"
#include "workspace/views/transitions.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

struct ViewedRows {
  TrsStores stores;
  Sample data_end = 0;
};

ViewedRows viewed_rows(const Workspace& workspace, bool generator) {
  if (generator) {
    GenerationRows rows = workspace.generation_channels();
    return {std::move(rows.stores), rows.layout.samples};
  }
  auto capture = workspace.capture();
  if (!capture) return {};
  // Read the progress first: snapshots taken afterwards are sure to reach that far.
  return {std::move(capture->stores), capture->status->progress};
}

/// A channel that does not exist reads as one without transitions.
TrsSnapshotPtr viewed_channel(const Workspace& workspace, Channel channel, bool generator) {
  const TrsStores stores = viewed_rows(workspace, generator).stores;
  return channel < stores.size() ? stores[channel]->snapshot() : std::make_shared<TrsSnapshot>();
}

}  // namespace

Result<BinaryReply> Workspace::tile(const cmd::Tile& request) const {
  const auto [stores, data_end] = viewed_rows(*this, request.generator);
  return render_tile(request, stores, data_end);
}

BinaryReply Workspace::transitions(const cmd::Transitions& request) const {
  const auto snapshot = viewed_channel(*this, request.channel, request.generator);
  return encode_transitions_reply(request.id, transitions_between(snapshot, request.from, request.to, request.max));
}

msg::NextTransition Workspace::next_transition(const cmd::NextTransition& request) const {
  const auto snapshot = viewed_channel(*this, request.channel, request.generator);
  return {request.id, request.dir < 0 ? edge_before(snapshot, request.from) : edge_after(snapshot, request.from)};
}

msg::BaudDetect Workspace::detect_baud(const cmd::DetectBaud& request) const {
  const auto snapshot = viewed_channel(*this, request.channel, /*generator=*/false);
  const auto [real, nearest] = estimate_baud(snapshot, sample_settings().sample_rate);
  return {request.id, real, nearest};
}

}  // namespace korvane
