/*
 * Answers the commands about the script library: the proxy, the online catalogue, script details,
 * installs and imports. Installs and imports are handed to the library's threads, which answer
 * through a late reply and then wake the scripts thread, while details are fetched within
 * `reply_from`. Downloads get a copy of the proxy settings, so changing the proxy does not affect
 * one already started. The catalogue kept in `server.online_scripts` serves both the listing and
 * the choice of what to install.
 */
#include "core/files.h"
#include "core/panic.h"
#include "core/text.h"
#include "core/thread.h"
#include "script/library/header.h"
#include "script/library/install.h"
#include "script/library/script_path.h"
#include "server/commands/handlers.h"
#include "server/commands/script_op.h"
#include "server/library_threads.h"

namespace korvane {
namespace {

// The text may come from disk or from the network, so it is made valid UTF-8 before its header is
// parsed.
ScriptDetails script_details_record(const std::string& file_name, std::string_view text, std::string path,
                                    std::string url) {
  const ScriptInfo info = parse_script_info(file_name, to_utf8_lossy(text));
  return {.file_name = info.file_name,
          .path = std::move(path),
          .url = std::move(url),
          .name = info.name,
          .version = info.version,
          .author = info.author,
          .description = info.description,
          .help_url = info.help_url,
          .release_notes = info.release_notes,
          .capabilities = info.capabilities};
}

// A file name takes precedence: given both, the script is read from the library folder and the
// address is merely passed on to the record. The address is fetched only when there is no file
// name.
Result<ScriptDetails> describe_script(const ServerState& server, const std::string& file_name, const std::string& url) {
  if (!file_name.empty()) {
    const Path path = TRY(library_script_path(server.scripts_folder, file_name));
    const Result<std::string> text = read_file(path);
    if (!text) return fail("{}: {}", file_name, text.error());
    return script_details_record(file_name, *text, path, url);
  }
  if (url.empty()) return fail("neither a file name nor a URL");
  const std::string text = TRY(fetch_script_text(url, server.proxy.copy()));
  // The fetch needs the address whole, but the record goes to a client, so any user name and
  // password are taken out of it.
  return script_details_record(file_name_in_url(url), text, "", without_credentials(url));
}

/// The catalogue's entry for each address, or a bare one.
Catalogue install_candidates(const ServerState& server, const std::vector<std::string>& urls) {
  // Held through the loop, because `listed` points into the catalogue. The entries are copies, in
  // the order of the addresses, and an address given twice yields two.
  const auto catalogue = server.online_scripts.lock();
  Catalogue entries;
  for (const std::string& url : urls) {
    const OnlineScript* listed = find_shown(*catalogue, url);
    entries.push_back(listed != nullptr ? *listed : OnlineScript{.name = file_name_in_url(url), .url = url});
  }
  return entries;
}

}  // namespace

void handle(Session& session, const cmd::SetProxy& command) {
  ServerState& server = session.server();
  // It would be shown to every client.
  if (command.host.contains('@')) {
    session.reply(
        msg::Error{.code = "bad_message",
                   .message = "a proxy host cannot contain '@': give the user and password in their own fields"});
    return;
  }
  {
    // One lock covers both reading the old password and storing the new settings. A command
    // without a password keeps the old one, while one that is given, even if empty, replaces it.
    // The block releases the lock before the message is built.
    const auto proxy = server.proxy.lock();
    *proxy = {.mode = command.mode,
              .host = std::string(trim(command.host)),
              .port = command.port,
              .user = std::string(trim(command.user)),
              .password = command.password.value_or(proxy->password)};
  }
  server.hub.send(proxy_state_message(server));
}

void handle(Session& session, const cmd::SyncScripts&) { start_script_sync(session.server()); }

void handle(Session& session, const cmd::OnlineScripts& command) {
  ServerState& server = session.server();
  // The kept catalogue answers at once unless it is empty or a refresh is asked for. Otherwise the
  // request id goes along with the new request.
  if (Catalogue kept = server.online_scripts.copy(); !command.refresh && !kept.empty()) {
    session.reply(msg::OnlineScripts{.id = command.id, .scripts = shown_to_clients(std::move(kept))});
    return;
  }
  request_online_scripts(server, command.id);
}

void handle(Session& session, const cmd::ScriptDetails& command) {
  const auto describe = [&]() -> msg::ScriptDetails {
    // A missing field and an empty one are treated alike, so a command with neither a file name
    // nor an address gets an error reply.
    const auto details = describe_script(session.server(), command.file_name.value_or(""), command.url.value_or(""));
    if (!details) return {.id = command.id, .error = details.error()};
    return {.id = command.id, .details = *details};
  };
  session.reply_from(describe, msg::ScriptDetails{.id = command.id, .error = "script details task panicked"});
}

// The downloads may take as long as their time limit, so they go on while the client's other commands are answered,
// taking their turns with other clients' downloads. The library's threads reply once the last is over.
void handle(Session& session, const cmd::InstallScripts& command) {
  ServerState& server = session.server();
  // The callback holds its own copies of the id and the late reply, since it runs after this
  // handler may have returned. `queued` tells only whether the work was accepted; scripts that
  // fail later are listed in the report.
  const Result<void> queued = start_install(
      server.scripts_folder, install_candidates(server, command.urls), command.overwrite_modified, server.proxy.copy(),
      session.library_client(), [&server, id = command.id, reply = session.late_reply()](InstallReport report) {
        reply(to_json(msg::ScriptOpResult{.id = id,
                                          .affected = std::move(report.installed),
                                          .skipped_modified = std::move(report.skipped_modified),
                                          .failed = std::move(report.failed)}));
        // After the reply, so that it comes before the scripts thread announces the change.
        wake_scripts_thread(server);
      });
  if (!queued) session.reply(msg::ScriptOpResult{.id = command.id, .error = queued.error()});
}

// As an installation's, so that a site that does not answer holds up none of the client's other commands, its
// `shutdown` among them.
void handle(Session& session, const cmd::ImportScriptUrl& command) {
  ServerState& server = session.server();
  // Nothing is checked on return, unlike for an installation: success and failure both reach the
  // callback as one result, which becomes the reply.
  start_import(server.scripts_folder, command.url, server.proxy.copy(), session.library_client(),
               [&server, id = command.id, reply = session.late_reply()](const Result<std::string>& name) {
                 reply(to_json(script_op_message(id, name)));
                 wake_scripts_thread(server);
               });
}

}  // namespace korvane
