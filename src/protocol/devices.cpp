/*
 * Turns a probe model into text, writing `unknown` as "Unknown".
 */
#include "protocol/devices.h"

namespace korvane {

std::string_view to_string(ProbeModel model) { return model == ProbeModel::unknown ? "Unknown" : json::word_of(model); }

}  // namespace korvane
