#include "script/library/install.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/ranges.h>
#include <openssl/evp.h>

#include "core/clock.h"
#include "core/files.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/platform/file.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "core/thread.h"
#include "net/http.h"
#include "script/file_access.h"
#include "script/library/header.h"
#include "script/library/ledger.h"
#include "script/library/operations.h"
#include "script/library/script_path.h"

namespace korvane {
namespace {

/// Often enough that a sync that is stopped loses little, seldom enough that a big one does not rewrite a big ledger
/// after every script.
constexpr auto LEDGER_SAVE_PERIOD = 1s;
/// Downloads at once across all sites, each with a socket and a file.
constexpr std::size_t MOST_DOWNLOADS = 256;
/// How long the end of the process waits for a batch that is being put in place.
constexpr auto STOP_PATIENCE = 1s;
/// What is read of a download at a time, to put it in place.
constexpr std::size_t COPY_PIECE = std::size_t{64} << 10;
/// A version tag longer than this is none: it is no version, and it is not held.
constexpr std::size_t LONGEST_VERSION = std::size_t{64} << 10;

/// What the library holds under one name.
struct LocalCopy {
  bool exists = false;
  bool modified = false;
  std::string version;
  std::string url;   ///< Empty unless it was installed.
  std::string sha1;  ///< Of the file, when there is one.
};

/// What became of one entry.
struct Outcome {
  enum Kind { pending, up_to_date, installed, left_alone, failed };
  Kind kind = pending;
  bool replaced = false;                       ///< An installed script took the place of another.
  std::string error = "the download stopped";  ///< Also of one left pending, by a panic.
};

/// Whether an entry is to be installed over what the library holds: with `overwrite_modified`, also over a copy that
/// was changed locally.
using Wanted = std::function<bool(const OnlineScript&, const LocalCopy&)>;

/// Gets the outcome of each entry.
using Done = std::move_only_function<void(const Catalogue&, const std::vector<Outcome>&)>;

/// The entries of one installation or synchronisation.
struct Job {
  Path folder;
  Catalogue entries;
  ProxySettings proxy;
  Wanted wanted;
  bool overwrite_modified = false;
  Client client = nullptr;
  Done done;

  std::vector<Outcome> outcomes = std::vector<Outcome>(entries.size());
  std::size_t taken = 0;     ///< Entries that have been looked at, or are, in order.
  std::size_t fetching = 0;  ///< Of those, the ones still being looked at or downloaded.
  std::size_t waiting = 0;   ///< Downloaded, and yet to be put in place, or in place and yet to be settled.

  bool over() const { return taken == entries.size() && fetching == 0 && waiting == 0; }
};

/// An entry that waits for a download, and the file that it is to go to.
struct Asker {
  std::shared_ptr<Job> job;
  std::size_t entry;
  Path path;
};

/// The value of a header's tag, as `header_tag` finds it, from a text that comes piece by piece.
class TagReader {
 public:
  explicit TagReader(std::string_view tag) : opening_(fmt::format("<{}>", tag)), closing_(fmt::format("</{}>", tag)) {}

  void take(std::string_view piece) {
    if (done_) return;
    std::size_t from = seen_.size();
    seen_.append(piece);
    if (!open_) {
      const std::size_t begin = seen_.find(opening_, from >= opening_.size() ? from - opening_.size() + 1 : 0);
      if (begin == std::string::npos) {
        seen_.erase(0, seen_.size() - std::min(seen_.size(), opening_.size() - 1));
        return;
      }
      seen_.erase(0, begin + opening_.size());
      open_ = true;
      from = 0;
    }
    const std::size_t end = seen_.find(closing_, from >= closing_.size() ? from - closing_.size() + 1 : 0);
    if (end != std::string::npos) value_ = trim(std::string_view(seen_).substr(0, end));
    if (end != std::string::npos || seen_.size() > LONGEST_VERSION + closing_.size()) {
      done_ = true;
      seen_ = std::string();
    }
  }

  /// Empty unless the tag was closed.
  const std::string& value() const { return value_; }

