/*
 * Checks the analysis in two layers. The first tests feed hand-written metadata text and level
 * lists to parseLoudness, parseCuts and classifyLoudness, so they compare exact values without
 * running ffmpeg. The AnalyseTest ones make real clips and pass them through Analyse, where times
 * and levels are mostly compared with a tolerance. These keep the clips and Analyse's temporary
 * folder apart, so that anything left in the latter after a run counts as a leftover.
 */
#include "core/media/analyse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <tuple>

#include "core/media/probe.h"
#include "core/media/testclips.h"

namespace vornak {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Event's own namespace,
// outside the unnamed one below. Without it a failed comparison would print a mark as raw bytes.
void PrintTo(const Event& e, std::ostream* os) {
  *os << "{" << e.Start << ", " << e.End << ", " << e.Kind;
  // Left out when there is no level, so that a mark without one reads differently from a mark at 0
  // dB.
  if (e.LevelDB) *os << ", " << *e.LevelDB;
  *os << "}";
}

namespace {

using namespace std::chrono_literals;
using testclips::LiveChildren;

// Samples every half second with these levels.
std::vector<LoudnessSample> HalfSeconds(const std::vector<double>& levels) {
  std::vector<LoudnessSample> s;
  // Sample i starts at i * 0.5 s, so a run of n levels from index k covers k/2 to (k + n)/2
  // seconds: six levels from index 10 cover 5 to 8 s.
  for (size_t i = 0; i < levels.size(); ++i) s.push_back({double(i) * 0.5, levels[i]});
  return s;
}

// Spells out runs of equal levels: {{2, -40}, {1, -10}} becomes -40, -40, -10. Counts must not be
// negative, as the cast to size_t would make them huge.
std::vector<double> Repeat(std::initializer_list<std::pair<int, double>> runs) {
  std::vector<double> out;
  for (auto [count, level] : runs) out.insert(out.end(), size_t(count), level);
  return out;
}

// Always sets a level, so it suits sound marks only; the expected cuts in ParseCuts are written
// out with std::nullopt instead.
Event Mark(double start, double end, const char* kind, double level) {
  return Event{start, end, kind, level};
}

// Marks with equal starts may come in any order.
std::vector<Event> Ordered(std::vector<Event> marks) {
  // Equal starts fall back to the kind's name, which puts "loud_onset" before "loud_sustained".
  // Tests that pick marks by index depend on this.
  std::sort(marks.begin(), marks.end(), [](const Event& a, const Event& b) {
    return std::tie(a.Start, a.Kind) < std::tie(b.Start, b.Kind);
  });
  return marks;
}

TEST(ParseLoudness, ReadsTimesAndLevels) {
  const std::string text =
      "lavfi.astats.Overall.RMS_level=-3.0\n"  // before any time: dropped
      "frame:0    pts:0       pts_time:0\n"
      "lavfi.astats.Overall.RMS_level=-inf\n"
      "frame:1    pts:24000   pts_time:0.5\n"
      "lavfi.astats.Overall.RMS_level=-20.25\n"
      "frame:2    pts:48000   pts_time:1\n"
      "lavfi.astats.Overall.Peak_level=-1.0\n"
      "lavfi.astats.Overall.RMS_level=4\n";
  // A level belongs to the last time read before it. Silence printed as -inf becomes -120, the
  // peak level is passed over, and a level above 0 dB is kept as it is.
  EXPECT_EQ(parseLoudness(text), (std::vector<LoudnessSample>{{0, -120}, {0.5, -20.25}, {1, 4}}));
  EXPECT_TRUE(parseLoudness("").empty());
}

TEST(ParseCuts, ChangesWithinHalfASecondCountOnce) {
  const std::string text =
      "frame:0 pts:12800 pts_time:1\nlavfi.scd.score=19.4\nlavfi.scd.time=1\n"
      "frame:1 pts:17920 pts_time:1.4\nlavfi.scd.time=1.4\n"      // 0.4 s after: same cut
      "frame:2 pts:25600 pts_time:2.004\nlavfi.scd.time=2.004\n"  // 1.004 s after: a cut
      "frame:3 pts:33280 pts_time:2.6\nlavfi.scd.time=2.6\n";     // 0.596 s after: a cut
  // Kept times are rounded, so 2.004 is expected as exactly 2, while 2.6 needs no rounding.
  EXPECT_EQ(parseCuts(text),
            (std::vector<Event>{
                {1, 1, "cut", std::nullopt}, {2, 2, "cut", std::nullopt}, {2.6, 2.6, "cut", std::nullopt}}));
}

TEST(ClassifyLoudness, Cases) {
  // In the two threshold cases 20 + 7 samples come before the loud run, hence its start at 13.5 s.
  // In the rounding case the spacing is 0.333 s, so the end is 3.001 + 0.333 = 3.334, given as
  // 3.33, and the loudest sample, -60.06, gives the level -60.1.
  const struct {
    const char* name;
    std::vector<LoudnessSample> samples;
    double duration;
    std::vector<Event> want;
  } cases[] = {
      {"three samples: nothing", HalfSeconds({-120, -120, -120}), 1.5, {}},
      {"silent clip: one quiet mark over the clip",
       HalfSeconds(Repeat({{8, -120}})),
       4,
       {Mark(0, 4, "quiet", -120)}},
      {"loud for 5 windows (2.5 s): no mark",
       HalfSeconds(Repeat({{10, -40}, {5, -10}, {10, -40}})),
       12.5,
       {Mark(5, 5.5, "loud_onset", -10)}},
      {"loud for 6 windows (3.0 s): a mark",
       HalfSeconds(Repeat({{10, -40}, {6, -10}, {10, -40}})),
       13,
       {Mark(5, 5.5, "loud_onset", -10), Mark(5, 8, "loud_sustained", -10)}},
      {"stretch to the end stops at the duration",
       HalfSeconds(Repeat({{10, -40}, {8, -10}})),
       8.8,
       {Mark(5, 5.5, "loud_onset", -10), Mark(5, 8.8, "loud_sustained", -10)}},
      {"unknown duration: ends are not cut back",
       HalfSeconds(Repeat({{10, -40}, {8, -10}})),
       0,
       {Mark(5, 5.5, "loud_onset", -10), Mark(5, 9, "loud_sustained", -10)}},
      {"quiet room: threshold -24, not -41",
       HalfSeconds(Repeat({{20, -50}, {7, -30}, {7, -20}})),
       17,
       {Mark(0, 10, "quiet", -50), Mark(13.5, 17, "loud_sustained", -20)}},
      {"loud concert: threshold -1",
       HalfSeconds(Repeat({{20, -10}, {7, -2}, {7, 0}})),
       17,
       {Mark(13.5, 17, "loud_sustained", 0)}},
      {"bangs 2 s apart: only the first",
       HalfSeconds(Repeat({{8, -60}, {1, -5}, {3, -60}, {1, -5}, {8, -60}})),
       10.5,
       {Mark(0, 4, "quiet", -60), Mark(4, 4.5, "loud_onset", -5), Mark(6.5, 10.5, "quiet", -60)}},
      {"bangs 3.5 s apart: both",
       HalfSeconds(Repeat({{8, -60}, {1, -5}, {6, -60}, {1, -5}, {8, -60}})),
       12,
       {Mark(0, 4, "quiet", -60), Mark(4, 4.5, "loud_onset", -5), Mark(4.5, 7.5, "quiet", -60),
        Mark(7.5, 8, "loud_onset", -5), Mark(8, 12, "quiet", -60)}},
      {"times and levels rounded",
       {{0.004, -60.2},
        {0.337, -60.06},
        {0.67, -61},
        {1.003, -61},
        {1.336, -61},
        {1.669, -61},
        {2.002, -61},
        {2.335, -61},
        {2.668, -61},
        {3.001, -61}},
       0,
       {Mark(0, 3.33, "quiet", -60.1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are sorted the same way, so the table may list marks in any order. Times and
    // levels are compared exactly, so the table must hold the rounded values.
    EXPECT_EQ(Ordered(classifyLoudness(c.samples, c.duration)), Ordered(c.want));
  }
}

TEST(ClassifyLoudness, KeepsAtMost400MarksInTimeOrder) {
  // A bang every 3.5 s over an hour, quiet in between: two marks per bang, far more than may be
  // kept. The earliest are kept.
  std::vector<double> levels;
  // Each period is six quiet windows (3 s, just long enough for a quiet mark) and one loud window.
  // The hour holds over a thousand such periods.
  for (int i = 0; i < 7200; ++i) levels.push_back(i % 7 == 6 ? -5 : -60);
  auto marks = classifyLoudness(HalfSeconds(levels), 3600);
  ASSERT_EQ(marks.size(), 400u);
  // Tested on the result as returned, not through Ordered, because the order itself is what is
  // being checked here.
  EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end(), [](auto& a, auto& b) { return a.Start < b.Start; }));
  EXPECT_EQ(marks.front(), Mark(0, 3, "quiet", -60));
  // Two marks per 3.5 s period means 400 marks fill 200 periods; the last is the bang at 199 * 3.5
  // + 3 = 699.5 s.
  EXPECT_LE(marks.back().Start, 700);
}

// Analyse on clips made with ffmpeg. The temporary folder is the test's own, so that the
// scratch folders can be seen to go.
class AnalyseTest : public testing::Test {
 protected:
  // The environment belongs to the whole process, so the old value is kept for TearDown, and the
  // change must be made before Analyse asks for the temporary folder.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR are both stored as "", and TearDown unsets the variable for
    // either.
    old_tmp_ = old ? old : "";
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  // Runs before the fixture's members are destroyed, so TMPDIR no longer names tmp_ when that
  // folder goes.
  void TearDown() override {
    if (old_tmp_.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_tmp_.c_str(), 1);
  }
  // Looks for anything at all in the folder, not for a certain name. The clips are written to dir_
  // so that they do not count.
  bool ScratchLeft() const { return !std::filesystem::is_empty(tmp_.path()); }
  const Tools& tools() { return testclips::TestTools(); }
  MediaInfo ProbeFile(const std::filesystem::path& p) {
    auto info = Probe(Context::Background(), tools(), p);
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    // After a failure the test goes on with an empty MediaInfo.
    EXPECT_TRUE(info) << info.error().Message();
    return info.value_or(MediaInfo{});
  }

  testclips::TempDir dir_{"analyse"};
  testclips::TempDir tmp_{"analyse-tmp"};
  std::string old_tmp_;
};

TEST_F(AnalyseTest, FindsEveryCutWithinAFrame) {
  // 0.4 s apart count once; 0.6 s apart count twice.
  const std::vector<double> cuts = {1.0, 1.4, 2.52, 3.12, 4.2};
  const std::vector<double> want = {1.0, 2.52, 3.12, 4.2};
  const auto clip = dir_ / "cuts.mp4";
  ASSERT_TRUE(testclips::MakeCutClip(clip, cuts, 5.0));
  auto r = Analyse(Context::Background(), tools(), clip, ProbeFile(clip));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->Sound.empty());
  // Has to stop the test on a mismatch, since the loop indexes Shots by the size of `want`.
  ASSERT_EQ(r->Shots.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    // 0.04 s is one frame at 25 frames a second; the tiny extra absorbs floating-point error in
    // the subtraction.
    EXPECT_NEAR(r->Shots[i].Start, want[i], 0.04 + 1e-9) << i;
    EXPECT_EQ(r->Shots[i].End, r->Shots[i].Start);
    EXPECT_EQ(r->Shots[i].Kind, "cut");
    EXPECT_FALSE(r->Shots[i].LevelDB);
  }
  EXPECT_FALSE(ScratchLeft());
}

TEST_F(AnalyseTest, FindsTheSoundMarks) {
  const auto clip = dir_ / "sound.mp4";
  // The parts meet at 4 s and 8 s. The middle one, at -40 dB, is neither quiet nor loud and must
  // give no mark, which leaves three.
  ASSERT_TRUE(testclips::MakeSoundClip(
      clip,
      {{.Seconds = 4, .Silent = true}, {.Seconds = 4, .LevelDB = -40}, {.Seconds = 4, .LevelDB = -10}}));
  const MediaInfo info = ProbeFile(clip);
  for (bool with_info : {true, false}) {
    SCOPED_TRACE(with_info ? "with MediaInfo" : "without MediaInfo");
    auto r = Analyse(Context::Background(), tools(), clip, with_info ? std::optional(info) : std::nullopt);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(r->Shots.empty());  // testsrc2 never cuts
    // The onset and the loud stretch may start together; sorting puts the onset first, as the
    // fixed indexes below expect.
    r->Sound = Ordered(r->Sound);
    ASSERT_EQ(r->Sound.size(), 3u);
    const Event &quiet = r->Sound[0], &onset = r->Sound[1], &loud = r->Sound[2];
    EXPECT_EQ(quiet.Kind, "quiet");
    EXPECT_EQ(quiet.Start, 0);
    EXPECT_NEAR(quiet.End, 4, 0.5);
    // A missing level is read as 0, which fails this check instead of passing unnoticed.
    EXPECT_EQ(quiet.LevelDB.value_or(0) <= -50, true);
    EXPECT_EQ(onset.Kind, "loud_onset");
    EXPECT_NEAR(onset.Start, 8, 0.5);
    EXPECT_NEAR(onset.LevelDB.value_or(0), -10, 1);
    EXPECT_EQ(loud.Kind, "loud_sustained");
    EXPECT_NEAR(loud.Start, 8, 0.5);
    EXPECT_NEAR(loud.LevelDB.value_or(0), -10, 1);
    // With the duration known the last stretch ends at the clip's end; without, a window later.
    if (with_info) {
      // Mark ends are rounded to hundredths, so the probed duration is rounded the same way before
      // comparing.
      EXPECT_DOUBLE_EQ(loud.End, std::round(info.Duration * 100) / 100);
    } else {
      EXPECT_GE(loud.End, 12);
    }
  }
  EXPECT_FALSE(ScratchLeft());
}

TEST_F(AnalyseTest, ClipWithoutSoundOrPicture) {
  const auto silent_film = dir_ / "nosound.mp4";
  ASSERT_TRUE(testclips::MakeClip(silent_film, {.Seconds = 0.5, .Sound = false}));
  // Told there is no sound: only the picture run, which succeeds.
  auto r = Analyse(Context::Background(), tools(), silent_film, ProbeFile(silent_film));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->Sound.empty());
  // Not told: the sound run fails, which is no error while the picture run succeeded.
  r = Analyse(Context::Background(), tools(), silent_film, std::nullopt);
  ASSERT_TRUE(r) << r.error().Message();

