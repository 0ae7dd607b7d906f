// The session itself: its greeting, its refusals and its end.
#pragma once

#include "protocol/message.h"

namespace korvane {

inline constexpr std::uint32_t PROTOCOL_VERSION = 8;

namespace cmd {

/// Ends the server.
struct Shutdown {};
KORVANE_RECORD(Shutdown);

}  // namespace cmd

namespace msg {

/// The first message of every session.
struct ServerInfo {
  std::uint32_t protocol = PROTOCOL_VERSION;
  std::string version;
  std::string commit;            ///< The revision of the source that was built, with "-dirty" where it had changes.
  std::string date;              ///< The day of that revision, not of the build, as YYYY-MM-DD.
  std::uint32_t script_api = 0;  ///< The major version of the script interface.
  std::string sdk;               ///< Fixed by the source, as `script_api` is: "0.2.8" for this version.
};
KORVANE_MESSAGE(ServerInfo, protocol, version, commit, date, script_api, sdk);

/// Refuses a command because the workspace is exporting or applying its overlay.
struct Busy {
  std::optional<RequestId> id;
  std::string reason;
};
KORVANE_MESSAGE(Busy, id, reason);

/// Refuses a command, or tells that it failed.
struct Error {
  std::optional<RequestId> id;
  std::string code;  ///< "bad_message", "no_workspace", "generation" or "panicked".
  std::string message;
};
KORVANE_MESSAGE(Error, id, code, message);

}  // namespace msg
}  // namespace korvane
