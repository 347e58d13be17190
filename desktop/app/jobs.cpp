/*
 * Each job is one map entry holding the Job, its context and its cancel function, found by id
 * under mu_. New inserts it as running, Progress updates it while it runs, and the first Finish
 * moves it to an end state, after which both leave it alone. Cancel only signals the context; the
 * state changes when the work calls Finish. Callers get copies of a Job, so they see later changes
 * only by asking List or Get again.
 */
#include "desktop/app/jobs.h"

#include <algorithm>

#include "core/base/text.h"

namespace vornak::desktop {

const char* JobStateWord(JobState s) {
  switch (s) {
    case JobState::kRunning:
      return "running";
    case JobState::kDone:
      return "done";
    case JobState::kFailed:
      return "failed";
    case JobState::kCancelled:
      return "cancelled";
  }
  return "running";
}

json Job::ToJSON() const {
  json j{{"id", ID},
         {"kind", Kind},
         {"title", Title},
         {"state", JobStateWord(State)},
         {"progress", JsonNumber(Progress)},
         {"message", Message},
         {"started", Started.RFC3339()},
         {"finished", Finished.RFC3339()}};
  // The keys result and output are left out when unset, while finished is written even for a job
  // still running.
  if (Result) j["result"] = *Result;
  if (!Output.empty()) j["output"] = Output;
  return j;
}

Jobs::Jobs(Context lifetime, std::function<void()> push, JobClock clock)
    : lifetime_(std::move(lifetime)), push_(std::move(push)), clock_(std::move(clock)) {
  if (!clock_.wall) clock_.wall = [] { return Time::Now(); };
  if (!clock_.now) clock_.now = [] { return std::chrono::steady_clock::now(); };
}

std::pair<Job, Context> Jobs::New(const std::string& kind, const std::string& title) {
  auto [ctx, cancel] = WithCancel(lifetime_);
  Job job;
  job.Kind = kind;
  job.Title = title;
  {
    std::lock_guard lock(mu_);
    // Two jobs made within the clock's resolution would share an id and one would replace the
    // other while still running: each id takes a later nanosecond than the one before.
    int64_t ns = clock_.wall().point().time_since_epoch().count();
    // This also covers a wall clock set back: with lastNanos_ at 1000 and a reading of 990, the
    // job gets 1001. Started takes the same number, so start order and id order agree within a
    // kind.
    ns = std::max(ns, lastNanos_ + 1);
    lastNanos_ = ns;
    job.Started = Time(Time::Point(std::chrono::nanoseconds(ns)));
    job.ID = kind + "-" + std::to_string(ns);
    jobs_.insert_or_assign(job.ID, Entry{job, ctx, cancel, std::nullopt});
    prune();
  }
  if (push_) push_();
  return {job, ctx};
}

// Drops the earliest started finished jobs until kKept remain. Running jobs are never dropped, so
// the table can stay larger: with 32 entries of which 31 run, the one finished job goes and 31
// stay.
void Jobs::prune() {
  if (jobs_.size() <= kKept) return;
  // Pointers into the map are fine here because std::map::erase leaves the other entries in place.
  std::vector<const Entry*> done;
  for (const auto& [id, e] : jobs_)
    if (e.job.State != JobState::kRunning) done.push_back(&e);
  std::sort(done.begin(), done.end(),
            [](const Entry* a, const Entry* b) { return a->job.Started < b->job.Started; });
  for (const Entry* e : done) {
    if (jobs_.size() <= kKept) break;
    jobs_.erase(e->job.ID);
  }
}

void Jobs::SetOutput(const std::string& id, const std::string& output) {
  std::lock_guard lock(mu_);
  if (auto it = jobs_.find(id); it != jobs_.end()) it->second.job.Output = output;
}

void Jobs::SetTitle(const std::string& id, const std::string& title) {
  std::lock_guard lock(mu_);
  if (auto it = jobs_.find(id); it != jobs_.end()) it->second.job.Title = title;
}

void Jobs::Progress(const std::string& id, const std::string& message, double fraction) {
  bool due = false;
  {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second.job.State != JobState::kRunning) return;
    Entry& e = it->second;
    e.job.Progress = fraction;
    e.job.Message = message;
    auto now = clock_.now();
    // The first report pushes at once; after a push at 0 ms, one at 400 ms is only stored and one
    // at 401 ms pushes. A stored report goes out with whichever push comes next, at the latest the
    // one in Finish.
    if (!e.lastPush || now - *e.lastPush > kPushGap) {
      e.lastPush = now;
      due = true;
    }
  }
  if (due && push_) push_();
}

void Jobs::Finish(const std::string& id, const Status& result, std::optional<json> value) {
  {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || it->second.job.State != JobState::kRunning) return;
    Job& job = it->second.job;
    job.Finished = clock_.wall();
    // Success is tested first, so work that completes despite a cancel still counts as done.
    if (result) {
      job.State = JobState::kDone;
      job.Progress = 1;
      // A value passed along with an error is dropped.
      job.Result = std::move(value);
    } else if (IsCancellation(result.error()) && it->second.ctx.Done()) {
      job.State = JobState::kCancelled;
      job.Message = "Cancelled";
    } else {
      // A cancellation the job was not asked for (a time limit inside the work) is a failure.
      job.State = JobState::kFailed;
      job.Message = result.error().Message();
    }
  }
  if (push_) push_();
}

bool Jobs::Cancel(const std::string& id) {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return false;
    cancel = it->second.cancel;
  }
  // Called without mu_, so code woken by the cancel can use the table without deadlock.
  cancel();
  return true;
}

std::vector<Job> Jobs::List() const {
  std::vector<Job> out;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, e] : jobs_) out.push_back(e.job);
  }
  // The map is ordered by id, which starts with the kind, so it must be sorted to mix kinds by
  // time.
  std::sort(out.begin(), out.end(), [](const Job& a, const Job& b) {
    if (a.Started != b.Started) return a.Started > b.Started;
    return a.ID > b.ID;
  });
  return out;
}

std::optional<Job> Jobs::Get(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second.job;
}

bool Jobs::AnyRunning() const {
  std::lock_guard lock(mu_);
  return std::any_of(jobs_.begin(), jobs_.end(),
                     [](const auto& kv) { return kv.second.job.State == JobState::kRunning; });
}

std::string windowTitle(bool online, const std::vector<Job>& jobs) {
  std::string title = "Vornak for Windows";
  if (!online) title += " \u00b7 offline";
  int running = 0;
  double progress = -1;
  for (const auto& j : jobs) {
    if (j.State != JobState::kRunning) continue;
    ++running;
    progress = j.Progress;
  }
  // The cast cuts off the fraction, so 0.999 shows as 99%.
  if (running == 1 && progress >= 0) title += Sprintf(" \u00b7 %d%%", int(progress * 100));
  if (running >= 2) title += Sprintf(" \u00b7 %d jobs running", running);
  return title;
}

}  // namespace vornak::desktop
