#pragma once

#include <list>
#include <memory>
#include <vector>

#include "protocol/message.h"

namespace korvane {

class DecoderControls;
class DecoderOutput;
struct LoadedScript;

/// One decoder of a workspace. Destroying it ends its worker, without waiting for it.
struct DecoderInstance {
  InstanceId instance_id;
  std::shared_ptr<const LoadedScript> script;
  std::shared_ptr<DecoderControls> controls;

  DecoderInstance(InstanceId id, LoadedScript loaded);
  DecoderInstance(const DecoderInstance&) = delete;
  DecoderInstance& operator=(const DecoderInstance&) = delete;
  ~DecoderInstance();
};

/// In the order they were attached or last updated. No id occurs twice.
using DecoderInstances = std::list<DecoderInstance>;

/// A decoder as the views and the export read it. It stays readable whatever becomes of the instance.
struct DecoderSource {
  InstanceId instance_id;
  std::string name;
  std::shared_ptr<const DecoderOutput> output;
};

/// In the order of the workspace's list.
using DecoderSources = std::vector<DecoderSource>;

}  // namespace korvane
