#include "core/render/probe_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace vornak::render {
namespace {

using namespace std::chrono_literals;

// A probe that answers with the path's length, counts its calls and can hold every probe until
// `open` (or until its context ends).
struct Prober {
  std::mutex mu;
  std::condition_variable cv;
  std::multiset<std::string> probed;
  int running = 0, mostAtOnce = 0;
  bool open = true;

  ProbeFunc Func() {
    return [this](const Context& ctx, const std::string& path) -> Result<MediaInfo> {
      std::unique_lock lock(mu);
      probed.insert(path);
      mostAtOnce = std::max(mostAtOnce, ++running);
      cv.notify_all();
      while (!open && !ctx.Done()) cv.wait_for(lock, 5ms);
      --running;
      if (auto err = ctx.Err()) return Fail(*err);
      MediaInfo m;
      m.Duration = double(path.size());
      return m;
    };
  }
  // Waits (at most 10 s) until `n` probes run at once.
  bool WaitRunning(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return running >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(ProbeAhead, ProbesEachPathOnceSideBySide) {
  Prober prober;
  prober.open = false;
  ProbeAhead ahead(Context::Background(), prober.Func(), {"/a.mov", "/bb.mov", "/a.mov", "/ccc.mov"}, 2);
  // Two probes are held at once: the workers run side by side.
  ASSERT_TRUE(prober.WaitRunning(2));
  prober.Open();
  for (const auto& [path, seconds] : {std::pair{"/bb.mov", 7.0}, {"/a.mov", 6.0}, {"/ccc.mov", 8.0}}) {
    auto info = ahead.Get(Context::Background(), path);
    ASSERT_TRUE(info) << info.error().Message();
    EXPECT_EQ(info->Duration, seconds) << path;
  }
  // A path nobody announced is probed when asked for.
  auto other = ahead.Get(Context::Background(), "/dddd.mov");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->Duration, 9.0);
  std::lock_guard lock(prober.mu);
  EXPECT_EQ(prober.probed, (std::multiset<std::string>{"/a.mov", "/bb.mov", "/ccc.mov", "/dddd.mov"}));
  EXPECT_EQ(prober.mostAtOnce, 2);
}

TEST(ProbeAhead, EndingCancelsWhatNobodyAskedFor) {
  Prober prober;
  prober.open = false;
  {
    ProbeAhead ahead(Context::Background(), prober.Func(), {"/1", "/2", "/3", "/4", "/5"}, 2);
    ASSERT_TRUE(prober.WaitRunning(2));
  }  // returns only once the held probes have ended
  std::lock_guard lock(prober.mu);
  EXPECT_EQ(prober.running, 0);
  EXPECT_EQ(prober.probed.size(), 2u);  // the three waiting were never started
}

TEST(ProbeAhead, ACancelledPlanGetsCancellation) {
  Prober prober;
  prober.open = false;
  auto [ctx, cancel] = WithCancel(Context::Background());
  ProbeAhead ahead(ctx, prober.Func(), {"/1", "/2", "/3"}, 1);
  ASSERT_TRUE(prober.WaitRunning(1));
  cancel();
  for (const char* path : {"/1", "/3"}) {
    auto info = ahead.Get(ctx, path);
    ASSERT_FALSE(info);
    EXPECT_TRUE(IsCancellation(info.error())) << path;
  }
}

}  // namespace
}  // namespace vornak::render
