#include "script/library/downloads/downloads.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "core/log.h"
#include "core/panic.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "core/thread.h"
#include "script/library/operations.h"
#include "script/library/script_path.h"

namespace korvane::downloads {
namespace {

/// Often enough that a sync that is stopped loses little, seldom enough that a big one does not rewrite a big ledger
/// after every script.
constexpr auto LEDGER_SAVE_PERIOD = 1s;
/// How long the end of the process waits for a batch that is being put in place.
constexpr auto STOP_PATIENCE = 1s;

}  // namespace

Downloads::Downloads() {
  room().on_changes(
      [this] {
        const std::lock_guard lock(mutex_);
        changed_.notify_all();
      },
      resume_downloads);
}

Result<void> Downloads::start() {
  const std::lock_guard lock(mutex_);
  return start_threads();
}

Result<void> Downloads::queue(std::shared_ptr<Job> job) {
  if (job->entries.empty()) {
    job->done(job->entries, job->outcomes);
    return {};
  }
  std::unique_lock lock(mutex_);
  TRY(admit(*job));
  if (const Result<void> started = start_threads(); !started) {
    lock.unlock();
    for (std::size_t entry = 0; entry < job->entries.size(); ++entry) {
      job->finish(entry, {.kind = Outcome::failed, .error = "not downloaded: " + started.error()});
    }
    job->next = job->entries.size();
    job->done(job->entries, job->outcomes);
    return {};
  }
  if (job->bounded) {
    held_[job->client] += job->entries.size();
    held_in_all_ += job->entries.size();
  }
  // What comes to a library at rest is written in a batch of as much as a second gathers, not its first script alone.
  if (rota_.empty() && fetches_.empty() && staged_.empty() && unsettled_.empty() && writer_ == Writer::idle) {
    last_write_ = Clock::now();
  }
  std::deque<std::shared_ptr<Job>>& lane = lanes_[job->client];
  if (lane.empty()) rota_.push_back(job->client);
  lane.push_back(std::move(job));
  changed_.notify_all();
  return {};
}

Result<void> Downloads::admit(const Job& job) {
  if (!job.bounded) return {};
  const std::size_t asked = job.entries.size();
  const auto found = held_.find(job.client);
  const std::size_t own = found == held_.end() ? 0 : found->second;
  if (own + asked > MOST_HELD_BY_A_CLIENT) {
    return fail("too many scripts asked for: a client's installations may wait for {} at most, and {} wait already",
                MOST_HELD_BY_A_CLIENT, own);
  }
  if (held_in_all_ + asked > MOST_HELD) {
    return fail(
        "too many scripts asked for: the installations of all clients may wait for {} at most, and {} wait "
        "already",
        MOST_HELD, held_in_all_);
  }
  return {};
}

void Downloads::stop() {
  std::unique_lock lock(mutex_);
  if (writer_ == Writer::writing) writer_ = Writer::stopping;
  changed_.wait_for(lock, STOP_PATIENCE, [&] { return writer_ != Writer::stopping; });
  // Otherwise the next start settles what that batch leaves.
  if (writer_ == Writer::stopping) return;
  writer_ = Writer::stopped;
  const std::vector<Unsettled> settling = std::exchange(unsettled_, {});
  lock.unlock();
  if (settling.empty()) return;
  const auto held = lock_library();
  settle_alone(settling);
}

Result<void> Downloads::start_threads() {
  if (!library_thread_) {
    const Result<void> started = try_spawn_thread("library-writes", lasting_loop([this] { return tend(); }));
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

bool Downloads::tend() {
  std::unique_lock lock(mutex_);
  // Entries are looked at before what came is written, so that those asked for meanwhile share its downloads, unless
  // the write is urgent.
  const bool looking = !rota_.empty() && (writer_ == Writer::idle);
  if (write_due() && (!looking || write_is_urgent())) {
    write_batch(lock);
  } else if (looking) {
    look_at_next(lock);
  } else if (writer_ != Writer::idle || (staged_.empty() && unsettled_.empty())) {
    changed_.wait(lock);
  } else {
    changed_.wait_until(lock, last_write_ + LEDGER_SAVE_PERIOD);
  }
  return true;
}

bool Downloads::write_due() const {
  if (writer_ != Writer::idle || (staged_.empty() && unsettled_.empty())) return false;
  if (write_is_urgent()) return true;
  const auto only_this = [](const Asker& asker) { return asker.job->only_writes_left(); };
  const auto has_only_this = [&](const auto& script) { return std::ranges::any_of(script.askers, only_this); };
  return std::ranges::any_of(staged_, has_only_this) || std::ranges::any_of(unsettled_, has_only_this);
}

bool Downloads::write_is_urgent() const {
  // The room that the spools are short of comes back only once what waits is put in place.
  return Clock::now() - last_write_ >= LEDGER_SAVE_PERIOD || (!staged_.empty() && room().short_of_room());
}

/// Takes the next entry of the client whose turn it is, of its installation whose turn it is, and looks at it.
void Downloads::look_at_next(std::unique_lock<std::mutex>& lock) {
  // Before the entry is taken, so that failing it after a panic takes no memory.
  Outcome outcome{.kind = Outcome::failed, .error = "the check panicked; see the server output"};
  const Client client = rota_.front();
  std::deque<std::shared_ptr<Job>>& lane = lanes_[client];
  const std::shared_ptr<Job> job = lane.front();
  const std::size_t entry = job->next++;
  job->move(entry, Step::looking);
  // A panic leaves the entry failed, and its installation answered once the rest is over.
  const ScopeExit answered([&] {
    if (!lock.owns_lock()) lock.lock();
    if (job->steps[entry] != Step::looking) return;
    job->finish(entry, std::move(outcome));
    finish_if_over(lock, job);
  });
  rota_.pop_front();
  lane.pop_front();
  if (job->has_unseen()) lane.push_back(job);
  if (lane.empty()) {
    lanes_.erase(client);
  } else {
    rota_.push_back(client);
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
  if (wanted) return ask(lock, {.job = job, .entry = entry, .path = std::move(*wanted)});
  job->finish(entry, std::move(outcome));
  finish_if_over(lock, job);
}

/// Looks at what the library holds under the entry's name: the path to download it to, if it is wanted, or else none
/// and its outcome.
Result<std::optional<Path>> Downloads::look_at(const Job& job, std::size_t index, Outcome& outcome) {
  const OnlineScript& entry = job.entries[index];
  Path path = TRY(library_script_path(job.folder, file_name_in_url(without_credentials(entry.url))));
  const auto held = lock_library();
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

/// Joins the fetch of the entry's address, or queues one.
void Downloads::ask(std::unique_lock<std::mutex>& lock, Asker asker) {
  asker.job->move(asker.entry, Step::fetching);
  const auto [fetch, fresh] = fetches_.join(asker);
  if (fetch->state == Fetch::State::arrived) {
    stage(*fetch, std::move(asker));
    return changed_.notify_all();
  }
  fetch->askers.push_back(std::move(asker));
  if (!fresh) return;
  slots_.queue(fetch);
  start_downloads(lock);
}

/// Starts what has a slot, and a file while fewer than `MOST_SPOOL_FILES` are held.
void Downloads::start_downloads(std::unique_lock<std::mutex>& lock) {
  std::vector<std::shared_ptr<Job>> touched;
  const auto may_start = [](const Fetch& fetch) { return fetch.spool || room().has_a_file(); };
  while (const std::shared_ptr<Fetch> fetch = slots_.next(may_start)) {
    fetch->state = Fetch::State::running;
    Result<bool> started = fail("the download panicked; see the server output");
    run_guarded([&] { started = begin(fetch); });
    // It waits for a descriptor that another download gives back as it ends; one that none holds would wait for good.
    if (started && !*started && room().files() == 0) started = fail("{}", std::strerror(EMFILE));
    if (started && !*started) {
      slots_.ended(*fetch);
      fetch->state = Fetch::State::queued;
      slots_.queue(fetch, true);
      break;
    }
    if (!started) ended(fetch, std::unexpected(started.error()), touched);
  }
  finish_all_over(lock, touched);
}

Result<bool> Downloads::begin(const std::shared_ptr<Fetch>& fetch) {
  if (!fetch->spool) fetch->spool = TRY(Spool::open());
  if (!fetch->spool) return false;
  std::optional<Download> next = std::exchange(fetch->redirect, std::nullopt);
  if (!next) next = Download{.url = fetch->url};
  TRY(request(fetch, *std::move(next)));
  return true;
}

/// Sends the request for the address that the fetch has come to, which takes whatever it brings.
Result<void> Downloads::request(const std::shared_ptr<Fetch>& fetch, Download download) {
  download.take = [spool = fetch->spool](std::string_view piece) { return spool->take(piece); };
  download.expects = [spool = fetch->spool](std::uint64_t most) { spool->expects(most); };
  download.done = [this, fetch, redirects = download.redirects](Result<Downloaded> outcome) {
    if (outcome && !outcome->redirect.empty()) {
      return redirected(fetch, {.url = outcome->redirect, .redirects = redirects + 1, .time_left = outcome->time_left});
    }
    downloaded(fetch, outcome ? Result<void>() : std::unexpected(outcome.error()));
  };
  return library_agent(fetch->proxy).start(std::move(download));
}

/// A redirect's request takes a turn at the site that it leads to, with what is left of the first request's time, which
/// does not run while it waits for that turn.
void Downloads::redirected(const std::shared_ptr<Fetch>& fetch, Download next) {
  std::unique_lock lock(mutex_);
  slots_.ended(*fetch);
  fetch->site = site_of(next.url);
  fetch->redirect = std::move(next);
  fetch->state = Fetch::State::queued;
  slots_.queue(fetch, true);
  start_downloads(lock);
}

void Downloads::downloaded(const std::shared_ptr<Fetch>& fetch, Result<void> outcome) {
  std::unique_lock lock(mutex_);
  std::vector<std::shared_ptr<Job>> touched;
  ended(fetch, std::move(outcome), touched);
  start_downloads(lock);
  finish_all_over(lock, touched);
}

/// Gives the download's outcome to every entry that asked for it. One that came whole stays known until it is put in
/// place, so that the entries that ask for it until then share it too. The caller holds `mutex_`.
void Downloads::ended(const std::shared_ptr<Fetch>& fetch, Result<void> outcome,
                      std::vector<std::shared_ptr<Job>>& touched) {
  slots_.ended(*fetch);
  if (outcome && fetch->spool->blank()) outcome = fail("empty script");
  if (outcome) {
    fetch->state = Fetch::State::arrived;
    fetch->spool->arrived();
  } else {
    fetches_.forget(*fetch);
  }
  for (Asker& asker : std::exchange(fetch->askers, {})) {
    touched.push_back(asker.job);
    if (outcome) {
      stage(*fetch, std::move(asker));
    } else {
      asker.job->finish(asker.entry, {.kind = Outcome::failed, .error = outcome.error()});
    }
  }
  // Its room is free at once.
  if (!outcome) fetch->spool.reset();
  changed_.notify_all();
}

/// Stages what a download brought for an entry that asked for it. The caller holds `mutex_`.
void Downloads::stage(const Fetch& fetch, Asker asker) {
  Job& job = *asker.job;
  job.move(asker.entry, Step::staged);
  const OnlineScript& entry = job.entries[asker.entry];
  InstalledVersion version{.url = without_credentials(entry.url),
                           .version = entry.version.empty() ? fetch.spool->version() : entry.version,
                           .sha1 = fetch.spool->sha1()};
  const auto same = [&](const Staged& script) {
    return script.spool == fetch.spool && script.path == asker.path &&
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
                     .spool = fetch.spool,
                     .version = std::move(version)});
  staged_.back().askers.push_back(std::move(asker));
}

void Downloads::write_batch(std::unique_lock<std::mutex>& lock) {
  writer_ = Writer::writing;
  last_write_ = Clock::now();
  std::vector<Staged> batch;
  std::vector<Unsettled> settling;
  std::vector<std::shared_ptr<Job>> touched;
  // Whatever a panic leaves of the batch fails, and the writes go on.
  const ScopeExit answered([&] {
    if (!lock.owns_lock()) lock.lock();
    if (writer_ != Writer::idle) writer_ = writer_ == Writer::stopping ? Writer::stopped : Writer::idle;
    for (Staged& script : batch) {
      for (Asker& asker : script.askers) {
        const Step step = asker.job->steps[asker.entry];
        if (step != Step::staged && step != Step::placing) continue;
        asker.job->finish(asker.entry, {.kind = Outcome::failed, .error = "the write panicked; see the server output"});
        touched.push_back(asker.job);
      }
    }
    for (Unsettled& script : settling) {
      for (Asker& asker : script.askers) {
        if (asker.job->steps[asker.entry] != Step::settling) continue;
        asker.job->move(asker.entry, Step::over);
        touched.push_back(asker.job);
      }
    }
    // Their spools are closed, and the downloads that waited for a file may start.
    batch.clear();
    start_downloads(lock);
    finish_all_over(lock, touched);
    changed_.notify_all();
  });

  // A later version of a name waits for the next batch.
  std::vector<Staged> later;
  std::set<Path> names;
  for (Staged& script : staged_) (names.insert(script.path).second ? batch : later).push_back(std::move(script));
  staged_ = std::move(later);
  for (Staged& script : batch)
    for (Asker& asker : script.askers) asker.job->move(asker.entry, Step::placing);
  // Once in place, what a download brought is what the library holds, which the entries that come later look at.
  fetches_.forget_placed([&](const Spool& spool) {
    return std::ranges::any_of(staged_, [&](const Staged& script) { return script.spool.get() == &spool; });
  });
  settling = std::exchange(unsettled_, {});
  lock.unlock();

  run_guarded([&] { place(batch, settling); });

  lock.lock();
  writer_ = writer_ == Writer::stopping ? Writer::stopped : Writer::idle;
  last_write_ = Clock::now();
  for (Unsettled& script : settling) {
    for (Asker& asker : script.askers) {
      asker.job->move(asker.entry, Step::over);
      touched.push_back(asker.job);
    }
  }
  for (Staged& script : batch) {
    for (Asker& asker : script.askers) {
      asker.job->outcomes[asker.entry] = script.outcome;
      asker.job->move(asker.entry, script.written == Staged::Written::unnamed ? Step::over : Step::settling);
      touched.push_back(asker.job);
    }
    if (script.written != Staged::Written::unnamed) {
      unsettled_.push_back({.askers = std::move(script.askers),
                            .folder = script.folder,
                            .name = script.path.filename(),
                            .version = std::move(script.version),
                            .in_place = script.written == Staged::Written::in_place});
    }
  }
}

void Downloads::finish_all_over(std::unique_lock<std::mutex>& lock, std::vector<std::shared_ptr<Job>>& touched) {
  std::ranges::sort(touched);
  const auto [end, _] = std::ranges::unique(touched);
  touched.erase(end, touched.end());
  for (const std::shared_ptr<Job>& job : std::exchange(touched, {})) finish_if_over(lock, job);
}

/// Tells the installation's caller, without `mutex_`, once nothing of it is left to do.
void Downloads::finish_if_over(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Job>& job) {
  changed_.notify_all();
  if (!job->over() || !job->done) return;
  Done done = std::exchange(job->done, nullptr);
  if (job->bounded) {
    held_in_all_ -= job->entries.size();
    const auto held = held_.find(job->client);
    held->second -= job->entries.size();
    if (held->second == 0) held_.erase(held);
  }
  lock.unlock();
  run_guarded([&] { done(job->entries, job->outcomes); });
  lock.lock();
}

Downloads& downloads() {
  static auto* const downloads = new Downloads;
  return *downloads;
}

}  // namespace korvane::downloads
