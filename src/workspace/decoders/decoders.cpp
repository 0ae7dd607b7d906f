/*
 * Keeps a workspace's list of script decoders and passes requests to the threads that run them.
 * Attaching and replacing share one path, which builds an instance, starts its worker and puts the
 * instance in the list, all under the lock of decoders_. From then on the list and the worker
 * share the instance's controls, through which stops, restarts and new data numbers go out and
 * output comes back. Destroying an instance tells its worker to end, so dropping the list entry is
 * enough to remove a decoder.
 */
#include "protocol/decoders.h"

#include <algorithm>

#include "core/find.h"
#include "core/log.h"
#include "script/loading.h"
#include "workspace/decoders/controls.h"
#include "workspace/decoders/worker.h"
#include "workspace/workspace.h"

namespace korvane {
namespace {

const DecoderInstance* find_instance(const DecoderInstances& decoders, InstanceId id) {
  return find_by(decoders, &DecoderInstance::instance_id, id);
}

void drop_instance(DecoderInstances& decoders, InstanceId id) {
  decoders.remove_if([&](const DecoderInstance& decoder) { return decoder.instance_id == id; });
}

/// What `pick` gives for each instance.
template <typename Pick>
auto collect(const DecoderInstances& decoders, Pick pick) {
  // A vector cannot hold references, so pick has to return by value.
  std::vector<std::invoke_result_t<Pick, const DecoderInstance&>> picked;
  std::ranges::transform(decoders, std::back_inserter(picked), pick);
  return picked;
}

std::string list_message(const DecoderInstances& decoders) {
  const auto info = [](const DecoderInstance& decoder) {
    return DecoderInfo{decoder.instance_id, decoder.script->file_name, decoder.script->name};
  };
  return to_json(msg::Decoders{collect(decoders, info)});
}

}  // namespace

DecoderInstance::DecoderInstance(InstanceId id, LoadedScript loaded)
    : instance_id(id),
      script(std::make_shared<LoadedScript>(std::move(loaded))),
      controls(std::make_shared<DecoderControls>()) {}

DecoderInstance::~DecoderInstance() { controls->remove(); }

// Leaves the sample count unset for callers that need one. The rate is that of the current
// settings, which a decoding pass replaces with the rate of its capture.
ScriptContext Workspace::script_context() const {
  ScriptContext context{.device_name = device_name(), .sample_rate = sample_settings().sample_rate};
  for (const ChannelDesc& channel : channels()) context.channel_names.push_back(channel.name);
  context.channel_count = context.channel_names.size();
  return context;
}

Result<InstanceId> Workspace::attach_decoder(const LoadedScript& script) {
  // The id is used up even when the install fails; the next attempt gets a higher one.
  const InstanceId instance_id = next_instance_id_++;
  TRY(install_decoder(instance_id, script));
  log_line("decoder attached: {} ({})", script.name, instance_id);
  return instance_id;
}

Result<void> Workspace::replace_decoder(InstanceId instance_id, const LoadedScript& script) {
  TRY(install_decoder(instance_id, script));
  log_line("decoder updated: {} ({})", script.name, instance_id);
  return {};
}

// An id that is not in the list is simply added, which is how attaching works. A known one gets a
// new instance, which moves to the end of the list.
Result<void> Workspace::install_decoder(InstanceId instance_id, const LoadedScript& script) {
  const auto decoders = decoders_.lock();
  // Its run starts before it joins the list, so that one that cannot start leaves the list as it was.
  DecoderInstances added;
  const DecoderInstance& decoder = added.emplace_back(instance_id, script);
  // With closed_ set the instance still joins the list, but no thread is started for it.
  if (!closed_) TRY(run_decoder(*this, instance_id, script, decoder.controls));
  mark_dirty();
  // Destroying the old instance does not wait for its thread, so both workers may run for a
  // moment, each with its own controls and output.
  drop_instance(*decoders, instance_id);
  // Splicing relinks the list node. The instance cannot be copied, and destroying it here would
  // end the worker just started.
  decoders->splice(decoders->end(), added);
  return {};
}

void Workspace::remove_decoder(InstanceId instance_id) {
  drop_instance(*decoders_.lock(), instance_id);
  mark_dirty();
}

void Workspace::relaunch_decoder(InstanceId instance_id) {
  const auto decoders = decoders_.lock();
  if (const auto* decoder = find_instance(*decoders, instance_id)) decoder->controls->relaunch();
}

void Workspace::stop_decoder(InstanceId instance_id) {
  const auto decoders = decoders_.lock();
  if (const auto* decoder = find_instance(*decoders, instance_id)) decoder->controls->stop();
}

void Workspace::mark_file_access_changed(const std::string& file_name) {
  const auto decoders = decoders_.lock();
  for (const DecoderInstance& decoder : *decoders) {
    if (decoder.script->file_name == file_name) decoder.controls->restart();
  }
}

void Workspace::raise_data_gen() {
  const auto decoders = decoders_.lock();
  // The number rises under the list's lock, so a decoder being installed is either listed by now
  // or starts later and reads the new number. Workers compare their pass with the same counter,
  // and so can find it stale even before follow_data reaches their controls.
  const std::uint64_t raised = ++*data_gen;
  for (const DecoderInstance& decoder : *decoders) decoder.controls->follow_data(raised);
}

void Workspace::end_decoders() {
  const auto decoders = decoders_.lock();
  // The instances stay listed, so their scripts can still be read. Their destructors call remove
  // again later, so a second call has to be harmless.
  for (const DecoderInstance& decoder : *decoders) decoder.controls->remove();
}

std::shared_ptr<const LoadedScript> Workspace::decoder_script(InstanceId instance_id) const {
  const auto decoders = decoders_.lock();
  const auto* decoder = find_instance(*decoders, instance_id);
  // Sharing the pointer keeps the script alive for the caller after the instance is replaced or
  // removed.
  return decoder ? decoder->script : nullptr;
}

std::vector<LoadedScript> Workspace::decoder_instance_copies() const {
  return collect(*decoders_.lock(), [](const DecoderInstance& decoder) { return *decoder.script; });
}

DecoderSources Workspace::decoder_sources() const {
  return collect(*decoders_.lock(), [](const DecoderInstance& decoder) {
    return DecoderSource{decoder.instance_id, decoder.script->name, decoder.controls->items.output()};
  });
}

std::vector<std::uint64_t> Workspace::decoder_outputs() const {
  return collect(*decoders_.lock(),
                 [](const DecoderInstance& decoder) { return decoder.controls->items.generation(); });
}

bool Workspace::any_decoder_running() const {
  return std::ranges::any_of(*decoders_.lock(),
                             [](const DecoderInstance& decoder) { return decoder.controls->running.load(); });
}

std::vector<std::string> Workspace::script_files_in_use() const {
  // A file that several instances use occurs once for each of them.
  auto files = collect(*decoders_.lock(), [](const DecoderInstance& decoder) { return decoder.script->file_name; });
  if (const auto generator = pattern_generator()) files.push_back(generator->script.file_name);
  return files;
}

std::string Workspace::decoders_message() const { return list_message(*decoders_.lock()); }

// The guard is a temporary that lasts to the end of the full expression, so the broadcast happens
// under the lock and an older list cannot go out after a newer one.
void Workspace::publish_decoders() { broadcast(list_message(*decoders_.lock())); }

}  // namespace korvane
