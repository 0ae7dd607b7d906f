// From a file of the library to a decoder, pattern generator or signal builder. The jobs block while the script's
// settings run, and touch no workspace. A panic in one comes back as its failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "protocol/gui.h"
#include "script/api/settings_run.h"

namespace korvane {

/// A script with its settings applied: all that an instance needs to run, and to be copied or saved.
struct LoadedScript {
  Path folder;  ///< The scripts folder it came from.
  std::string file_name;
  std::string name;  ///< Of the instance.
  GuiDesc gui;
  std::string script_text;

  /// What to hand to a run. Reads the file-access grant as it is now.
  Script for_run() const;
};

/// What a client asks to have loaded.
struct LoadRequest {
  ScriptKind kind;
  Path folder;
  std::string file_name;
  ScriptContext context;
  std::vector<GuiValue> values;
};

/// The script's text, with U+FFFD in place of what is not UTF-8.
Result<std::string> read_script_file(const Path& folder, const std::string& file_name);

/// Fails too when the script refuses the values, and for a pattern generator or a builder without its entry function.
Result<LoadedScript> load_script_instance(const LoadRequest& request);

/// The reply that shows one page of the script's settings, or why it cannot be shown.
msg::ScriptGui load_script_gui(RequestId id, const LoadRequest& request, std::uint32_t page);

/// The reply that shows all the settings of an instance.
msg::ScriptGui script_config_reply(RequestId id, const GuiDesc& gui);

/// The reply without any settings.
msg::ScriptGui script_gui_failure(RequestId id, std::string error);

}  // namespace korvane
