#include "workspace/workspace.h"

#include "core/clock.h"
#include "core/log.h"
#include "workspace/capture/messages.h"

namespace korvane {
namespace {

constexpr std::size_t KEPT_LOG_LINES = 5000;

}  // namespace

Workspace::Workspace(WorkspaceId id, DeviceSource source, SampleSettings sampling)
    : id(id), source_(std::move(source)), capture_({.record = {.sampling = sampling}}) {}

Workspace::~Workspace() = default;

std::vector<std::string> Workspace::snapshot_messages() const {
  const CaptureRecord capture = capture_record();
  std::vector<std::string> messages = {
      to_json(msg::Hello{.workspace_id = id,
                         .device_name = device_name(),
                         .sample_rate = capture.sampling.sample_rate,
                         .requested_samples = capture.sampling.requested_samples,
                         .channels = channels(),
                         .state = std::string(capture.state_name()),
                         .last_sample = capture.last_sample(),
                         .data_gen = *data_gen}),
      capture_config_message(capture),
      decoders_message(),
      pattern_generator_message(),
  };
  // A statement each, so that one lock is let go before the next is taken.
  messages.push_back(to_json(generation_.lock()->message()));
  messages.push_back(to_json(annotations_.lock()->message()));
  messages.push_back(overlay_message(*overlay_.lock()));
  messages.push_back(file_state_message());
  if (auto ui_state = ui_state_message()) messages.push_back(*std::move(ui_state));
  messages.push_back(log_history_message());
  // A client that attaches just as another closes it has subscribed too late for the event.
  if (closed_) messages.push_back(to_json(msg::WorkspaceClosed{.workspace_id = id}));
  return messages;
}

WorkspaceSummary Workspace::summary() const {
  const CaptureRecord capture = capture_record();
  // Counted apart: inside the expression below, the decoders would still be locked when the capture is.
  const auto decoder_count = static_cast<std::uint32_t>(decoders_.lock()->size());
  return {.workspace_id = id,
          .device = device_key(),
          .device_name = device_name(),
          .state = std::string(capture.state_name()),
          .last_sample = capture.last_sample(),
          .sample_rate = capture.sampling.sample_rate,
          .requested_samples = capture.sampling.requested_samples,
          .decoders = decoder_count,
          .clients = clients,
          .capturing = is_capturing()};
}

void Workspace::close() {
  closed_ = true;
  stop_capture();
  end_decoders();
  generation_.lock()->cancel_runs();
  pattern_.lock()->stop_preview();
  firmware_cancel = true;
  broadcast(to_json(msg::WorkspaceClosed{.workspace_id = id}));
}

void Workspace::log(std::string_view message) {
  log_line(Console::error, message);
  // As the log file has it: a script must not be able to show lines of its own making.
  const std::string line = fmt::format("[{}] {}", format_local_time("%H:%M:%S"), log_text(message));
  const auto lines = log_.lock();
  lines->push_back(line);
  if (lines->size() > KEPT_LOG_LINES) lines->pop_front();
  broadcast(to_json(msg::Log{.line = line}));
}

void Workspace::clear_log() {
  const auto lines = log_.lock();
  lines->clear();
  broadcast(to_json(msg::LogHistory{}));
}

std::string Workspace::log_history_message() const {
  const auto lines = log_.lock();
  return to_json(msg::LogHistory{.lines = {lines->begin(), lines->end()}});
}

std::optional<std::string> Workspace::device_serial() const {
  const auto source = source_.lock();
  if (const auto* device = std::get_if<LiveDevice>(&*source)) return device->serial;
  return std::nullopt;
}

}  // namespace korvane