 private:
  std::string opening_;
  std::string closing_;
  std::string seen_;  ///< Of the value, once the tag is open; before, enough of the end to hold a part of the tag.
  std::string value_;
  bool open_ = false;
  bool done_ = false;
};

/// An answer as it arrives, in a file without a name in the system's temporary folder: a download holds no more memory
/// than its buffers, takes no room from the library while it waits to be put in place, and leaves nothing behind when
/// the end of the process cuts it short. The download thread writes it; the library's thread
/// reads it once the download is over.
struct Spool {
  explicit Spool(File file) : file(std::move(file)) { EVP_DigestInit_ex(digest.get(), EVP_sha1(), nullptr); }

  Result<void> take(std::string_view piece) {
    TRY(file.write(bytes_of(piece)));
    size += piece.size();
    EVP_DigestUpdate(digest.get(), piece.data(), piece.size());
    version.take(piece);
    blank = blank && trim(piece).empty();
    return {};
  }

  /// Once all has arrived.
  const std::string& sha1() {
    if (!finished.empty()) return finished;
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> bytes{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest.get(), bytes.data(), &length);
    finished = fmt::format("{:02x}", fmt::join(std::span(bytes).first(length), ""));
    return finished;
  }

  File file;
  std::uint64_t size = 0;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  TagReader version{"VERSION"};
  bool blank = true;
  std::string finished;  ///< The digest, once `sha1` has taken it.
};

/// The download of one address, for every entry that asks for it while it is queued or runs.
struct Fetch {
  std::string key;  ///< The address as given, credentials and all, with the proxy that it goes through.
  std::string url;
  std::string site;
  Client client;  ///< Whose turn it takes.
  ProxySettings proxy;
  std::vector<Asker> askers;
  std::shared_ptr<Spool> spool;
  /// Set once the download is over, and kept until what came is put in place: an entry that asks meanwhile shares it.
  bool over = false;
};

/// A script downloaded and waiting to be put in place, for every entry that asks for it there.
struct Staged {
  std::vector<Asker> askers;
  Path folder;
  bool overwrite_modified = false;
  Path path;
  std::shared_ptr<Spool> spool;
  InstalledVersion version;
  /// Set by the write.
  Outcome outcome{.kind = Outcome::failed, .error = "the write panicked; see the server output"};
  bool named = false;  ///< The ledger names it as incoming.
  bool in_place = false;
};

/// A script that a batch put in place, or failed to, whose ledger entry has yet to settle.
struct Written {
  std::vector<std::shared_ptr<Job>> jobs;
  Path folder;
  std::string name;
  InstalledVersion version;
  bool in_place;
};

/// What the library knows of its folders: the ledger read last, and the folders whose ledgers this process has
/// settled once, for what a server that was stopped left. The caller holds `lock_library()`.
struct Known {
  Path folder;
  std::optional<Ledger> ledger;
  std::optional<FileStamp> stamp;
  std::set<Path> settled;

  /// Reads the ledger again only when the file has changed.
  const LedgerEntry* recorded(const Path& in, const std::string& name) {
    const std::optional<FileStamp> now = file_stamp(in / LEDGER_FILE_NAME);
    if (!ledger || folder != in || now != stamp) {
      ledger = load_ledger(in);
      folder = in;
      stamp = now;
    }
    const auto found = ledger->find(name);
    return found == ledger->end() ? nullptr : &found->second;
  }

  LocalCopy local_copy(const Path& path) {
    std::error_code unreadable;
    if (!fs::exists(path, unreadable)) return {};
    const std::string text = read_file(path).value_or("");
    const std::string sha1 = sha1_of(text);
    const LedgerEntry* entry = recorded(path.parent_path(), path.filename());
    const std::optional<InstalledVersion> origin = entry != nullptr ? entry->origin(sha1) : std::nullopt;
    if (!origin) return {.exists = true, .modified = true, .version = header_tag(text, "VERSION"), .sha1 = sha1};
    return {
        .exists = true, .modified = origin->sha1 != sha1, .version = origin->version, .url = origin->url, .sha1 = sha1};
  }

