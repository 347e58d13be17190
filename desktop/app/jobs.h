// The desktop program's background jobs (renders, backups, card copies): each runs on a task of
// its starter with a context of its own, reports progress, and ends with exactly one Finish. The
// table keeps finished jobs for the page's list until more than 30 are kept, and says when the
// list is due to reach the page: at creation and at the end of every job, and on progress at
// most every 400 ms per job, however often the work reports.
//
// Thread-safety: every member may be called from any thread. mu_ guards the table and every
// job's changing fields; `push` is called after mu_ is released.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/timefmt.h"

namespace vornak::desktop {

enum class JobState { kRunning, kDone, kFailed, kCancelled };
// "running", "done", "failed", "cancelled".
const char* JobStateWord(JobState s);

struct Job {
  std::string ID;    // the kind, "-", and the creation time in nanoseconds since 1970
  std::string Kind;  // "render", "backup" or "offload"
  std::string Title;
  JobState State = JobState::kRunning;
  double Progress = 0;  // 0 to 1; negative: not known
  std::string Message;
  Time Started, Finished;
  std::optional<json> Result;
  std::string Output;  // the file or folder the job made; empty: none

  json ToJSON() const;
};

// The clocks of the table: the wall clock for ids and times, a steady one for the throttle.
// Tests give manual ones.
struct JobClock {
  std::function<Time()> wall;
  std::function<std::chrono::steady_clock::time_point()> now;
};

class Jobs {
 public:
  static constexpr size_t kKept = 30;
  static constexpr std::chrono::milliseconds kPushGap{400};

  // Every job's context derives from `lifetime`. `push` sends the list to the page.
  Jobs(Context lifetime, std::function<void()> push, JobClock clock = {});

  // A running job and its own context; pushes the list.
  std::pair<Job, Context> New(const std::string& kind, const std::string& title);
  void SetOutput(const std::string& id, const std::string& output);
  void SetTitle(const std::string& id, const std::string& title);
  // Records the report; pushes when more than 400 ms have passed since this job's last push.
  void Progress(const std::string& id, const std::string& message, double fraction);
  // Ends the job: done without an error, cancelled when the error is its context's cancellation,
  // failed otherwise; pushes the list. Later calls for the same job change nothing.
  void Finish(const std::string& id, const Status& result, std::optional<json> value = std::nullopt);
  // Cancels a job's context; false when no job has that id (finished jobs are still there).
  bool Cancel(const std::string& id);
  // Copies of every job, newest first.
  std::vector<Job> List() const;
  std::optional<Job> Get(const std::string& id) const;
  bool AnyRunning() const;

 private:
  struct Entry {
    Job job;
    Context ctx;
    std::function<void()> cancel;
    std::optional<std::chrono::steady_clock::time_point> lastPush;
  };
  void prune();  // mu_ held

  Context lifetime_;
  std::function<void()> push_;
  JobClock clock_;
  mutable std::mutex mu_;
  std::map<std::string, Entry> jobs_;  // guarded by mu_
  int64_t lastNanos_ = 0;              // guarded by mu_: the last id's time, so ids never repeat
};

// The window title for the connection and the jobs: "Vornak for Windows", " · offline" when
// offline, then " · 56%" for one running job with a known progress or " · 2 jobs running".
std::string windowTitle(bool online, const std::vector<Job>& jobs);

}  // namespace vornak::desktop
