#include "trs/snapshot.h"

#include "trs/encoding.h"

namespace korvane {

bool TrsSnapshot::initial_level() const {
  if (chunks.empty()) return false;
  const std::uint8_t* first = chunks.front().begin();
  return decode_transition(first, 0).level;
}

}  // namespace korvane
