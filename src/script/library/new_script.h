#pragma once

#include <string>

#include "protocol/scripts.h"

namespace korvane {

/// A working script with this header and these entry functions. Nothing in the fields becomes code.
std::string new_script_text(const cmd::CreateScript& fields);

}  // namespace korvane
