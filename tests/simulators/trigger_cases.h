// One signal, and where in it each kind of trigger fires.
#pragma once

#include <string>

#include "simulators/known_signal.h"

namespace korvane {

struct TriggerCase {
  std::string field;  ///< Of `start_capture`. It asks for half of the capture before the trigger.
  Sample position;
};

struct TriggerHardware {
  Channel channels;
  double sample_rate;
  int engines;
  bool external_input;
};

/// `background` with its channels 0 to 2 and TRIG IN replaced by what the cases need.
KnownSignal with_trigger_edges(KnownSignal background);

std::vector<TriggerCase> trigger_cases(const TriggerHardware& device);

}  // namespace korvane
