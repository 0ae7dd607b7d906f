// The online catalogue, "script_list.xml".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "net/http.h"
#include "protocol/scripts.h"

namespace korvane {

using Catalogue = std::vector<OnlineScript>;

/// `KORVANE_SCRIPTS_URL`, else the address that the server was built with, which may be empty.
std::string catalogue_url();

/// The agent of all the library's downloads.
HttpAgent library_agent(const ProxySettings& proxy);

/// Entries without an address are left out.
Result<Catalogue> parse_catalogue(std::string_view xml);

/// A failure begins "network: " or "parse: ". An https catalogue loses the entries that are not https too.
Result<Catalogue> fetch_catalogue(const std::string& url, const ProxySettings& proxy);

/// The last segment of the address's path, which its credentials are no part of. It is not checked.
std::string file_name_in_url(std::string_view url);

/// The entries as clients see them: their addresses keep their credentials to themselves.
Catalogue shown_to_clients(Catalogue catalogue);

/// The entry whose address is `url`, with its credentials or as clients see it; none when there is none.
const OnlineScript* find_shown(const Catalogue& catalogue, std::string_view url);

/// Compares by the numbers between the dots: 1.10 is newer than 1.9.
bool is_newer_version(std::string_view version, std::string_view than);

}  // namespace korvane
