/*
 * Checks the job list and the window title, with IDs, timestamps and the progress throttle made
 * exact by a clock that the tests move by hand. A test gets a job and its context from New,
 * reports and finishes it by ID, then reads it back with Get or List. No work runs behind the
 * jobs: the test plays that part itself. The title cases pass hand-made Job values to windowTitle.
 */
#include "desktop/app/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace vornak::desktop {
namespace {
using namespace std::chrono_literals;

// A manual clock: the wall clock stands still unless moved (so every job is made "at once"),
// the steady clock moves only when told.
struct ManualClock {
  // 1,700,000,000 seconds after 1970 is 2023-11-14T22:13:20Z, the start time the JSON test
  // expects. Both readings are atomic because jobs are also made from several threads.
  std::atomic<int64_t> wallNs{1'700'000'000'000'000'000};
  std::atomic<int64_t> steadyMs{0};
  // Both functions hold a pointer to this clock, so it must stay where it is and outlive the Jobs
  // it is given to.
  JobClock Get() {
    return {
        [this] { return Time(Time::Point(std::chrono::nanoseconds(wallNs.load()))); },
        [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steadyMs.load())); }};
  }
};

struct Fixture {
  ManualClock clock;
  std::atomic<int> pushes{0};
  // Must stay the last member: its callback and clock functions reach into the two above, which
  // have to be built before it and destroyed after it.
  Jobs jobs{Context::Background(), [this] { ++pushes; }, clock.Get()};
};

TEST(Jobs, IdsStayUniqueWithinTheClocksResolution) {
  Fixture f;
  std::set<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.insert(f.jobs.New("render", "Cut").first.ID);
  EXPECT_EQ(ids.size(), 5u);
  // An ID is the kind, a dash and wall nanoseconds. The set sorts as text and these IDs are
  // equally long, so the first one carries the clock's own reading.
  EXPECT_EQ(*ids.begin(), "render-1700000000000000000");
  EXPECT_EQ(f.jobs.List().size(), 5u) << "no job replaced another";
  // Many threads at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 6; ++i) f.jobs.New("offload", "Card");
    });
  for (auto& t : threads) t.join();
  // 5 + 4 × 6 = 29. An ID given out twice would make the count smaller, and pruning cannot disturb
  // it since none of these jobs is finished.
  EXPECT_EQ(f.jobs.List().size(), 29u);
}

TEST(Jobs, NewestFirstAndJSON) {
  Fixture f;
  auto [a, actx] = f.jobs.New("backup", "Backup");
  // One second later, so b starts at :21 where a started at :20, and its ID carries the later
  // reading.
  f.clock.wallNs += 1'000'000'000;
  auto [b, bctx] = f.jobs.New("render", "Trailer");
  f.jobs.SetOutput(b.ID, "/films/Trailer.mp4");
  f.jobs.Finish(b.ID, {}, json{{"frames", 10}});
  auto list = f.jobs.List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ID, b.ID);
  EXPECT_EQ(
      DumpJSON(list[0].ToJSON()).value(),
      R"({"id":"render-1700000001000000000","kind":"render","title":"Trailer","state":"done","progress":1,)"
      R"("message":"","started":"2023-11-14T22:13:21Z","finished":"2023-11-14T22:13:21Z",)"
      R"("result":{"frames":10},"output":"/films/Trailer.mp4"})");
  // A running job shows the zero time as its finish, and with no result or output set those two
  // keys are left out.
  EXPECT_EQ(
      DumpJSON(list[1].ToJSON()).value(),
      R"({"id":"backup-1700000000000000000","kind":"backup","title":"Backup","state":"running","progress":0,)"
      R"("message":"","started":"2023-11-14T22:13:20Z","finished":"0001-01-01T00:00:00Z"})");
}

TEST(Jobs, PruningKeepsThirtyAndNeverARunningJob) {
  {
    Fixture f;
    std::vector<std::string> ids;
    for (int i = 0; i < 30; ++i) {
      auto id = f.jobs.New("render", "Cut").first.ID;
      f.jobs.Finish(id, {});
      ids.push_back(id);
    }
    f.jobs.New("render", "One more");
    auto list = f.jobs.List();
    EXPECT_EQ(list.size(), 30u);
    EXPECT_FALSE(f.jobs.Get(ids.front())) << "the oldest finished job goes";
    EXPECT_TRUE(f.jobs.Get(ids[1]));
  }
  {
    Fixture f;
    for (int i = 0; i < 31; ++i) f.jobs.New("offload", "Card");
    EXPECT_EQ(f.jobs.List().size(), 31u);
    auto [extra, ctx] = f.jobs.New("offload", "Card");
    EXPECT_EQ(f.jobs.List().size(), 32u);
    f.jobs.Finish(extra.ID, {});
    // 32 jobs plus this one, less the finished one, is 32. The finished job was the newest until
    // now, so age alone does not decide which one goes.
    f.jobs.New("offload", "Card");
    EXPECT_EQ(f.jobs.List().size(), 32u) << "the one finished job made room";
    EXPECT_FALSE(f.jobs.Get(extra.ID));
  }
}