  /// What an installation that was stopped left unsettled. A failure leaves it to the next one; until then the
  /// ledger still tells what each file holds.
  void settle_once(const Path& in) {
    if (!settled.insert(in).second) return;
    if (!edit_ledger(in, [&](Ledger& ledger) { settle_ledger(in, ledger); })) settled.erase(in);
    ledger.reset();
  }
};

Known& known() {
  static Known known;
  return known;
}

/// Settles the entries of what a batch wrote, unless something else has changed them since.
void settle(Ledger& ledger, const std::vector<const Written*>& written) {
  for (const Written* script : written) {
    const auto found = ledger.find(script->name);
    if (found == ledger.end() || found->second.incoming != script->version) continue;
    LedgerEntry& entry = found->second;
    if (script->in_place) {
      entry.url = script->version.url;
      entry.version = script->version.version;
      entry.sha1 = script->version.sha1;
    }
    entry.incoming.reset();
    if (entry.sha1.empty()) ledger.erase(found);
  }
}

/// What a download wrote, in the pieces that `take` gets, from the start.
Result<void> read_spool(Spool& spool, const std::function<Result<void>(ByteView)>& take) {
  TRY(spool.file.seek(0));
  std::vector<std::uint8_t> piece(COPY_PIECE);
  for (std::uint64_t left = spool.size; left > 0;) {
    const std::size_t read = TRY(spool.file.read(std::span(piece).first(std::min<std::uint64_t>(left, piece.size()))));
    if (read == 0) return fail("the download's file ended early");
    TRY(take(ByteView(piece).first(read)));
    left -= read;
  }
  return {};
}

/// Puts a downloaded script in place, unless the file is not, at the moment it would be replaced, the one that
/// `expected` is the digest of, or none: then false.
Result<bool> put_in_place(const Staged& script, bool overwrite_modified, const std::optional<std::string>& expected) {
  TRY(create_folder(script.path.parent_path()));
  DraftFile draft = TRY(DraftFile::beside(script.path, ".part"));
  if (overwrite_modified) {
    TRY(read_spool(*script.spool, [&](ByteView piece) { return draft.file().write(piece); }));
    TRY(draft.commit());
    return true;
  }
  // The exchange knows the draft by its content, should the file that it replaced have to go back.
  std::string text;
  text.reserve(script.spool->size);
  TRY(read_spool(*script.spool, [&](ByteView piece) {
    text.append(text_of(piece));
    return Result<void>();
  }));
  TRY(draft.file().write(bytes_of(text)));
  return draft.commit_unless_changed(
      [&](const std::optional<std::string>& current) {
        return current ? expected && sha1_of(*current) == *expected : !expected;
      },
      text);
}

/// Writes one folder's part of a batch: the ledger names the versions that the files are to hold, with the last
/// batch's settled, and then each file is put in place. The caller holds `lock_library()`.
void write_folder(const Path& folder, const std::vector<Staged*>& staged, const std::vector<const Written*>& settling) {
  struct Kept {
    Staged* script;
    bool new_source;  ///< The copy it replaces came from elsewhere, or from nowhere.
    std::optional<std::string> expected;
  };
  std::vector<Kept> kept;
  for (Staged* script : staged) {
    // Again, since it may have been edited during the download.
    const LocalCopy replaced = known().local_copy(script->path);
    if (!script->overwrite_modified && replaced.modified) {
      script->outcome = {.kind = Outcome::left_alone};
      continue;
    }
    script->outcome = {.kind = Outcome::installed, .replaced = replaced.exists};
    kept.push_back({.script = script,
                    .new_source = replaced.url != script->version.url,
                    .expected = replaced.exists ? std::optional(replaced.sha1) : std::nullopt});
  }
  if (kept.empty() && settling.empty()) return;
  Result<void> named = kept.empty() ? Result<void>() : create_folder(folder);
  if (named) {
    named = edit_ledger(folder, [&](Ledger& ledger) {
      settle(ledger, settling);
      for (const Kept& script : kept) ledger[script.script->path.filename()].incoming = script.script->version;
    });
  }
  known().ledger.reset();
  // What the ledger could not settle waits for the next installation.
  if (!named) known().settled.erase(folder);
  if (!named) {
    for (const Kept& script : kept) script.script->outcome = {.kind = Outcome::failed, .error = named.error()};
    return;
  }

  // The user trusted the old script's source, not its name.
  const Result<bool> ungranted = edit_file_access_grants(folder, [&](FileAccessGrants& grants) {
    for (const Kept& script : kept)
      if (script.new_source) grants.erase(script.script->path.filename());
  });
  for (const Kept& script : kept) {
    Staged& staged_script = *script.script;
    staged_script.named = true;
    const Result<bool> done = ungranted ? put_in_place(staged_script, staged_script.overwrite_modified, script.expected)
                                        : Result<bool>(std::unexpected(ungranted.error()));
    staged_script.in_place = done && *done;
    if (!done) {
      staged_script.outcome = {.kind = Outcome::failed, .error = done.error()};
    } else if (!*done) {
      staged_script.outcome = {.kind = Outcome::left_alone};
    }
  }
}

/// The downloads of the whole process, and the writes of what they fetched.
///
/// The library's thread looks at the next entry of the client whose turn it is, whose installations take turns in
/// their turn, and queues the download of an entry that is wanted for its site, also in the client's turn there; an
/// address that is queued or downloading already is not asked again. The download thread runs at most
/// `DOWNLOADS_PER_SITE` of a site at once. What came is put in place by the library's thread in batches: at most once
/// a second, unless an installation has nothing else left to download. A batch holds one version of a name at most,
/// and its ledger entries are settled by the next batch's ledger write, or by a write of their own once their
/// installation waits only for that, or a second later. So the ledger only ever names one version of a name as
/// incoming.
class Downloads {
 public:
  Result<void> start() {
    const std::lock_guard lock(mutex_);
    return start_threads();
  }

