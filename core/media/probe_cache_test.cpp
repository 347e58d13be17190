#include "core/media/probe_cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/media/probe.h"
#include "core/media/testclips.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// The real ffprobe behind a script that counts its runs.
class ProbeCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testclips::MakeClip(dir_ / "A001.mp4", {}));
    tools_ = testclips::TestTools();
    ASSERT_TRUE(testclips::WriteCountingTool(dir_ / "ffprobe", tools_.FFprobe));
    tools_.FFprobe = (dir_ / "ffprobe").string();
  }

  // ffprobe runs of every counting ffprobe in the test, each a file of its own.
  int runs() const {
    return testclips::CountedRuns(dir_ / "ffprobe") + testclips::CountedRuns(dir_ / "ffprobe2");
  }

  testclips::TempDir dir_{"probe-cache"};
  Tools tools_;
};

TEST_F(ProbeCacheTest, KeepsReportsWhileTheFileIsUnchanged) {
  ProbeCache cache;
  const fs::path clip = dir_ / "A001.mp4";
  auto first = cache.Report(Context::Background(), tools_, clip);
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, ProbeOutput(Context::Background(), testclips::TestTools(), clip).value());
  EXPECT_EQ(cache.Report(Context::Background(), tools_, clip).value(), *first);
  EXPECT_EQ(runs(), 1);

  // Another file, even a copy, is probed for itself.
  fs::copy_file(clip, dir_ / "A002.mp4");
  ASSERT_TRUE(cache.Report(Context::Background(), tools_, dir_ / "A002.mp4"));
  EXPECT_EQ(runs(), 2);

  // A clip replaced under the same name is probed again and tells its new length.
  testclips::ClipOptions longer;
  longer.Seconds = 3;
  ASSERT_TRUE(testclips::MakeClip(dir_ / "new.mp4", longer));
  fs::rename(dir_ / "new.mp4", clip);
  auto replaced = cache.Report(Context::Background(), tools_, clip);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(runs(), 3);
  EXPECT_NE(*replaced, *first);
  EXPECT_NEAR(ProbeReport(*replaced, "A001.mp4").value().Duration, 3, 0.1);

  // Another ffprobe does not take this one's word.
  Tools tools2 = tools_;
  tools2.FFprobe = (dir_ / "ffprobe2").string();
  ASSERT_TRUE(testclips::WriteCountingTool(tools2.FFprobe, testclips::TestTools().FFprobe));
  ASSERT_TRUE(cache.Report(Context::Background(), tools2, clip));
  EXPECT_EQ(runs(), 4);
}

TEST_F(ProbeCacheTest, FailuresAreAskedAgain) {
  ProbeCache cache;
  std::ofstream(dir_ / "B001.mp4") << "not a film";
  for (int i = 0; i < 2; ++i) {
    auto r = cache.Report(Context::Background(), tools_, dir_ / "B001.mp4");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "could not read B001.mp4 as video");
  }
  EXPECT_EQ(runs(), 2);
  // The file fixed: read as it now is.
  fs::copy_file(dir_ / "A001.mp4", dir_ / "B001.mp4", fs::copy_options::overwrite_existing);
  EXPECT_TRUE(cache.Report(Context::Background(), tools_, dir_ / "B001.mp4"));
  EXPECT_EQ(runs(), 3);

  auto missing = cache.Report(Context::Background(), tools_, dir_ / "gone.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "could not read gone.mp4 as video");
}

TEST_F(ProbeCacheTest, KeepsTheNewestWithinItsCapacity) {
  ProbeCache cache(2);
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) fs::copy_file(dir_ / "A001.mp4", dir_ / name);
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
    ASSERT_TRUE(cache.Report(Context::Background(), tools_, dir_ / name));
  EXPECT_EQ(runs(), 3);
  ASSERT_TRUE(cache.Report(Context::Background(), tools_, dir_ / "c.mp4"));
  ASSERT_TRUE(cache.Report(Context::Background(), tools_, dir_ / "b.mp4"));
  EXPECT_EQ(runs(), 3);
  ASSERT_TRUE(cache.Report(Context::Background(), tools_, dir_ / "a.mp4"));  // the oldest went
  EXPECT_EQ(runs(), 4);
}

}  // namespace
}  // namespace vornak
