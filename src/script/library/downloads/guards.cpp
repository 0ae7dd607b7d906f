/*
 * Ends a turn's work whether it returned or panicked: a guard takes the mutex again, ends the
 * entries still in its hands and leaves alone those that have moved on. The guards refer to their
 * `Turn`, so they must end before it.
 */
#include "script/library/downloads/guards.h"

#include <tuple>

namespace korvane::downloads {

Downloads::Turn::~Turn() {
  hold();
  // Compared with the count at the turn's start, not with zero, so that a turn begun during
  // another unwinding does not pass for a panicked one.
  if (std::uncaught_exceptions() > panics_) {
    downloads.starts_due_ = true;
    downloads.changed_.notify_all();
  }
  downloads.finish_all_over(*this);
}

Downloads::Looking::Looking(Turn& turn)
    : outcome{.kind = Outcome::failed, .error = "the check panicked; see the server output"}, turn_(turn) {
  turn.hold();
  std::tie(job, entry) = turn.downloads.take_next();
}

Downloads::Looking::~Looking() {
  turn_.hold();
  // Past `looking`, the entry has been handed on, and ending it here would end it twice.
  if (job->steps[entry] != Step::looking) return;
  job->finish(entry, std::move(outcome));
  turn_.downloads.finish_if_over(turn_, job);
}

Downloads::Handing::~Handing() {
  if (!held_) return;
  turn_.hold();
  std::vector<Asker>& askers = fetch->askers;
  // With three askers and `handed` at 2, the first two leave and only the third is failed.
  askers.erase(askers.begin(), askers.begin() + static_cast<std::ptrdiff_t>(handed));
  turn_.downloads.abandon(turn_, *fetch);
}

Downloads::Writing::Writing(Turn& turn) : turn_(turn) {
  turn.hold();
  turn.downloads.writer_ = Writer::writing;
  turn.downloads.last_write_ = Clock::now();
}

Downloads::Writing::~Writing() {
  turn_.hold();
  Downloads& downloads = turn_.downloads;
  if (downloads.writer_ == Writer::writing) downloads.writer_ = Writer::idle;
  // A stop that came during the write ends in `stopped`, not `idle`, so that no further batch
  // begins.
  if (downloads.writer_ == Writer::stopping) downloads.writer_ = Writer::stopped;
  // What was written keeps its outcome, which the ledger settles at the next start.
  const auto end = [](const Asker& asker, const Outcome& written) {
    Job& job = *asker.job;
    const Step step = job.steps[asker.entry];
    if (step == Step::placing && written.kind != Outcome::failed) {
      // The error text is not copied along, since that could take memory.
      job.outcomes[asker.entry].kind = written.kind;
      job.outcomes[asker.entry].replaced = written.replaced;
      job.move(asker.entry, Step::over);
    } else if (step == Step::staged || step == Step::placing) {
      job.abandon(asker.entry, "the write panicked; see the server output");
    } else if (step == Step::settling) {
      job.move(asker.entry, Step::over);
    }
  };
  for (const Staged& script : batch)
    for (const Asker& asker : script.askers) end(asker, script.outcome);
  for (const Unsettled& script : settling) {
    for (const Asker& asker : script.askers)
      if (asker.job->steps[asker.entry] == Step::settling) asker.job->move(asker.entry, Step::over);
  }
  // Jobs are checked only once both lists have been moved on: one job may have entries in each,
  // and `Job::over` counts them all.
  for (const Staged& script : batch)
    for (const Asker& asker : script.askers) downloads.finish_if_over(turn_, asker.job);
  for (const Unsettled& script : settling)
    for (const Asker& asker : script.askers) downloads.finish_if_over(turn_, asker.job);
  // Once the batch's spools are closed.
  downloads.starts_due_ = true;
  downloads.changed_.notify_all();
}

}  // namespace korvane::downloads
