// The server-wide settings: autosave and the HTTP proxy.
#pragma once

#include "protocol/message.h"

namespace korvane {

/// An autosave that can be restored: `load_workspace` with its `path` opens it as an unsaved workspace and takes it off
/// `recovered`. The file stays until that workspace is saved, autosaved anew or closed with `close_workspace`, and is
/// then deleted, so that after another crash it is offered again.
struct AutosaveEntry {
  std::string path;
  std::string device_name;
  std::string saved_at;  ///< Local time, as "YYYY-MM-DD HH:MM".
  std::uint64_t bytes = 0;
};
KORVANE_RECORD(AutosaveEntry, path, device_name, saved_at, bytes);

/// How downloads reach the network: without a proxy, through the system's, or through the configured one.
enum class ProxyMode { direct, system, manual };
KORVANE_ENUM(ProxyMode, "direct", "system", "manual");

namespace cmd {

/// Changes the autosave settings. Every session gets `autosave_state`. At each start of the server, whatever they were
/// before, autosave is off, its interval 300 s and its limit 512 MB: a client that wants others sends this command.
struct SetAutosave {
  bool enabled = false;
  std::uint32_t interval_s = 0;  ///< Raised to at least 30.
  std::uint32_t max_mb = 0;      ///< Larger workspaces are not autosaved. Raised to at least 1.
};
KORVANE_RECORD(SetAutosave, enabled, interval_s, max_mb);

/// Deletes the autosaves on the `recovered` list.
struct DiscardAutosaves {};
KORVANE_RECORD(DiscardAutosaves);

/// Changes the proxy settings. Every session gets `proxy_state`.
struct SetProxy {
  ProxyMode mode = ProxyMode::direct;
  std::string host;  ///< One with "@" is refused with `error` "bad_message": the credentials have fields of their own.
  std::uint16_t port = 0;
  std::string user;
  std::optional<std::string> password;  ///< Null keeps the one that the server holds.
};
KORVANE_RECORD(SetProxy, mode, defaulted(host), defaulted(port), defaulted(user), defaulted(password));

}  // namespace cmd

namespace msg {

/// Part of the greeting, and sent to every session after a change.
struct AutosaveState {
  bool enabled = false;
  std::uint32_t interval_s = 0;
  std::uint32_t max_mb = 0;
  std::string dir;                       ///< The autosave folder.
  std::vector<AutosaveEntry> recovered;  ///< Found at start, and neither recovered nor discarded since.
};
KORVANE_MESSAGE(AutosaveState, enabled, interval_s, max_mb, dir, recovered);

/// Part of the greeting, and sent to every session after a change.
struct ProxyState {
  ProxyMode mode = ProxyMode::direct;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  bool has_password = false;             ///< The password itself is never sent.
  std::optional<std::string> effective;  ///< The proxy in use, with "***" for its password.
  std::optional<std::string> note;       ///< A sentence for the user about the settings.
};
KORVANE_MESSAGE(ProxyState, mode, host, port, user, has_password, effective, note);

}  // namespace msg
}  // namespace korvane
