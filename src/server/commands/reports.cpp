/*
 * Composes a report from the connected devices, the server's logs and the client's own log, and
 * sends off a report text that a client hands in. The two commands share no state: what is sent is
 * the text in the command, not the one composed before.
 */
#include "core/log.h"
#include "server/commands/handlers.h"
#include "server/report.h"
#include "server/state.h"

namespace korvane {

void handle(Session& session, const cmd::FetchReport& command) {
  const ServerState& server = session.server();
  const auto compose = [&] {
    const std::string header = report_header(server.live_devices.copy(), command.client);
    // A command without client details still gets a report, with an empty client log.
    const auto client_log = command.client ? command.client->log : std::vector<std::string>{};
    return msg::ReportText{.id = command.id, .text = compose_report(header, server.logs_folder, client_log)};
  };
  session.reply_from(compose,
                     msg::ReportText{.id = command.id, .text = "the report could not be composed: the task panicked"});
}

void handle(Session& session, const cmd::SendReport& command) {
  // Stands as the error if sending panics before it can assign a result.
  Result<void> sent = fail("the task panicked");
  run_guarded([&] { sent = send_report(command.text, session.server().proxy.copy()); });
  if (sent) {
    log_line("report: sent to Vantrel");
    session.reply(msg::ReportSent{.id = command.id});
  } else {
    log_line("report: not sent ({})", sent.error());
    session.reply(msg::ReportSent{.id = command.id, .error = sent.error()});
  }
}

}  // namespace korvane
