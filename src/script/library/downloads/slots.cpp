#include "script/library/downloads/slots.h"

#include <algorithm>
#include <vector>

#include "core/scope_exit.h"

namespace korvane::downloads {

std::size_t slots_kept_for_newcomers(std::size_t most) { return std::max<std::size_t>(1, most / 16); }

void Slots::queue(const std::shared_ptr<Fetch>& fetch, bool first) {
  std::deque<std::shared_ptr<Fetch>>& queued = sites_[fetch->site].queued[fetch->client];
  const bool first_there = queued.empty();
  if (first) {
    queued.push_front(fetch);
  } else {
    queued.push_back(fetch);
  }
  // A panic leaves it unqueued: a site of a lane must have something queued there.
  const ScopeFail unqueued([&] {
    if (first) {
      queued.pop_front();
    } else {
      queued.pop_back();
    }
  });
  if (first_there) lanes_[fetch->client].sites.push_back(fetch->site);
}

std::shared_ptr<Fetch> Slots::next(const std::function<bool(const Fetch&)>& may_start) {
  if (running_ >= most_) return nullptr;
  const bool only_kept_slots_free = running_ + kept_ >= most_;
  std::vector<std::pair<const Client, Lane>*> order;
  for (auto& lane : lanes_)
    if (!lane.second.sites.empty()) order.push_back(&lane);
  std::ranges::sort(order, {},
                    [](const auto* lane) { return std::pair(lane->second.running, lane->second.last_start); });
  for (auto* const entry : order) {
    const Client client = entry->first;
    Lane& lane = entry->second;
    // The lanes come with the fewest running first.
    if (lane.running > 0 && only_kept_slots_free) break;
    // Where a connection has just come free, if the client has anything there; then its sites in turn.
    if (freed_site_ != nullptr) {
      const auto freed = std::ranges::find(lane.sites, *freed_site_);
      if (freed != lane.sites.end()) std::rotate(lane.sites.begin(), freed, std::next(freed));
    }
    for (auto at = lane.sites.begin(); at != lane.sites.end(); ++at) {
      Site& site = sites_[*at];
      if (site.running >= DOWNLOADS_PER_SITE) continue;
      std::deque<std::shared_ptr<Fetch>>& queued = site.queued[client];
      if (!may_start(*queued.front())) continue;
      // From here on nothing takes memory, so that a fetch is never taken and lost.
      std::shared_ptr<Fetch> fetch = std::move(queued.front());
      queued.pop_front();
      if (queued.empty()) {
        lane.sites.erase(at);
        site.queued.erase(client);
      } else {
        std::rotate(at, std::next(at), lane.sites.end());
      }
      ++site.running;
      ++lane.running;
      ++running_;
      lane.last_start = ++starts_;
      freed_site_ = nullptr;
      return fetch;
    }
  }
  return nullptr;
}

void Slots::ended(const Fetch& fetch) {
  --running_;
  const auto site = sites_.find(fetch.site);
  // Its name is the site's own key, so that this takes no memory; a site left with nothing queued is forgotten.
  freed_site_ = &site->first;
  if (--site->second.running == 0 && site->second.queued.empty()) {
    freed_site_ = nullptr;
    sites_.erase(site);
  }
  const auto lane = lanes_.find(fetch.client);
  if (--lane->second.running == 0 && lane->second.sites.empty()) lanes_.erase(lane);
}

}  // namespace korvane::downloads
