/*
 * Words the refusals of a workspace file, and sends the details of damage to the log instead of
 * the user.
 */
#include "core/log.h"
#include "workspace/files/opening.h"

namespace korvane {

std::string not_a_workspace_error() { return "This is not a Korvane workspace file."; }

std::string damaged_file_error(std::string_view part, std::string_view cause) {
  log_line("damaged workspace file: {}: {}", part, cause);
  return "This file seems damaged and cannot be opened.";
}

}  // namespace korvane
