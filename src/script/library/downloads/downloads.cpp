#include "script/library/downloads/downloads.h"

#include <cerrno>
#include <cstring>
#include <set>

#include "core/invariants.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/scope_exit.h"
#include "core/text.h"
#include "core/thread.h"
#include "script/library/downloads/guards.h"
#include "script/library/operations.h"
#include "script/library/script_path.h"

namespace korvane::downloads {
namespace {

/// Often enough that a sync that is stopped loses little, seldom enough that a big one does not rewrite a big ledger
/// after every script.
constexpr auto LEDGER_SAVE_PERIOD = 1s;
/// How long the end of the process waits for a batch that is being put in place.
constexpr auto STOP_PATIENCE = 1s;
/// How long an answer that panicked waits for its next try, so that a shortage that lasts does not spin.
constexpr auto ANSWER_AGAIN = 10ms;

}  // namespace

Downloads::Downloads() {
  room().on_changes(
      [this] {
        const MutexLock lock(mutex_);
        changed_.notify_all();
      },
      resume_downloads);
}

Result<void> Downloads::start() {
  const MutexLock lock(mutex_);
  return start_threads();
}

Result<void> Downloads::queue(std::shared_ptr<Job> job) {
  if (job->entries.empty()) {
    job->done(job->entries, job->outcomes);
    return {};
  }
  MutexLock lock(mutex_);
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
  if (unanswered_.contains(job)) return {};
  // So that an answer that panics is kept for a later try without taking memory.
  owed_.reserve(unanswered_.size() + 1);
  // What a job is entered in is taken in turn, and a panic undoes what it had taken: a client is in the rota only with
  // a lane that holds a job.
  unanswered_.insert(job);
  const ScopeFail unanswerable([&] {
    mutex_.assume_held();
    unanswered_.erase(job);
  });
  std::deque<std::shared_ptr<Job>>& lane = lanes_[job->client];
  const bool first_in_lane = lane.empty();
  lane.push_back(job);
  const ScopeFail unlaned([&] {
    mutex_.assume_held();
    lane.pop_back();
  });
  if (first_in_lane) rota_.push_back(job->client);
  const ScopeFail unturned([&] {
    mutex_.assume_held();
    if (first_in_lane) rota_.pop_back();
  });
  if (job->bounded) {
    held_[job->client] += job->entries.size();
    held_in_all_ += job->entries.size();
  }
  // What comes to a library at rest is written in a batch of as much as a second gathers, not its first script alone.
  if (rota_.size() == 1 && first_in_lane && fetches_.empty() && staged_.empty() && unsettled_.empty() &&
      writer_ == Writer::idle) {
    last_write_ = Clock::now();
  }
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
  MutexLock lock(mutex_);
  if (writer_ == Writer::writing) writer_ = Writer::stopping;
  changed_.wait_for(lock, STOP_PATIENCE, [&]() KORVANE_REQUIRES(mutex_) { return writer_ != Writer::stopping; });
  // Otherwise the next start settles what that batch leaves.
  if (writer_ == Writer::stopping) return;
  writer_ = Writer::stopped;
  const std::vector<Unsettled> settling = std::exchange(unsettled_, {});
  lock.unlock();
  if (settling.empty()) return;
  const MutexLock held(changing_library);
  settle_alone(settling);
}

Result<void> Downloads::start_threads() {
  if (!library_thread_) {
    const Result<void> started = try_spawn_lasting_thread("library-writes", lasting_loop([this] { return tend(); }));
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
  MutexLock lock(mutex_);
  Turn turn(*this, lock);
  // Also after a turn that panicked, once its guards have failed what it held.
  const ScopeExit checked([&] {
    if constexpr (CHECKS_INVARIANTS) {
      turn.hold();
      mutex_.assume_held();  // The turn's, which the analysis does not see as this one's.
      check_invariants();
    }
  });
  // Entries are looked at before what came is written, so that those asked for meanwhile share its downloads, unless
  // the write is urgent.
  const bool looking = !rota_.empty() && (writer_ == Writer::idle);
  if (std::exchange(starts_due_, false)) {
    start_downloads(turn);
  } else if (write_due() && (!looking || write_is_urgent())) {
    write_batch(turn);
  } else if (looking) {
    look_at_next(turn);
  } else if (!owed_.empty()) {
    changed_.wait_for(lock, ANSWER_AGAIN);
    const std::shared_ptr<Job> job = std::move(owed_.back());
    owed_.pop_back();
    finish_if_over(turn, job);
  } else if (writer_ != Writer::idle || (staged_.empty() && unsettled_.empty())) {
    changed_.wait(lock);
  } else {
    changed_.wait_until(lock, last_write_ + LEDGER_SAVE_PERIOD);
  }
  return true;
}

void Downloads::check_invariants() const {
  // Where each entry that a job has handed on is held, by the step that it is at.
  std::map<std::pair<const Job*, std::size_t>, Step> held;
  std::set<const Job*> laned;
  const auto hold = [&](const Asker& asker, Step step, std::string_view where) {
    if (!held.emplace(std::pair(asker.job.get(), asker.entry), step).second) {
      broken_invariant(fmt::format("an entry is held twice, the second time {}", where));
    }
  };
  for (const auto& [key, fetch] : fetches_.known()) {
    if (fetch == nullptr || fetch->key != key) broken_invariant("a fetch is known under another key, or none");
    if (fetch->state == Fetch::State::ended) broken_invariant("a fetch that ended is still known");
    if (fetch->state == Fetch::State::arrived && fetch->spool == nullptr)
      broken_invariant("a fetch arrived in no spool");
    for (const Asker& asker : fetch->askers) hold(asker, Step::fetching, "by a fetch");
  }
  for (const Staged& script : staged_)
    for (const Asker& asker : script.askers) hold(asker, Step::staged, "staged");
  for (const Unsettled& script : unsettled_)
    for (const Asker& asker : script.askers) hold(asker, Step::settling, "unsettled");
  for (const auto& [client, lane] : lanes_)
    for (const std::shared_ptr<Job>& job : lane) laned.insert(job.get());
  for (const std::shared_ptr<Job>& job : unanswered_) {
    std::array<std::size_t, STEPS> counted{};
    for (std::size_t entry = 0; entry < job->entries.size(); ++entry) {
      const Step step = job->steps[entry];
      ++counted[static_cast<std::size_t>(step)];
      const auto found = held.find({job.get(), entry});
      const bool handed_on = step == Step::fetching || step == Step::staged || step == Step::settling;
      if (handed_on && (found == held.end() || found->second != step)) {
        broken_invariant(fmt::format("entry {} is at step {} and not held there", entry, static_cast<int>(step)));
      }
      if (!handed_on && found != held.end()) {
        broken_invariant(fmt::format("entry {} is held where its step {} is not", entry, static_cast<int>(step)));
      }
      if (step == Step::looking || step == Step::placing) broken_invariant("an entry is at a step between turns");
      // An outcome is set once its work is done: the write, for one that waits for its ledger to settle.
      const bool done = step == Step::over || step == Step::settling;
      if (done != (job->outcomes[entry].kind != Outcome::pending)) {
        broken_invariant(fmt::format("entry {} at step {} has an outcome or lacks one", entry, static_cast<int>(step)));
      }
      if ((step == Step::unseen) != (entry >= job->next)) broken_invariant("the unseen entries are not the last");
      if (step == Step::unseen && !laned.contains(job.get()))
        broken_invariant("a job with unseen entries is in no lane");
    }
    if (counted != job->at) broken_invariant("a job's counts of its steps do not add up");
  }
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

/// Looks at the next entry, which its guard fails where the look panics.
void Downloads::look_at_next(Turn& turn) {
  Looking looking(turn);
  turn.lock.unlock();
  std::optional<Path> wanted;
  if (Result<std::optional<Path>> looked = look_at(*looking.job, looking.entry, looking.outcome); looked) {
    wanted = *std::move(looked);
  } else {
    looking.outcome = {.kind = Outcome::failed, .error = std::move(looked).error()};
  }
  turn.lock.lock();
  if (wanted) ask(turn, {.job = looking.job, .entry = looking.entry, .path = *std::move(wanted)});
}

std::pair<std::shared_ptr<Job>, std::size_t> Downloads::take_next() {
  const Client client = rota_.front();
  const auto lane = lanes_.find(client);
  std::deque<std::shared_ptr<Job>>& jobs = lane->second;
  std::shared_ptr<Job> job = jobs.front();
  const std::size_t entry = job->next;
  // The installation and its client go behind the others before the entry is taken, each added before it is removed,
  // so that a panic as a queue grows leaves the entry unseen and every installation in its lane.
  if (entry + 1 < job->entries.size()) jobs.push_back(job);
  jobs.pop_front();
  if (jobs.empty()) {
    lanes_.erase(lane);
    rota_.pop_front();
  } else {
    rota_.push_back(client);
    rota_.pop_front();
  }
  ++job->next;
  job->move(entry, Step::looking);
  return {std::move(job), entry};
}

/// Looks at what the library holds under the entry's name: the path to download it to, if it is wanted, or else none
/// and its outcome.
Result<std::optional<Path>> Downloads::look_at(const Job& job, std::size_t index, Outcome& outcome) {
  const OnlineScript& entry = job.entries[index];
  Path path = TRY(library_script_path(job.folder, file_name_in_url(without_credentials(entry.url))));
  const MutexLock held(changing_library);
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
/// The entry stays `looking` until it is with its fetch or staged, so that a panic before fails it.
void Downloads::ask(Turn& turn, Asker asker) {
  const auto [fetch, fresh] = fetches_.join(asker);
  if (fetch->state == Fetch::State::arrived) {
    stage(*fetch, std::move(asker));
    return changed_.notify_all();
  }
  {
    // A new fetch that is not queued would hold every later asker of its address for good.
    Handing queueing(turn, fresh ? fetch : nullptr);
    fetch->askers.reserve(fetch->askers.size() + 1);
    if (fresh) slots_.queue(fetch);
    queueing.let_go();
  }
  Job& job = *asker.job;
  const std::size_t entry = asker.entry;
  fetch->askers.push_back(std::move(asker));
  job.move(entry, Step::fetching);
  if (fresh) start_downloads(turn);
}

/// Starts what has a slot, and a file while fewer than `MOST_SPOOL_FILES` are held. Where one panics as it starts,
/// it fails alone, and the others start at the library's next turn.
void Downloads::start_downloads(Turn& turn) {
  const auto may_start = [](const Fetch& fetch) { return fetch.spool || room().has_a_file(); };
  while (std::shared_ptr<Fetch> next = slots_.next(may_start)) {
    Handing starting(turn, std::move(next));
    Fetch& fetch = *starting.fetch;
    fetch.state = Fetch::State::running;
    Result<bool> started = begin(starting.fetch);
    if (started && *started) {
      starting.let_go();
      continue;
    }
    // It waits for a descriptor that another download gives back as it ends; one that none holds would wait for good.
    if (started && room().files() == 0) started = fail("{}", std::strerror(EMFILE));
    if (!started) {
      ended(starting, std::unexpected(std::move(started).error()));
      continue;
    }
    slots_.ended(fetch);
    fetch.state = Fetch::State::queued;
    slots_.queue(starting.fetch, true);
    starting.let_go();
    return;
  }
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
    downloaded(fetch, std::move(outcome), redirects);
  };
  return library_agent(fetch->proxy).start(std::move(download));
}

/// Hands what a request of the fetch brought to the entries that ask for it, or queues the request that a redirect
/// asks for, which takes a turn at the site that it leads to with what is left of the first request's time, which does
/// not run while it waits for that turn. A panic fails the entries that it leaves waiting.
void Downloads::downloaded(const std::shared_ptr<Fetch>& fetch, Result<Downloaded> outcome, int redirects) {
  MutexLock lock(mutex_);
  Turn turn(*this, lock);
  {
    Handing handing(turn, fetch);
    if (outcome && !outcome->redirect.empty()) {
      Download next{.url = outcome->redirect, .redirects = redirects + 1, .time_left = outcome->time_left};
      std::string site = site_of(next.url);
      slots_.ended(*fetch);
      fetch->site = std::move(site);
      fetch->redirect = std::move(next);
      fetch->state = Fetch::State::queued;
      slots_.queue(fetch, true);
      handing.let_go();
    } else {
      ended(handing, outcome ? Result<void>() : std::unexpected(outcome.error()));
    }
  }
  start_downloads(turn);
}

/// What a panic leaves of a fetch that was being handed on: it is forgotten, its slot is freed, and the entries that
/// still ask for it fail, which takes no memory.
void Downloads::abandon(Turn& turn, Fetch& fetch) {
  if (fetch.state == Fetch::State::running) slots_.ended(fetch);
  fetch.state = Fetch::State::ended;
  fetches_.forget(fetch);
  const std::vector<Asker> askers = std::exchange(fetch.askers, {});
  for (const Asker& asker : askers) asker.job->abandon(asker.entry, DOWNLOAD_PANICKED);
  for (const Asker& asker : askers) finish_if_over(turn, asker.job);
}

/// Gives the download's outcome to every entry that asked for it. One that came whole stays known until it is put in
/// place, so that the entries that ask for it until then share it too.
void Downloads::ended(Handing& handing, Result<void> outcome) {
  Fetch& fetch = *handing.fetch;
  slots_.ended(fetch);
  fetch.state = Fetch::State::ended;
  if (outcome && fetch.spool->blank()) outcome = fail("empty script");
  if (outcome) outcome = fetch.spool->arrived();
  if (outcome) {
    fetch.state = Fetch::State::arrived;
  } else {
    fetches_.forget(fetch);
  }
  // Each is counted once it is handed on, so that a panic leaves the others asking, for the guard.
  for (; handing.handed < fetch.askers.size(); ++handing.handed) {
    Asker& asker = fetch.askers[handing.handed];
    handing.turn().touched.push_back(asker.job);
    if (outcome) {
      stage(fetch, std::move(asker));
    } else {
      asker.job->finish(asker.entry, {.kind = Outcome::failed, .error = outcome.error()});
    }
  }
  fetch.askers.clear();
  handing.let_go();
  // Its room is free at once.
  if (!outcome) fetch.spool.reset();
  changed_.notify_all();
}

/// Stages what a download brought for an entry that asked for it.
/// The entry moves only once it is staged: a panic before leaves the asker as it was.
void Downloads::stage(const Fetch& fetch, Asker&& asker) {
  Job& job = *asker.job;
  const std::size_t index = asker.entry;
  const OnlineScript& entry = job.entries[index];
  InstalledVersion version{.url = without_credentials(entry.url),
                           .version = entry.version.empty() ? fetch.spool->version() : entry.version,
                           .sha1 = fetch.spool->sha1()};
  const auto same = [&](const Staged& script) {
    return script.spool == fetch.spool && script.path == asker.path &&
           script.overwrite_modified == job.overwrite_modified && script.version == version;
  };
  if (const auto found = std::ranges::find_if(staged_, same); found != staged_.end()) {
    found->askers.push_back(std::move(asker));
  } else {
    // Room for one more before the asker moves, which doubles as vectors grow: a copy of every script staged at each
    // script would cost the thread a time that grows with the square of a big installation.
    if (staged_.size() == staged_.capacity()) staged_.reserve(std::max<std::size_t>(16, 2 * staged_.capacity()));
    Staged script{.askers = {},
                  .folder = job.folder,
                  .overwrite_modified = job.overwrite_modified,
                  .path = asker.path,
                  .spool = fetch.spool,
                  .version = std::move(version)};
    script.askers.push_back(std::move(asker));
    staged_.push_back(std::move(script));
  }
  job.move(index, Step::staged);
}

void Downloads::write_batch(Turn& turn) {
  Writing writing(turn);
  std::vector<Staged>& batch = writing.batch;
  std::vector<Unsettled>& settling = writing.settling;
  // A later version of a name waits for the next batch. The scripts move once there is room for all, so that a panic
  // leaves each of them staged.
  std::vector<bool> first(staged_.size());
  std::set<Path> names;
  for (std::size_t script = 0; script < staged_.size(); ++script)
    first[script] = names.insert(staged_[script].path).second;
  const auto firsts = static_cast<std::size_t>(std::ranges::count(first, true));
  std::vector<Staged> later;
  later.reserve(staged_.size() - firsts);
  batch.reserve(firsts);
  for (std::size_t script = 0; script < staged_.size(); ++script)
    (first[script] ? batch : later).push_back(std::move(staged_[script]));
  staged_ = std::move(later);
  for (Staged& script : batch)
    for (Asker& asker : script.askers) asker.job->move(asker.entry, Step::placing);
  // Once in place, what a download brought is what the library holds, which the entries that come later look at.
  fetches_.forget_placed([&](const Spool& spool) KORVANE_REQUIRES(mutex_) {
    return std::ranges::any_of(staged_, [&](const Staged& script) { return script.spool.get() == &spool; });
  });
  settling = std::exchange(unsettled_, {});
  turn.lock.unlock();

  // A write that panics is ended below as any other: what it named in the ledger is kept for the next ledger write to
  // settle, which takes memory that the guard's end may not.
  run_guarded([&] { place(batch, settling); });

  turn.lock.lock();
  last_write_ = Clock::now();
  // Each entry moves once what it waits for is done: a panic leaves the others where they were, for the guard.
  for (Unsettled& script : settling) {
    for (Asker& asker : script.askers) {
      turn.touched.push_back(asker.job);
      asker.job->move(asker.entry, Step::over);
    }
  }
  for (Staged& script : batch) {
    const bool named = script.written != Staged::Written::unnamed;
    if (named) {
      unsettled_.push_back({.askers = {},
                            .folder = script.folder,
                            .name = script.path.filename(),
                            .version = script.version,
                            .in_place = script.written == Staged::Written::in_place});
    }
    for (Asker& asker : script.askers) {
      turn.touched.push_back(asker.job);
      Outcome& outcome = asker.job->outcomes[asker.entry];
      if (script.outcome.kind == Outcome::failed) outcome.error = script.outcome.error;
      outcome.kind = script.outcome.kind;
      outcome.replaced = script.outcome.replaced;
      asker.job->move(asker.entry, named ? Step::settling : Step::over);
    }
    if (named) unsettled_.back().askers = std::move(script.askers);
  }
}

void Downloads::finish_all_over(Turn& turn) {
  std::vector<std::shared_ptr<Job>>& touched = turn.touched;
  std::ranges::sort(touched);
  const auto [end, _] = std::ranges::unique(touched);
  touched.erase(end, touched.end());
  for (const std::shared_ptr<Job>& job : std::exchange(touched, {})) finish_if_over(turn, job);
}

/// Tells the installation's caller, without `mutex_`, once nothing of it is left to do.
void Downloads::finish_if_over(Turn& turn, const std::shared_ptr<Job>& job) {
  changed_.notify_all();
  if (!job->over() || !job->done) return;
  Done done = std::exchange(job->done, nullptr);
  // Once over, it holds no place among those that wait, also where its answer is owed.
  if (std::exchange(job->bounded, false)) {
    held_in_all_ -= job->entries.size();
    const auto held = held_.find(job->client);
    held->second -= job->entries.size();
    if (held->second == 0) held_.erase(held);
  }
  turn.lock.unlock();
  const bool answered = run_guarded([&] { done(job->entries, job->outcomes); });
  turn.lock.lock();
  if (answered) {
    unanswered_.erase(job);
    return;
  }
  // The answer is owed, and tried again at a later turn of the library's thread, in the room that its queueing kept.
  job->done = std::move(done);
  owed_.push_back(job);
  changed_.notify_all();
}

Downloads& downloads() {
  static auto* const downloads = new Downloads;
  return *downloads;
}

}  // namespace korvane::downloads