  void queue(std::shared_ptr<Job> job) {
    if (job->entries.empty()) return job->done(job->entries, job->outcomes);
    std::unique_lock lock(mutex_);
    if (const Result<void> started = start_threads(); !started) {
      lock.unlock();
      for (Outcome& outcome : job->outcomes) {
        outcome = {.kind = Outcome::failed, .error = "not downloaded: " + started.error()};
      }
      job->taken = job->entries.size();
      return job->done(job->entries, job->outcomes);
    }
    // What comes to a library at rest is written in a batch of as much as a second gathers, not its first script alone.
    if (turns_.empty() && fetches_.empty() && staged_.empty() && unsettled_.empty() && !writing_) {
      last_write_ = Clock::now();
    }
    std::deque<std::shared_ptr<Job>>& lane = lanes_[job->client];
    if (lane.empty()) turns_.push_back(job->client);
    lane.push_back(std::move(job));
    changed_.notify_all();
  }

  void stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.wait_for(lock, STOP_PATIENCE, [&] { return !writing_; });
    // Otherwise the next start settles what that batch leaves.
    if (writing_) return;
    const std::vector<Written> settling = std::exchange(unsettled_, {});
    lock.unlock();
    if (settling.empty()) return;
    std::map<Path, std::vector<const Written*>> folders;
    for (const Written& script : settling) folders[script.folder].push_back(&script);
    const auto turn = lock_library();
    for (const auto& [folder, written] : folders) {
      std::ignore = edit_ledger(folder, [&](Ledger& ledger) { settle(ledger, written); });
    }
  }

 private:
  /// The caller holds `mutex_`.
  Result<void> start_threads() {
    if (!library_thread_) {
      const Result<void> started = try_spawn_thread("library-writes", lasting_loop([this] { return work(); }));
      if (!started) {
        log_line("scripts: the downloads cannot start: {}", started.error());
        return started;
      }
      library_thread_ = true;
    }
    const Result<void> started = start_download_thread();
    if (!started) log_line("scripts: the downloads cannot start: {}", started.error());
    return started;
  }

