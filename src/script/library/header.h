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

}  // namespace korvane
