/*
 * Keeps one shared fetch for each key of address and proxy settings until it is forgotten. `join`
 * only finds or makes it: adding the asker and queueing a new fetch are left to the caller, which
 * holds the mutex of `Downloads`.
 */
#include "script/library/downloads/fetches.h"

#include <fmt/format.h>

namespace korvane::downloads {

std::pair<std::shared_ptr<Fetch>, bool> Fetches::join(const Asker& asker) {
  const Job& job = *asker.job;
  const std::string& url = job.entries[asker.entry].url;
  const ProxySettings& proxy = job.proxy;
  // The same address through another proxy, or as another proxy user, gets a fetch of its own.
  std::string key = fmt::format("{}\n{}\n{}:{}\n{}\n{}", url, static_cast<int>(proxy.mode), proxy.host, proxy.port,
                                proxy.user, proxy.password);
  if (const auto found = known_.find(key); found != known_.end()) return {found->second, false};
  // Made whole before it is known, so that a panic leaves none half made, which a later asker would join.
  auto fetch = std::make_shared<Fetch>(Fetch{.key = std::move(key),
                                             .url = url,
                                             .site = site_of(url),
                                             .client = job.client,
                                             .proxy = proxy,
                                             .askers = {},
                                             .spool = nullptr,
                                             .redirect = std::nullopt});
  known_.emplace(fetch->key, fetch);
  return {fetch, true};
}

void Fetches::forget(const Fetch& fetch) {
  const auto found = known_.find(fetch.key);
  // A later fetch may be known under the same key, so the pointer is compared too, and that one
  // stays.
  if (found != known_.end() && found->second.get() == &fetch) known_.erase(found);
}

void Fetches::forget_placed(const std::function<bool(const Spool&)>& staged) {
  std::erase_if(known_, [&](const auto& known) {
    const Fetch& fetch = *known.second;
    // The state is tested first, since `spool` is null until a fetch first starts.
    return fetch.state == Fetch::State::arrived && !staged(*fetch.spool);
  });
}

}  // namespace korvane::downloads