  /// One turn of the thread. One that panics fails the entry that it looked at, as `look_at_next` says.
  bool work() {
    std::unique_lock lock(mutex_);
    // Entries are looked at before what came is written, so that those asked for meanwhile share its downloads,
    // unless the write has waited for as long as a batch gathers.
    const bool looking = !turns_.empty() && !stopping_;
    if (write_due() && (!looking || Clock::now() - last_write_ >= LEDGER_SAVE_PERIOD)) {
      write_batch(lock);
    } else if (looking) {
      look_at_next(lock);
    } else if (stopping_ || (staged_.empty() && unsettled_.empty())) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, last_write_ + LEDGER_SAVE_PERIOD);
    }
    return true;
  }

  /// The caller holds `mutex_`.
  bool write_due() const {
    if (stopping_ || (staged_.empty() && unsettled_.empty())) return false;
    if (Clock::now() - last_write_ >= LEDGER_SAVE_PERIOD) return true;
    const auto only_this = [](const std::shared_ptr<Job>& job) {
      return job->taken == job->entries.size() && job->fetching == 0;
    };
    const auto staged_only = [&](const Staged& script) {
      return std::ranges::any_of(script.askers, [&](auto& asker) { return only_this(asker.job); });
    };
    const auto written_only = [&](const Written& script) { return std::ranges::any_of(script.jobs, only_this); };
    return std::ranges::any_of(staged_, staged_only) || std::ranges::any_of(unsettled_, written_only);
  }

  /// Takes the next entry of the client whose turn it is, of its installation whose turn it is, and looks at it.
  void look_at_next(std::unique_lock<std::mutex>& lock) {
    // Before the entry is taken, so that failing it takes no memory.
    Outcome outcome{.kind = Outcome::failed, .error = "the check panicked; see the server output"};
    const Client client = turns_.front();
    turns_.pop_front();
    std::deque<std::shared_ptr<Job>>& lane = lanes_[client];
    std::shared_ptr<Job> job = std::move(lane.front());
    lane.pop_front();
    const std::size_t entry = job->taken++;
    ++job->fetching;
    // Until the entry has its outcome or is asked for, a panic fails it, and its command is answered once the rest of
    // it is over.
    bool is_held = true;
    const ScopeFail fail_entry([&] {
      if (!is_held) return;
      if (!lock.owns_lock()) lock.lock();
      --job->fetching;
      job->outcomes[entry] = std::move(outcome);
      finish_if_over(lock, job);
    });
    if (job->taken < job->entries.size()) lane.push_back(job);
    if (lane.empty()) {
      lanes_.erase(client);
    } else {
      turns_.push_back(client);
    }
    lock.unlock();

    std::optional<Path> wanted;
    run_guarded([&] {
      const Result<std::optional<Path>> looked = look_at(*job, entry, outcome);
      if (looked) {
        wanted = *looked;
      } else {
        outcome = {.kind = Outcome::failed, .error = looked.error()};
      }
    });

    lock.lock();
    is_held = false;
    if (wanted) return ask(lock, {.job = job, .entry = entry, .path = std::move(*wanted)});
    --job->fetching;
    job->outcomes[entry] = std::move(outcome);
    finish_if_over(lock, job);
  }

  /// Looks at what the library holds under the entry's name: the path to download it to, if it is wanted, or else
  /// none and its outcome.
  static Result<std::optional<Path>> look_at(const Job& job, std::size_t index, Outcome& outcome) {
    const OnlineScript& entry = job.entries[index];
    Path path = TRY(library_script_path(job.folder, file_name_in_url(without_credentials(entry.url))));
    const auto turn = lock_library();
    known().settle_once(job.folder);
    const LocalCopy local = known().local_copy(path);
    if (!job.wanted(entry, local)) {
      outcome = {.kind = Outcome::up_to_date};
      return std::nullopt;
    }
    if (!job.overwrite_modified && local.modified) {
      outcome = {.kind = Outcome::left_alone};
      return std::nullopt;
    }
    return path;
  }

  /// Joins the download of the entry's address, or queues one. The caller holds `mutex_`.
  void ask(std::unique_lock<std::mutex>& lock, Asker asker) {
    const Job& job = *asker.job;
    const std::string& url = job.entries[asker.entry].url;
    const ProxySettings& proxy = job.proxy;
    std::string key = fmt::format("{}\n{}\n{}:{}\n{}\n{}", url, static_cast<int>(proxy.mode), proxy.host, proxy.port,
                                  proxy.user, proxy.password);
    std::shared_ptr<Fetch>& fetch = fetches_[key];
    if (fetch && fetch->over) {
      stage(fetch, std::move(asker));
      return changed_.notify_all();
    }
    if (fetch) return fetch->askers.push_back(std::move(asker));
    fetch = std::make_shared<Fetch>(Fetch{.key = std::move(key),
                                          .url = url,
                                          .site = site_of(url),
                                          .client = job.client,
                                          .proxy = proxy,
                                          .askers = {},
                                          .spool = nullptr});
    fetch->askers.push_back(std::move(asker));
    Site& site = sites_[fetch->site];
    std::deque<std::shared_ptr<Fetch>>& queued = site.queued[fetch->client];
    if (queued.empty()) site.turns.push_back(fetch->client);
    queued.push_back(fetch);
    start_downloads(lock);
  }

  /// Starts what the sites have room for, each client's next download in its turn. The caller holds `mutex_`.
  void start_downloads(std::unique_lock<std::mutex>& lock) {
    std::vector<std::shared_ptr<Job>> touched;
    for (auto& [name, site] : sites_) {
      while (site.running < DOWNLOADS_PER_SITE && running_ < MOST_DOWNLOADS && !site.turns.empty()) {
        const Client client = site.turns.front();
        site.turns.pop_front();
        std::deque<std::shared_ptr<Fetch>>& queued = site.queued[client];
        std::shared_ptr<Fetch> fetch = std::move(queued.front());
        queued.pop_front();
        if (queued.empty()) {
          site.queued.erase(client);
        } else {
          site.turns.push_back(client);
        }
        ++site.running;
        ++running_;
        if (const Result<void> started = begin(fetch); !started) ended(fetch, started, touched);
      }
    }
    std::erase_if(sites_, [](const auto& site) { return site.second.running == 0 && site.second.turns.empty(); });
    finish_all_over(lock, touched);
  }

  /// The caller holds `mutex_`.
  Result<void> begin(const std::shared_ptr<Fetch>& fetch) {
    std::error_code unknown;
    const Path temporary = fs::temp_directory_path(unknown);
    if (unknown) return fail("no folder for downloads: {}", unknown.message());
    fetch->spool = std::make_shared<Spool>(TRY(File::create_unnamed(temporary)));
    const HttpAgent agent = library_agent(fetch->proxy);
    return request(fetch, {.url = fetch->url, .deadline = Clock::now() + agent.time_limit()});
  }

  /// Sends the request for the address that the fetch has come to, which takes whatever it brings.
  Result<void> request(const std::shared_ptr<Fetch>& fetch, Download download) {
    download.take = [spool = fetch->spool](std::string_view piece) -> Result<bool> {
      TRY(spool->take(piece));
      return true;
    };
    download.done = [this, fetch, redirects = download.redirects,
                     deadline = download.deadline](Result<Downloaded> outcome) {
      if (outcome && !outcome->redirect.empty()) {
        const Result<void> sent_on =
            request(fetch, {.url = outcome->redirect, .redirects = redirects + 1, .deadline = deadline});
        if (sent_on) return;
        outcome = std::unexpected(sent_on.error());
      }
      downloaded(fetch, outcome ? Result<void>() : std::unexpected(outcome.error()));
    };
    return library_agent(fetch->proxy).start(std::move(download));
  }

  /// On the download thread.
  void downloaded(const std::shared_ptr<Fetch>& fetch, Result<void> outcome) {
    std::unique_lock lock(mutex_);
    std::vector<std::shared_ptr<Job>> touched;
    ended(fetch, std::move(outcome), touched);
    start_downloads(lock);
    finish_all_over(lock, touched);
  }

  /// Gives the download's outcome to every entry that asked for it. One that came whole stays known until it is put in
  /// place, so that the entries that ask for it until then share it too. The caller holds `mutex_`.
  void ended(const std::shared_ptr<Fetch>& fetch, Result<void> outcome, std::vector<std::shared_ptr<Job>>& touched) {
    --running_;
    --sites_[fetch->site].running;
    if (outcome && fetch->spool->blank) outcome = fail("empty script");
    if (outcome) {
      fetch->over = true;
    } else {
      fetches_.erase(fetch->key);
    }
    for (Asker& asker : std::exchange(fetch->askers, {})) {
      Job& job = *asker.job;
      touched.push_back(asker.job);
      if (outcome) {
        stage(fetch, std::move(asker));
      } else {
        --job.fetching;
        job.outcomes[asker.entry] = {.kind = Outcome::failed, .error = outcome.error()};
      }
    }
    changed_.notify_all();
  }

  /// Stages what a download brought for an entry that asked for it. The caller holds `mutex_`.
  void stage(const std::shared_ptr<Fetch>& fetch, Asker asker) {
    Job& job = *asker.job;
    --job.fetching;
    const OnlineScript& entry = job.entries[asker.entry];
    InstalledVersion version{.url = without_credentials(entry.url),
                             .version = entry.version.empty() ? fetch->spool->version.value() : entry.version,
                             .sha1 = fetch->spool->sha1()};
    ++job.waiting;
    const auto same = [&](const Staged& script) {
      return script.spool == fetch->spool && script.path == asker.path &&
             script.overwrite_modified == job.overwrite_modified && script.version == version;
    };
    if (const auto found = std::ranges::find_if(staged_, same); found != staged_.end()) {
      found->askers.push_back(std::move(asker));
      return;
    }
    staged_.push_back({.askers = {},
                       .folder = job.folder,
                       .overwrite_modified = job.overwrite_modified,
                       .path = asker.path,
                       .spool = fetch->spool,
                       .version = std::move(version)});
    staged_.back().askers.push_back(std::move(asker));
  }

  void write_batch(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    last_write_ = Clock::now();
    // A later version of a name waits for the next batch.
    std::vector<Staged> batch;
    std::vector<Staged> later;
    std::set<Path> names;
    for (Staged& script : staged_) (names.insert(script.path).second ? batch : later).push_back(std::move(script));
    staged_ = std::move(later);
    // Once in place, what a download brought is what the library holds, which the entries that come later look at.
    std::erase_if(fetches_, [&](const auto& known) {
      const auto brought = [&](const Staged& script) { return script.spool == known.second->spool; };
      return known.second->over && std::ranges::none_of(staged_, brought);
    });
    const std::vector<Written> settling = std::exchange(unsettled_, {});
    lock.unlock();

    run_guarded([&] {
      std::map<Path, std::pair<std::vector<Staged*>, std::vector<const Written*>>> folders;
      for (Staged& script : batch) folders[script.folder].first.push_back(&script);
      for (const Written& script : settling) folders[script.folder].second.push_back(&script);
      const auto turn = lock_library();
      for (const auto& [folder, work] : folders) write_folder(folder, work.first, work.second);
    });

    lock.lock();
    writing_ = false;
    last_write_ = Clock::now();
    std::vector<std::shared_ptr<Job>> touched;
    for (const Written& script : settling) {
      for (const std::shared_ptr<Job>& job : script.jobs) {
        --job->waiting;
        touched.push_back(job);
      }
    }
    for (Staged& script : batch) {
      std::vector<std::shared_ptr<Job>> jobs;
      for (Asker& asker : script.askers) {
        asker.job->outcomes[asker.entry] = script.outcome;
        if (!script.named) --asker.job->waiting;
        jobs.push_back(asker.job);
        touched.push_back(std::move(asker.job));
      }
      if (script.named) {
        unsettled_.push_back({.jobs = std::move(jobs),
                              .folder = script.folder,
                              .name = script.path.filename(),
                              .version = std::move(script.version),
                              .in_place = script.in_place});
      }
    }
    finish_all_over(lock, touched);
    changed_.notify_all();
  }

  void finish_all_over(std::unique_lock<std::mutex>& lock, std::vector<std::shared_ptr<Job>>& touched) {
    std::ranges::sort(touched);
    const auto [end, _] = std::ranges::unique(touched);
    touched.erase(end, touched.end());
    for (const std::shared_ptr<Job>& job : touched) finish_if_over(lock, job);
  }

  /// Tells the installation's caller, without `mutex_`, once nothing of it is left to do.
  void finish_if_over(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job) {
    changed_.notify_all();
    if (!job->over() || !job->done) return;
    Done done = std::exchange(job->done, nullptr);
    lock.unlock();
    run_guarded([&] { done(job->entries, job->outcomes); });
    lock.lock();
  }

  /// The downloads of one site that run and wait.
  struct Site {
    std::size_t running = 0;
    std::deque<Client> turns;  ///< Clients with downloads queued here.
    std::map<Client, std::deque<std::shared_ptr<Fetch>>> queued;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Client> turns_;                                  ///< Clients with entries yet to be looked at.
  std::map<Client, std::deque<std::shared_ptr<Job>>> lanes_;  ///< Their installations, in turn.
  std::map<std::string, std::shared_ptr<Fetch>> fetches_;     ///< Queued or running, by key.
  std::map<std::string, Site> sites_;
  std::size_t running_ = 0;
  std::vector<Staged> staged_;
  std::vector<Written> unsettled_;
  bool library_thread_ = false;
  bool writing_ = false;
  bool stopping_ = false;
  Clock::time_point last_write_{};
};

