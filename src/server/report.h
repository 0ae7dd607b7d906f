// A crash report: one short text that the user reads, and may then have posted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/path.h"
#include "net/proxy.h"
#include "protocol/devices.h"
#include "protocol/reports.h"

namespace korvane {

std::string report_header(const std::vector<HwDeviceRow>& devices, const std::optional<ClientDiag>& client);

/// The header, the crash records and the ends of both logs, without personal values and cut to size.
std::string compose_report(std::string_view header, const Path& logs_folder,
                           const std::vector<std::string>& client_log);

/// Posts the text to `KORVANE_CRASH_WEBHOOK`, and blocks meanwhile.
Result<void> send_report(const std::string& text, const ProxySettings& proxy);

}  // namespace korvane
