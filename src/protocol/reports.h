// Crash records and the reports made of them.
#pragma once

#include "protocol/message.h"

namespace korvane {

/// A crash record that waits to be reported.
struct CrashEntry {
  std::string when;
  std::string summary;
};
KORVANE_RECORD(CrashEntry, when, summary);

/// What the client adds to a report about itself.
struct ClientDiag {
  std::string version;
  std::string commit;
  std::string date;              ///< The day of its build.
  std::string user_agent;        ///< Of its web view.
  std::vector<std::string> log;  ///< Its recent log lines.
};
KORVANE_RECORD(ClientDiag, version, commit, date, defaulted(user_agent), defaulted(log));

namespace cmd {

/// Composes a report. Answered with `report_text`.
struct FetchReport {
  RequestId id = 0;
  std::optional<ClientDiag> client;
};
KORVANE_RECORD(FetchReport, id, defaulted(client));

/// Posts a report. Answered with `report_sent`.
struct SendReport {
  RequestId id = 0;
  std::string text;
};
KORVANE_RECORD(SendReport, id, text);

/// Marks the waiting crash records as seen. Every session gets `crash_state`.
struct AcknowledgeCrashes {};
KORVANE_RECORD(AcknowledgeCrashes);

}  // namespace cmd

namespace msg {

/// Part of the greeting, and sent to every session after a change.
struct CrashState {
  std::vector<CrashEntry> crashes;
  std::string log_dir;
};
KORVANE_MESSAGE(CrashState, crashes, log_dir);

/// Answers `fetch_report`.
struct ReportText {
  RequestId id = 0;
  std::string text;
};
KORVANE_MESSAGE(ReportText, id, text);

/// Answers `send_report`.
struct ReportSent {
  RequestId id = 0;
  std::optional<std::string> error;
};
KORVANE_MESSAGE(ReportSent, id, error);

}  // namespace msg
}  // namespace korvane