/// Never destroyed, since its thread never ends.
Downloads& downloads() {
  static auto* const downloads = new Downloads;
  return *downloads;
}

void run(const Path& folder, const Catalogue& entries, const ProxySettings& proxy, Wanted wanted,
         bool overwrite_modified, Client client, Done done) {
  // An address is asked for once.
  Catalogue distinct;
  std::set<std::string_view> urls;
  for (const OnlineScript& entry : entries)
    if (urls.insert(entry.url).second) distinct.push_back(entry);
  auto job = std::make_shared<Job>(Job{.folder = folder,
                                       .entries = std::move(distinct),
                                       .proxy = proxy,
                                       .wanted = std::move(wanted),
                                       .overwrite_modified = overwrite_modified,
                                       .client = client,
                                       .done = std::move(done)});
  downloads().queue(std::move(job));
}

/// The file name that a report gives an entry. One that was refused for its controls is shown with them escaped, as
/// the reason shows it.
std::string shown_name(const OnlineScript& entry) {
  return escape_controls(trim(file_name_in_url(without_credentials(entry.url))));
}

InstallReport report_of(const Catalogue& entries, const std::vector<Outcome>& outcomes) {
  InstallReport report;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const std::string name(trim(file_name_in_url(without_credentials(entries[index].url))));
    const Outcome& outcome = outcomes[index];
    if (outcome.kind == Outcome::installed) {
      report.installed.push_back(name);
    } else if (outcome.kind == Outcome::left_alone) {
      report.skipped_modified.push_back(name);
    } else {
      report.failed.push_back(fmt::format("{}: {}", shown_name(entries[index]), outcome.error));
    }
  }
  return report;
}

