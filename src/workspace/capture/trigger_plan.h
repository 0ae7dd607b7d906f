// A client's trigger request, as the drivers take it and as the log shows it.
#pragma once

#include <string>

#include "device/trigger.h"
#include "protocol/capture.h"
#include "workspace/device_source.h"

namespace korvane {

TriggerPlan compile_trigger_plan(const TriggerRequest& request);

/// Removes the pulse widths and step times, which mean nothing in state mode. Returns whether there were any.
bool drop_time_constraints(TriggerPlan& plan);

std::string describe_trigger(const std::optional<TriggerRequest>& request, const DeviceSource& source);

}  // namespace korvane
