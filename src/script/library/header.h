// What a script's text says about the script, read without running it.
#pragma once

#include <string>
#include <string_view>

#include "protocol/scripts.h"

namespace korvane {

/// The trimmed text between the first `<TAG>` and the `</TAG>` after it; empty when there is none.
std::string header_tag(std::string_view text, std::string_view tag);

/// The NAME tag, else the file name.
std::string script_name(const std::string& file_name, std::string_view text);

ScriptCaps script_caps(std::string_view text);

struct ScriptInfo {
  std::string file_name;
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::string help_url;
  std::string release_notes;
  ScriptCaps capabilities;

  bool operator==(const ScriptInfo&) const = default;
};

ScriptInfo parse_script_info(const std::string& file_name, std::string_view text);

}  // namespace korvane