SyncCounts counts_of(const Catalogue& entries, const std::vector<Outcome>& outcomes) {
  SyncCounts counts;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const Outcome& outcome = outcomes[index];
    switch (outcome.kind) {
      case Outcome::installed:
        ++(outcome.replaced ? counts.updated : counts.downloaded);
        break;
      case Outcome::left_alone:
        ++counts.skipped;
        break;
      case Outcome::up_to_date:
        break;
      case Outcome::pending:
      case Outcome::failed:
        ++counts.failed;
        counts.failures.push_back({.file_name = shown_name(entries[index]), .reason = outcome.error});
        break;
    }
  }
  return counts;
}

bool always(const OnlineScript&, const LocalCopy&) { return true; }

/// Whose turn the synchronisations take.
constexpr char SYNCHRONISATION = 0;

}  // namespace

Result<void> start_downloads() { return downloads().start(); }

void stop_downloads() { downloads().stop(); }

Result<std::string> fetch_script_text(const std::string& url, const ProxySettings& proxy) {
  std::string text = TRY(library_agent(proxy).get(url));
  if (trim(text).empty()) return fail("empty script");
  return text;
}

void start_install(const Path& folder, const Catalogue& entries, bool overwrite_modified, const ProxySettings& proxy,
                   Client client, std::move_only_function<void(InstallReport)> done) {
  run(folder, entries, proxy, always, overwrite_modified, client,
      [done = std::move(done)](const Catalogue& done_entries, const std::vector<Outcome>& outcomes) mutable {
        done(report_of(done_entries, outcomes));
      });
}

void start_import(const Path& folder, const std::string& url, const ProxySettings& proxy, Client client,
                  std::move_only_function<void(Result<std::string>)> done) {
  start_install(folder, {{.url = url}}, true, proxy, client, [done = std::move(done)](InstallReport report) mutable {
    if (!report.installed.empty()) return done(report.installed.front());
    done(std::unexpected(report.failed.empty() ? "nothing installed" : report.failed.front()));
  });
}

SyncCounts sync_library(const Path& folder, const Catalogue& catalogue, const ProxySettings& proxy) {
  const auto missing_or_newer = [](const OnlineScript& entry, const LocalCopy& local) {
    return !local.exists || is_newer_version(entry.version, local.version);
  };
  std::promise<SyncCounts> counts;
  std::future<SyncCounts> ready = counts.get_future();
  run(folder, catalogue, proxy, missing_or_newer, false, &SYNCHRONISATION,
      [&counts](const Catalogue& done, const std::vector<Outcome>& outcomes) {
        counts.set_value(counts_of(done, outcomes));
      });
  return ready.get();
}

}  // namespace korvane
