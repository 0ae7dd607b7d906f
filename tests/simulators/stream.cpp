/*
 * Hands out a producer's bytes in transfers, cut short so that each fault strikes at its exact
 * byte.
 */
#include "simulators/stream.h"

#include "simulators/host.h"

namespace korvane {

Bytes take_front(Bytes& bytes, std::size_t most) {
  const auto end = bytes.begin() + std::min(most, bytes.size());
  Bytes front(bytes.begin(), end);
  bytes.erase(bytes.begin(), end);
  return front;
}

Bytes stream_start(const SimulatedStream::Producer& produce, std::size_t size) {
  Bytes stream;
  while (stream.size() < size) produce(stream);
  return take_front(stream, size);
}

Bytes SimulatedStream::read(std::size_t most) {
  if (faults_.vanish_at == delivered_) cable_.unplug();
  if (faults_.ragged && most > 0) most = 1 + random_() % most;
  if (!faults_.garbage.empty()) {
    if (faults_.garbage_at == delivered_) return take_front(faults_.garbage, most);
    // With garbage at 100 and 90 bytes delivered, this transfer ends after 10 and the next brings
    // garbage, which `delivered_` does not count.
    most = std::min(most, faults_.garbage_at - delivered_);
  }
  for (const auto end : {faults_.stall_at, faults_.vanish_at}) {
    if (end) most = std::min(most, *end - delivered_);
  }
  while (pending_.size() < most) {
    const std::size_t size = pending_.size();
    produce_(pending_);
    // A producer that adds nothing has run dry for now; asking on would loop forever.
    if (pending_.size() == size) break;
  }
  Bytes transfer = take_front(pending_, most);
  delivered_ += transfer.size();
  return transfer;
}

}  // namespace korvane
