/*
 * Checks the proxy code at two levels: proxyArgs and proxyHeight as plain functions, and MakeProxy
 * with real ffmpeg runs on clips generated in a temporary folder. The full runs probe the source,
 * encode it and probe the proxy again, so the expectations rest on the file written and not on the
 * arguments passed. The failure tests look at both the proxy path and the working path, since
 * neither may be left behind after a bad input, a missing ffmpeg or a cancellation.
 */
#include "core/media/proxy.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/media/probe.h"
#include "core/media/testclips.h"

namespace vornak {
namespace {

using testclips::ClipOptions;
using testclips::LiveChildren;
using testclips::MakeClip;

// Has to match the suffix that MakeProxy appends, or the checks that no working file remains would
// pass without proving anything.
std::filesystem::path Part(const std::filesystem::path& proxy) { return proxy.string() + ".part.mp4"; }

TEST(ProxyArgs, ExactList) {
  MediaInfo info;
  // Taller than the 720 asked for below, so the scale filter gets 720 and not the clip's own
  // height.
  info.Height = 2160;
  std::vector<std::string> want = {"-hide_banner",
                                   "-nostdin",
                                   "-y",
                                   "-i",
                                   "/cards/A001/C0001.MP4",
                                   "-map",
                                   "0:v:0",
                                   "-map",
                                   "0:a:0?",
                                   "-vf",
                                   "scale=-2:720:flags=bicubic,format=yuv420p",
                                   "-c:v",
                                   "libx264",
                                   "-preset",
                                   "veryfast",
                                   "-crf",
                                   "24",
                                   "-profile:v",
                                   "high",
                                   "-g",
                                   "48",
                                   "-c:a",
                                   "aac",
                                   "-b:a",
                                   "160k",
                                   "-ac",
                                   "2",
                                   "-ar",
                                   "48000",
                                   "-movflags",
                                   "+faststart",
                                   "-map_metadata",
                                   "0",
                                   "-progress",
                                   "pipe:1",
                                   "-nostats",
                                   "/p/C0001.mp4.part.mp4"};
  EXPECT_EQ(proxyArgs("/cards/A001/C0001.MP4", info, "/p/C0001.mp4.part.mp4", 720, 24), want);

  info.Timecode = "01:00:00;12";
  // Inserted before the last element, because the output path must stay at the end.
  want.insert(want.end() - 1, {"-timecode", "01:00:00;12"});
  EXPECT_EQ(proxyArgs("/cards/A001/C0001.MP4", info, "/p/C0001.mp4.part.mp4", 720, 24), want);
}

TEST(ProxyHeight, NeverScaledUp) {
  // 1081 asked for at 1080 is not smaller, so 1080 stands; 719 is smaller and goes down to the
  // even 718; 0 means that the height is unknown, and the asked 540 is used.
  const struct {
    int64_t clip;
    int asked, want;
  } cases[] = {{480, 720, 480}, {1081, 1080, 1080}, {719, 720, 718}, {0, 540, 540}, {2160, 1080, 1080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    MediaInfo info;
    info.Height = c.clip;
    EXPECT_EQ(proxyHeight(info, c.asked), c.want);
  }
}

// googletest builds a new fixture for each test, so each one gets its own folder and file names
// can repeat between tests.
class MakeProxyTest : public testing::Test {
 protected:
  const Tools& tools() { return testclips::TestTools(); }
  // Used on both sides of an encode: for the MediaInfo that MakeProxy needs, and to see what the
  // finished proxy holds.
  Result<MediaInfo> ProbeFile(const std::filesystem::path& p) {
    return Probe(Context::Background(), tools(), p);
  }
  testclips::TempDir dir_{"proxy"};
};

TEST_F(MakeProxyTest, HeightsSoundAndTimecode) {
  // The odd sizes exercise the rounding in both directions, as x264 cannot encode them in 4:2:0.
  // The 120-line clip asked for at 540 shows that a small picture is not enlarged, and that a
  // missing sound track is no error.
  const struct {
    const char* name;
    ClipOptions clip;
    int asked;
    int64_t want_height;
  } cases[] = {
      {"480 asked 720", {.Seconds = 0.4, .Width = 64, .Height = 480}, 720, 480},
      {"1081 asked 1080", {.Seconds = 0.4, .Width = 65, .Height = 1081}, 1080, 1080},
      {"719 asked 720, with timecode",
       {.Seconds = 0.4, .Width = 63, .Height = 719, .Timecode = "01:00:00:00"},
       720,
       718},
      {"no sound", {.Seconds = 0.4, .Width = 160, .Height = 120, .Sound = false}, 540, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The names are the same in each case, so the later encodes also show that a finished proxy
    // from before is replaced.
    const auto source = dir_ / "source.mov", proxy = dir_ / "proxy.mp4";
    ASSERT_TRUE(MakeClip(source, c.clip));
    auto info = ProbeFile(source);
    ASSERT_TRUE(info) << info.error().Message();
    std::vector<double> fractions;
    auto st = MakeProxy(Context::Background(), tools(), source, *info, proxy, c.asked, 24,
                        [&](double f) { fractions.push_back(f); });
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_FALSE(std::filesystem::exists(Part(proxy)));
    auto out = ProbeFile(proxy);
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_EQ(out->Height, c.want_height);
    // Source widths of 65 and 63 would stay odd if the scale filter did not choose an even width.
    EXPECT_EQ(out->Width % 2, 0);
    EXPECT_EQ(out->Codec, "h264");
    EXPECT_EQ(out->HasAudio, c.clip.Sound);
    // The generated tone is mono, and the encode always asks for two channels.
    EXPECT_EQ(out->AudioChannels, c.clip.Sound ? 2 : 0);
    EXPECT_EQ(out->Timecode, c.clip.Timecode);
    // Also guards the calls to front and back below, which are undefined on an empty vector.
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    // At 25 frames a second, 0.4 s is ten frames and the last starts at 0.36 s. With a duration of
    // exactly 0.4 that is a fraction of 0.9, so the bound of 0.5 below leaves room for a longer
    // probed duration.
    EXPECT_GE(fractions.front(), 0.0);
    EXPECT_GT(fractions.back(), 0.5);  // the last report is the last frame's start time
    EXPECT_LE(fractions.back(), 1.0);
  }
}

TEST_F(MakeProxyTest, UnknownDurationGivesNoProgress) {
  const auto source = dir_ / "s.mp4", proxy = dir_ / "p.mp4";
  ASSERT_TRUE(MakeClip(source, ClipOptions{.Seconds = 0.4}));
  MediaInfo info;  // nothing known: full height asked, no progress
  int calls = 0;
  // As the height is unknown too, proxyHeight returns 540 although the clip has 120 lines: the
  // limit works only with a probed height.
  ASSERT_TRUE(
      MakeProxy(Context::Background(), tools(), source, info, proxy, 540, 26, [&](double) { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(std::filesystem::exists(proxy));
}

TEST_F(MakeProxyTest, StaleWorkingFileAndFailedEncodeLeaveNothing) {
  const auto bad = dir_ / "broken.mov", proxy = dir_ / "out.mp4";
  std::ofstream(bad) << "this is no clip";
  // Planted before the failing run, so the check below covers a leftover file as well as whatever
  // ffmpeg itself wrote.
  std::ofstream(Part(proxy)) << "left over from a crash";
  MediaInfo info;
  info.Duration = 1;
  auto st = MakeProxy(Context::Background(), tools(), bad, info, proxy, 720, 24);
  ASSERT_FALSE(st);
  const std::string msg = st.error().Message();
  EXPECT_TRUE(msg.starts_with("proxy encode failed: ")) << msg;
  // ffmpeg's own words for an input it cannot recognise; they have to survive the cut to the last
  // bytes of its output.
  EXPECT_NE(msg.find("Invalid data found when processing input"), std::string::npos) << msg;
  // The 400 bytes limit ffmpeg's text alone; the prefix comes on top.
  EXPECT_LE(msg.size(), std::string("proxy encode failed: ").size() + 400);
  EXPECT_FALSE(std::filesystem::exists(proxy));
  EXPECT_FALSE(std::filesystem::exists(Part(proxy)));

  // A stale working file does not end up in a finished proxy.
  const auto good = dir_ / "good.mp4";
  ASSERT_TRUE(MakeClip(good, ClipOptions{.Seconds = 0.4}));
  // Planted again, because the failed run above removed the first one.
  std::ofstream(Part(proxy)) << "left over from a crash";
  auto info2 = ProbeFile(good);
  ASSERT_TRUE(info2);
  ASSERT_TRUE(MakeProxy(Context::Background(), tools(), good, *info2, proxy, 540, 26));
  EXPECT_FALSE(std::filesystem::exists(Part(proxy)));
  // The leftover text is no media file, so a successful probe shows that the proxy holds the new
  // encode.
  EXPECT_TRUE(ProbeFile(proxy));
}

TEST_F(MakeProxyTest, MissingFfmpegIsAStartError) {
  const auto source = dir_ / "s.mp4", proxy = dir_ / "p.mp4";
  ASSERT_TRUE(MakeClip(source, ClipOptions{.Seconds = 0.4}));
  // Only the encoder path is wrong. It lies in the test folder, where no such file exists, so the
  // start fails whatever is installed on the machine.
  Tools missing{(dir_ / "ffmpeg").string(), tools().FFprobe};
  auto st = MakeProxy(Context::Background(), missing, source, MediaInfo{}, proxy, 540, 26);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "could not start ffmpeg: no such file or directory");
  EXPECT_FALSE(std::filesystem::exists(proxy));
  EXPECT_FALSE(std::filesystem::exists(Part(proxy)));
}

TEST_F(MakeProxyTest, CancelKillsFfmpegAndLeavesNoFile) {
  // Long enough that ffmpeg is still encoding at its first progress report (every 0.5 s).
  const auto source = dir_ / "long.mp4", proxy = dir_ / "p.mp4";
  // The size and length keep the encoder busy; a clip that finished before the cancel would give a
  // success and not ErrCancelled.
  ASSERT_TRUE(MakeClip(source, ClipOptions{.Seconds = 10, .Width = 1280, .Height = 720, .Sound = false}));
  auto info = ProbeFile(source);
  ASSERT_TRUE(info);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Records that the working file existed at the moment of the cancel. Without it, the final check
  // could pass simply because ffmpeg had not created the file yet.
  bool working_file_seen = false;
  double cancelled_at = -1;
  auto st = MakeProxy(ctx, tools(), source, *info, proxy, 720, 24, [&, cancel = cancel](double f) {
    // Lines already on their way may still be reported after the cancel, so only the first report
    // counts. Fractions are never negative, which lets -1 stand for "not cancelled yet".
    if (cancelled_at >= 0) return;
    working_file_seen = std::filesystem::exists(Part(proxy));
    cancelled_at = f;
    cancel();
  });
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrCancelled)) << st.error().Message();
  // A fraction of 1 would mean that the encode was already through when it was cancelled.
  EXPECT_LT(cancelled_at, 1.0);
  EXPECT_TRUE(working_file_seen);
  EXPECT_FALSE(std::filesystem::exists(proxy));
  EXPECT_FALSE(std::filesystem::exists(Part(proxy)));
  EXPECT_TRUE(LiveChildren().empty());  // killed and reaped
}

}  // namespace
}  // namespace vornak
