// One fetch for each address: the entries that ask for an address while it is queued, downloading, or downloaded and
// not yet in place all share its one download.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http.h"
#include "script/library/downloads/job.h"
#include "script/library/downloads/spool.h"

namespace korvane::downloads {

/// The download of one address, for every entry that asks for it while it is known.
struct Fetch {
  enum class State : std::uint8_t {
    queued,   ///< It waits for its turn at its site, with its first request or the next one that a redirect asks for.
    running,  ///< A request of it runs, and holds a slot of its site.
    arrived,  ///< It came whole, and is known until it is put in place.
    ended,    ///< Its request ended, and it holds no slot: it is to arrive, be queued again or be forgotten.
  };

  std::string key;  ///< The address as given, credentials and all, with the proxy that it goes through.
  std::string url;
  std::string site;  ///< Where its next or running request goes.
  Client client;     ///< Whose turn it takes.
  ProxySettings proxy;
  std::vector<Asker> askers;
  State state = State::queued;
  std::shared_ptr<Spool> spool;  ///< From its first start.
  /// The request that a redirect sends it on to, once it has its turn at that site.
  std::optional<Download> redirect;
};

/// The fetches that are known, by key.
class Fetches {
 public:
  /// The fetch of the asker's address, and whether it is new: then it has to be queued.
  std::pair<std::shared_ptr<Fetch>, bool> join(const Asker& asker);
  /// Forgets the fetch, unless another of its address has taken its place.
  void forget(const Fetch& fetch);
  bool empty() const { return known_.empty(); }
  const std::map<std::string, std::shared_ptr<Fetch>>& known() const { return known_; }
  /// Forgets those that have arrived and that no staged script holds any longer: what they brought is what the
  /// library holds, which the entries that come later look at.
  void forget_placed(const std::function<bool(const Spool&)>& staged);

 private:
  std::map<std::string, std::shared_ptr<Fetch>> known_;
};

}  // namespace korvane::downloads