  // Only sound: the picture run fails, the sound run succeeds.
  const auto voice = dir_ / "voice.m4a";
  ASSERT_TRUE(
      testclips::Ffmpeg({"-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-t", "4", voice.string()}));
  // No ProbeFile here: ProbeReport refuses a file without a picture, so there is no MediaInfo to
  // pass.
  r = Analyse(Context::Background(), tools(), voice, std::nullopt);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->Shots.empty());
  // Four seconds of digital silence is above the 3 s minimum, so the whole clip becomes one quiet
  // mark.
  ASSERT_EQ(r->Sound.size(), 1u);
  EXPECT_EQ(r->Sound[0].Kind, "quiet");
  EXPECT_FALSE(ScratchLeft());
}

TEST_F(AnalyseTest, NothingMeasurable) {
  const auto junk = dir_ / "junk.mp4";
  std::ofstream(junk) << "not a proxy";
  // Both runs open the same file and stop on the same ffmpeg message, so one text serves for
  // picture and sound.
  const std::string reason = junk.string() + ": Invalid data found when processing input";
  auto r = Analyse(Context::Background(), tools(), junk, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(),
            "could not measure shots and sound (picture: " + reason + "; sound: " + reason + ")");

  // With sound ruled out, only the picture run is tried, and the message must not mention a sound
  // run.
  MediaInfo no_sound;
  no_sound.HasAudio = false;
  r = Analyse(Context::Background(), tools(), junk, no_sound);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "could not measure shots and sound (picture: " + reason + ")");
  EXPECT_FALSE(ScratchLeft());
}

TEST_F(AnalyseTest, CancelStopsFfmpegAndCleansUp) {
  const auto clip = dir_ / "long.mp4";
  // Long enough for ffmpeg to be still decoding when the canceller, looking every 5 ms, sees it.
  ASSERT_TRUE(testclips::MakeClip(clip, {.Seconds = 20, .Width = 640, .Height = 360}));
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Waiting for a live child makes the cancel hit a running ffmpeg, not a run that has yet to
  // start.
  std::thread canceller([&, cancel = cancel] {
    while (LiveChildren().empty()) std::this_thread::sleep_for(5ms);
    cancel();
  });
  auto r = Analyse(ctx, tools(), clip, std::nullopt);
  // Joined before any ASSERT can return, because destroying a thread that is still joinable ends
  // the program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCancelled)) << r.error().Message();
  // Checked straight after the return: Analyse must not come back while its child is still alive.
  EXPECT_TRUE(LiveChildren().empty());
  EXPECT_FALSE(ScratchLeft());
}

}  // namespace
}  // namespace vornak
