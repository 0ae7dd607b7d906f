// Running scripts in the test's own process.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/locked.h"
#include "protocol/gui.h"
#include "script/api/builder_run.h"
#include "script/api/decoding_run.h"
#include "script/api/settings_run.h"
#include "script/items.h"
#include "script/output/output.h"
#include "trs/store.h"

namespace korvane {

inline Script script_with(std::string text) { return {.file_name = "test.js", .text = std::move(text)}; }

/// Four channels at 1 MS/s.
inline ScriptContext context_of(std::uint64_t samples = 0) {
  return {"Demo", {"A", "B", "C", "D"}, 1'000'000, samples, 4};
}

// Runs the script as a decoder's, against a context of 0 samples.
inline Result<GuiOutcome> apply_settings(const Script& script, const std::vector<GuiValue>& values = {}) {
  return run_gui_script(script, context_of(), ScriptKind::decoder, values, std::nullopt);
}

/// A finished capture of the signals that a script built. Other channels are low.
inline CaptureHandle capture_of(const BuilderOutput& built, const ScriptContext& context) {
  const auto length = static_cast<Sample>(context.samples);
  TrsStores stores;
  for (std::size_t channel = 0; channel < context.channel_count; ++channel) {
    // The list may be shorter than the channel count or have empty entries. With four channels and
    // signals for 0 and 2 only, 1 and 3 become constant low stores of the same length as the
    // capture.
    const bool is_built = channel < built.signals.size() && built.signals[channel];
    stores.push_back(is_built ? built.signals[channel] : TrsStore::constant(false, length));
  }
  return CaptureHandle::finished(std::move(stores), length);
}

/// One decoding pass and all that it reports. Other threads may look while it runs.
struct DecodePass : DecodeObserver {
  DecodeOutcome run(const Script& script, const CaptureHandle& capture, const GuiDesc& gui = {},
                    const ScriptContext& context = context_of()) {
    // Only the items start afresh. `pauses` and `lines` are not reset, so they add up when one
    // object runs several passes.
    DecoderWriter writer = items.clear();
    return run_decoder_script(script, context, gui, capture, writer, *this);
  }

  bool should_stop() override { return stop; }
  void set_running(bool now) override {
    running = now;
    // Counts calls that report not running, even if two come in a row.
    if (!now) ++pauses;
  }
  void set_progress(std::uint8_t now, std::uint64_t points) override {
    percent = now;
    sub_items = points;
  }
  void console_line(std::string line) override { lines.lock()->push_back(std::move(line)); }

  DecoderItems items;
  std::atomic<bool> stop = false;
  std::atomic<bool> running = false;
  std::atomic<int> pauses = 0;
  std::atomic<int> percent = 0;
  std::atomic<std::uint64_t> sub_items = 0;
  Locked<std::vector<std::string>> lines;
};

/// The values of the hex view.
inline std::string decoded_bytes(const DecoderItems& items) {
  const auto output = items.output();
  const ByteList bytes = output->bytes();
  std::string values;
  // Each value becomes one character, so 65 adds "A". A value of 0 is kept as well, so the string
  // has as many characters as the view has bytes.
  for (std::size_t index = 0; index < bytes.size(); ++index) values += static_cast<char>(bytes[index].value);
  return values;
}

}  // namespace korvane
