/*
 * Turns each call of the file access hook into a log line and a JSON message on the hub, which it
 * holds by reference.
 */
#include "server/file_access_hook.h"

#include "core/log.h"
#include "protocol/scripts.h"
#include "script/file_access.h"

namespace korvane {

void install_file_access_hook(Broadcast& hub) {
  set_file_access_hook([&hub](const std::string& file_name, const std::string& path) {
    log_line("scripts: {} asked for direct file system access ({})", file_name, path);
    hub.send(to_json(msg::ScriptFileAccessRequest{.file_name = file_name, .path = path}));
  });
}

}  // namespace korvane