TEST(Jobs, ProgressThrottle) {
  Fixture f;
  auto [job, ctx] = f.jobs.New("render", "Cut");
  ASSERT_EQ(f.pushes, 1);
  const struct {
    int64_t atMs;
    bool pushes;
  } steps[] = {
      {0, true},                                 // the first report always passes
      {100, false},                              // three reports 100 ms apart after a push
      {200, false}, {300, false}, {400, false},  // exactly 400 ms is not more than 400 ms
      {401, true},  {500, false}, {802, true},
  };
  // The gap is counted from the last push, not the last report: 401 passes as 401 - 0 is over 400,
  // 500 comes only 99 later, and 802 passes as 802 - 401 = 401. The report at 0 passes although
  // New has just pushed.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.atMs);
    f.clock.steadyMs = s.atMs;
    int before = f.pushes;
    f.jobs.Progress(job.ID, "Frame " + std::to_string(s.atMs), 0.5);
    EXPECT_EQ(f.pushes - before, s.pushes ? 1 : 0);
    EXPECT_EQ(f.jobs.Get(job.ID)->Message, "Frame " + std::to_string(s.atMs)) << "recorded either way";
  }
  int before = f.pushes;
  f.jobs.Finish(job.ID, {});
  EXPECT_EQ(f.pushes - before, 1) << "finish always pushes";
  f.jobs.Progress(job.ID, "late", 0.9);
  EXPECT_EQ(f.jobs.Get(job.ID)->Progress, 1) << "a finished job keeps its end";
  // Each job has its own throttle.
  auto [other, octx] = f.jobs.New("backup", "Backup");
  before = f.pushes;
  // The steady clock still reads 802, the moment of the first job's last progress push, so a
  // shared throttle would swallow this report.
  f.jobs.Progress(other.ID, "x", -1);
  EXPECT_EQ(f.pushes - before, 1);
}

TEST(Jobs, FinishTable) {
  const Error ownCause = ErrCancelled;
  const struct {
    const char* name;
    bool cancelFirst;
    Status result;
    JobState state;
    std::string message;
  } cases[] = {
      {"done", false, {}, JobState::kDone, ""},
      {"failed keeps the text as it is", false, Fail("ffmpeg stopped: no space left"), JobState::kFailed,
       "ffmpeg stopped: no space left"},
      {"cancelled", true, Fail(ErrCancelled), JobState::kCancelled, "Cancelled"},
      {"wrapped cancellation", true, Fail(Wrap(ErrCancelled, "copying A001.mov")), JobState::kCancelled,
       "Cancelled"},
      {"a time limit inside the work is a failure", false, Fail(Wrap(ErrDeadline, "downloading")),
       JobState::kFailed, "downloading: operation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    auto [job, ctx] = f.jobs.New("render", "Cut");
    if (c.cancelFirst) {
      EXPECT_TRUE(f.jobs.Cancel(job.ID));
      EXPECT_TRUE(ctx.Done());
    }
    f.jobs.Finish(job.ID, c.result);
    auto got = f.jobs.Get(job.ID);
    EXPECT_EQ(got->State, c.state);
    EXPECT_EQ(got->Message, c.message);
    EXPECT_FALSE(got->Finished.IsZero());
    // A failure, so that a second finish let through would turn a done or cancelled job into a
    // failed one.
    f.jobs.Finish(job.ID, Fail("second finish"));
    EXPECT_EQ(f.jobs.Get(job.ID)->State, c.state) << "one finish only";
    EXPECT_TRUE(f.jobs.Cancel(job.ID)) << "a finished job can still be cancelled, doing nothing";
    EXPECT_EQ(f.jobs.Get(job.ID)->State, c.state);
  }
  Fixture f;
  EXPECT_FALSE(f.jobs.Cancel("render-1"));
}

TEST(Jobs, LifetimeEndsEveryJob) {
  auto [life, close] = WithCancel(Context::Background());
  Jobs jobs(life, nullptr);
  auto [a, actx] = jobs.New("render", "A");
  auto [b, bctx] = jobs.New("offload", "B");
  EXPECT_TRUE(jobs.AnyRunning());
  // Ends the context both jobs were made under. Finish is then called for each, as work that has
  // noticed its context would do.
  close();
  EXPECT_TRUE(actx.Done());
  EXPECT_TRUE(bctx.Done());
  jobs.Finish(a.ID, Fail(ErrCancelled));
  jobs.Finish(b.ID, Fail(ErrCancelled));
  EXPECT_FALSE(jobs.AnyRunning());
}

TEST(Jobs, WindowTitle) {
  auto job = [](JobState s, double p) {
    Job j;
    j.State = s;
    j.Progress = p;
    return j;
  };
  const struct {
    const char* name;
    bool online;
    std::vector<Job> jobs;
    std::string want;
  } cases[] = {
      {"idle", true, {}, "Vornak for Windows"},
      {"offline render at half",
       false,
       {job(JobState::kRunning, 0.5)},
       "Vornak for Windows \u00b7 offline \u00b7 50%"},
      {"truncated", true, {job(JobState::kRunning, 0.567)}, "Vornak for Windows \u00b7 56%"},
      {"at zero", true, {job(JobState::kRunning, 0)}, "Vornak for Windows \u00b7 0%"},
      {"progress not known", true, {job(JobState::kRunning, -1)}, "Vornak for Windows"},
      {"two running",
       true,
       {job(JobState::kRunning, 0.2), job(JobState::kRunning, -1)},
       "Vornak for Windows \u00b7 2 jobs running"},
      {"finished jobs do not count",
       true,
       {job(JobState::kDone, 1), job(JobState::kRunning, 0.25)},
       "Vornak for Windows \u00b7 25%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Finished jobs are left out first. One running job shows its percentage, cut and not rounded
    // (0.567 gives 56%), or nothing when progress is negative; two show their number instead.
    EXPECT_EQ(windowTitle(c.online, c.jobs), c.want);
  }
}

}  // namespace
}  // namespace vornak::desktop
