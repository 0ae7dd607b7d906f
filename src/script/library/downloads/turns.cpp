/*
 * Chooses which queued fetch starts next, sharing starts among clients and, within a client, among
 * sites. `queue` adds a fetch to its site's queue for that client, `next` starts one and raises
 * the running counts, and `ended` lowers them again, so each started fetch must be ended once.
 */
#include "script/library/downloads/turns.h"

#include <algorithm>
#include <vector>

namespace korvane::downloads {

void Turns::queue(const std::shared_ptr<Fetch>& fetch, bool first) {
  std::deque<std::shared_ptr<Fetch>>& queued = sites_[fetch->site].queued[fetch->client];
  // A lane lists a site once, while the client has something queued there, so `next` can rely on a
  // front element.
  if (queued.empty()) lanes_[fetch->client].sites.push_back(fetch->site);
  if (first) {
    queued.push_front(fetch);
  } else {
    queued.push_back(fetch);
  }
}

std::shared_ptr<Fetch> Turns::next(const std::function<bool(const Fetch&)>& may_start) {
  if (running_ >= MOST_DOWNLOADS) return nullptr;
  std::vector<std::pair<const Client, Lane>*> order;
  for (auto& lane : lanes_)
    if (!lane.second.sites.empty()) order.push_back(&lane);
  // The client with the fewest running goes first, and among equals the one served longest ago.
  std::ranges::sort(order, {},
                    [](const auto* lane) { return std::pair(lane->second.running, lane->second.last_turn); });
  for (auto* const entry : order) {
    const Client client = entry->first;
    Lane& lane = entry->second;
    // Where a connection has just come free, if the client has anything there; then its sites in turn.
    std::deque<std::string>::iterator freed = std::ranges::find(lane.sites, freed_site_);
    if (freed != lane.sites.end()) std::rotate(lane.sites.begin(), freed, std::next(freed));
    for (auto at = lane.sites.begin(); at != lane.sites.end(); ++at) {
      Site& site = sites_[*at];
      if (site.running >= DOWNLOADS_PER_SITE) continue;
      std::deque<std::shared_ptr<Fetch>>& queued = site.queued[client];
      // A refused front holds back what is behind it at this site, but the lane's next site is
      // still tried.
      if (!may_start(*queued.front())) continue;
      std::shared_ptr<Fetch> fetch = std::move(queued.front());
      queued.pop_front();
      std::string name = std::move(*at);
      lane.sites.erase(at);
      if (queued.empty()) {
        site.queued.erase(client);
      } else {
        lane.sites.push_back(std::move(name));
      }
      ++site.running;
      ++lane.running;
      ++running_;
      lane.last_turn = ++turns_;
      // The preference for the freed site lasts until something starts, not merely until the next
      // call.
      freed_site_.clear();
      return fetch;
    }
  }
  return nullptr;
}

void Turns::ended(const Fetch& fetch) {
  --running_;
  freed_site_ = fetch.site;
  const auto site = sites_.find(fetch.site);
  if (--site->second.running == 0 && site->second.queued.empty()) sites_.erase(site);
  const auto lane = lanes_.find(fetch.client);
  if (--lane->second.running == 0 && lane->second.sites.empty()) lanes_.erase(lane);
}

}  // namespace korvane::downloads
