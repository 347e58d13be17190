// The desktop program's controller under a flood of progress: three running jobs reporting 1 000
// times a second between them (as ffmpeg and a card copy can), for a few seconds. Goals: the page
// gets at most 2.5 "jobs" pushes per job per second, and the controller spends under 2 % of a core.
//
// The controller is the real App (its Jobs table, the list's JSON, the bridge's delivery script,
// the window title) over a window that only counts what it is sent. The baseline, measured in the
// same run, is the same three reporting threads paced the same way with nothing to report to: the
// controller's share is the process's CPU time above it.
//
//   build/bench/desktop_progress_bench [seconds per case, default 10]
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/quiet_host.h"
#include "desktop/app/app.h"

namespace vornak::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kJobs = 3;
constexpr int kReportsPerSecond = 1000;

// The window, counting the page's "jobs" events and the title changes.
class CountingHost final : public QuietHost {
 public:
  std::atomic<int> jobEvents{0}, titles{0};
  void Eval(const std::string& script) override {
    if (script.find(R"("event":"jobs")") != std::string::npos) ++jobEvents;
  }
  void SetTitle(const std::string&) override { ++titles; }
};

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double wall = 0, cpu = 0;
  long reports = 0;
};

// kJobs threads, each calling report(job, i) at its share of kReportsPerSecond, for `seconds`.
Run Flood(double seconds, const std::function<void(int, long)>& report) {
  std::atomic<long> reports{0};
  const auto gap = std::chrono::nanoseconds(1'000'000'000LL * kJobs / kReportsPerSecond);
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  const auto end = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int j = 0; j < kJobs; ++j) {
    threads.emplace_back([&, j] {
      long i = 0;
      for (auto next = t0; next < end; next += gap) {
        std::this_thread::sleep_until(next);
        report(j, i++);
      }
      reports += i;
    });
  }
  for (auto& t : threads) t.join();
  return {std::chrono::duration<double>(Clock::now() - t0).count(), CpuSeconds() - cpu0, reports.load()};
}

int Main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  fs::path root = fs::temp_directory_path() / ("vornak-progress-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);

  auto host = std::make_shared<CountingHost>();
  DesktopOptions o;
  o.site = "https://vornak.app";
  o.dir = root / "data";
  o.home = root / "home";
  o.host = host;
  o.find_tools = [] { return std::pair<Tools, Status>{Tools{}, Status{}}; };
  auto made = App::New(std::move(o));
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().Message().c_str());
    return 1;
  }
  App& app = **made;
  // A list as the page usually has it: the three running jobs among finished ones.
  for (int i = 0; i < 20; ++i) {
    auto [job, ctx] = app.jobs().New("offload", "Copying A" + std::to_string(100 + i));
    app.jobs().Finish(job.ID, {},
                      json{{"files", 40}, {"bytes", 1LL << 36}, {"size", "64.0 GiB"}, {"copies", 2}});
  }
  std::vector<std::string> ids;
  const char* kinds[kJobs] = {"render", "offload", "backup"};
  for (int j = 0; j < kJobs; ++j)
    ids.push_back(app.jobs().New(kinds[j], std::string("Job ") + kinds[j]).first.ID);

  std::atomic<long> sink{0};
  const Run base = Flood(seconds, [&](int j, long i) { sink += j + i; });
  const int events0 = host->jobEvents, titles0 = host->titles;
  const Run real = Flood(seconds, [&](int j, long i) {
    app.jobs().Progress(ids[j], "Copying A001C" + std::to_string(i % 1000) + ".MXF",
                        double(i % 10000) / 10000);
  });
  const int events = host->jobEvents - events0, titles = host->titles - titles0;
  app.Close();
  fs::remove_all(root);

  const double perJob = double(events) / real.wall / kJobs;
  const double baseCore = 100 * base.cpu / base.wall, realCore = 100 * real.cpu / real.wall;
  std::printf("%d jobs, %.0f reports/s for %.1f s (baseline %.0f reports/s)\n", kJobs,
              double(real.reports) / real.wall, real.wall, double(base.reports) / base.wall);
  std::printf("  pushes to the page:   %.2f per job per second (goal <= 2.5); %d titles set\n", perJob,
              titles);
  std::printf("  CPU, baseline pacing: %.2f %% of a core\n", baseCore);
  std::printf(
      "  CPU, controller:      %.2f %% of a core (%.2fx the baseline); above it %.2f %% (goal < 2 %%)\n",
      realCore, baseCore > 0 ? realCore / baseCore : 0.0, realCore - baseCore);
  return 0;
}

}  // namespace
}  // namespace vornak::desktop

int main(int argc, char** argv) { return vornak::desktop::Main(argc, argv); }
