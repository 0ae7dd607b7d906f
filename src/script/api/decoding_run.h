// One pass of a decoder over one capture, which may still be running.
#pragma once

#include <cstdint>
#include <string>

#include "device/capture_status.h"
#include "script/gui_desc.h"
#include "script/script.h"

namespace korvane {

class DecoderWriter;

/// Follows a pass and can stop it. Only `should_stop` is called from several threads at once; the others are called one
/// at a time, not always on the thread that started the pass. None is called once the pass has returned.
class DecodeObserver {
 public:
  virtual ~DecodeObserver() = default;

  /// Asked every few milliseconds.
  virtual bool should_stop() = 0;

  /// True when `on_decode_signals` begins and after each wait for samples; false before each wait and at its end. On
  /// false, the output and progress so far have been handed over.
  virtual void set_running(bool running) = 0;

  /// Called often. `percent` never falls; `sub_items` counts the sample points stored.
  virtual void set_progress(std::uint8_t percent, std::uint64_t sub_items) = 0;

  virtual void console_line(std::string line) = 0;
};

struct DecodeOutcome {
  enum class End {
    returned,          ///< The script is done, though the capture may still be running.
    stopped,           ///< `should_stop` said so.
    init_failed,       ///< The script failed before `on_decode_signals` began.
    run_failed,        ///< It failed in there. Its output up to then is stored.
    capture_restarted  ///< The device threw away samples that the script had been given: decode again.
  };

  End end;
  std::string error;  ///< Of the two failures.
};

/// Runs `on_decode_signals`, adding to `writer` and flushing it. Blocks until it ends, also while it waits for samples.
/// `context.sample_rate` is the capture's.
DecodeOutcome run_decoder_script(const Script& script, const ScriptContext& context, const GuiDesc& gui,
                                 const CaptureHandle& capture, DecoderWriter& writer, DecodeObserver& observer);

}  // namespace korvane
