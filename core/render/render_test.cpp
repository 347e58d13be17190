// Renders small cuts of generated footage whose every frame carries its clip and frame number,
// then decodes the film and checks every frame, the transitions' weights, the fades' factors,
// the sound's place, and that nothing is left behind.
#include "core/render/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/media/probe.h"
#include "core/media/probe_cache.h"
#include "core/media/testclips.h"
#include "core/render/filter_option.h"
#include "core/render/footage_testing.h"
#include "core/render/limited_writer.h"
#include "core/resolve/font.h"
#include "core/resolve/library.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using render::testing::Bands;
using render::testing::Film;
using render::testing::ReadBands;
using render::testing::ValueOf;

constexpr double kTone[] = {0, 400, 700, 1000, 1300};  // by clip id

// The footage every test cuts from, made once: clips 1–3 (192×144, 4:3) and 4 (256×144, 16:9)
// of 125 frames at 25 fps with a tone each, a still showing clip 5, and clip 6 of 50 frames at
// 960×720: the picture of a 720p film of a 4:3 cut.
class Footage : public ::testing::Environment {
 public:
  static inline testclips::TempDir* dir = nullptr;
  static fs::path Path(int clip) {
    return dir->path() / (clip == 5 ? "still5.png" : "clip" + std::to_string(clip) + ".mov");
  }

  void SetUp() override {
    dir = new testclips::TempDir("render-footage");
    for (int c = 1; c <= 4; ++c) {
      render::testing::IndexedClip o;
      o.frames = 125;
      o.clip = c;
      o.toneHz = kTone[c];
      if (c == 4) o.width = 256;
      ASSERT_TRUE(render::testing::MakeIndexedClip(Path(c), o));
    }
    ASSERT_TRUE(render::testing::MakeIndexedStill(Path(5), 5, 192, 144));
    render::testing::IndexedClip film;
    film.clip = 6;
    film.width = 960;
    film.height = 720;
    ASSERT_TRUE(render::testing::MakeIndexedClip(Path(6), film));
  }
  void TearDown() override { delete dir; }
};
const auto* const kFootage = ::testing::AddGlobalTestEnvironment(new Footage);

// A cut under construction: assets 1–5 are the footage above, found at their recorded paths.
struct Cut {
  RenderModel m;
  Cut(int64_t num, int64_t den, int64_t w = 192, int64_t h = 144) {
    m.Title = "Test cut";
    m.RateNum = num, m.RateDen = den, m.Width = w, m.Height = h;
    for (int c = 1; c <= 6; ++c) {
      RenderAsset a;
      a.VersionID = c;
      a.Kind = c == 5 ? RenderAssetKind::kImage : RenderAssetKind::kVideo;
      a.Name = "clip" + std::to_string(c);
      a.OriginalPath = Footage::Path(c).string();
      m.Assets.push_back(a);
    }
  }
  RenderItem& Add(std::string track, int clip, double start, double in, double out, bool sound = true) {
    RenderItem it;
    it.Type = clip == 5 ? RenderItemType::kStill : RenderItemType::kVideo;
    it.Track = std::move(track);
    it.VersionID = clip;
    it.Start = start, it.In = in, it.Out = out;
    it.Sound = sound;
    m.Items.push_back(it);
    return m.Items.back();
  }
};

struct Output {
  Result<RenderReport> report;
  Film film;
  std::vector<RenderStep> progress;
};

// Whether the render is at this ffmpeg step of so many.
bool IsStep(const RenderStep& at, int step, int steps) {
  return at.Phase == RenderPhase::kRendering && at.Step == step && at.Steps == steps;
}

RenderSettings Settings(const fs::path& out, const std::string& preset = "prores_hq") {
  RenderSettings s;
  s.Preset = *FindRenderPreset(preset);
  s.OutPath = out.string();
  s.FontFile = findFont().value_or("");
  return s;
}

Output RenderAndDecode(const Context& ctx, const RenderModel& m, const RenderSettings& s) {
  Output o;
  o.report = Render(
      ctx, testclips::TestTools(), m, FootageResolver({}),
      [&](const RenderStep& at) { o.progress.push_back(at); }, s);
  if (o.report) {
    auto film = render::testing::DecodeFilm(s.OutPath);
    EXPECT_TRUE(film) << film.error().Message();
    if (film) o.film = std::move(*film);
  }
  return o;
}

// What an output frame should show.
struct Want {
  enum Kind { kBlack, kShow, kBlend, kSkip } kind = kBlack;
  int a = 0, b = 0;  // 16-bit values (clip, frame)
  double w = 0;      // weight of b in a blend
  double factor = 1;
};
using Wants = std::vector<Want>;

void Show(Wants& w, int64_t from, int64_t n, int clip, int first) {
  for (int64_t k = 0; k < n; ++k) w.at(size_t(from + k)) = Want{Want::kShow, ValueOf(clip, first + int(k))};
}
// Frames of a 25 fps source shown at another rate: frame k shows the source frame on screen at t0 + k/R.
void ShowAt(Wants& w, int64_t from, int64_t n, int clip, double t0, int64_t num, int64_t den) {
  for (int64_t k = 0; k < n; ++k) {
    const int index = int(std::floor((t0 + double(k) * double(den) / double(num)) * 25 + 1e-4));
    w.at(size_t(from + k)) = Want{Want::kShow, ValueOf(clip, index)};
  }
}
// A crossfade of m frames ending at `cut`, the incoming clip's pre-roll starting at `first`.
void Dissolve(Wants& w, int64_t cut, int64_t m, int clip, int first) {
  for (int64_t i = 0; i < m; ++i) {
    Want& f = w.at(size_t(cut - m + i));
    f = Want{Want::kBlend, f.a, ValueOf(clip, first + int(i)), double(i) / double(m)};
  }
}
void Fade(Wants& w, int64_t from, int64_t len, bool in) {
  for (int64_t i = 0; i < len; ++i)
    w.at(size_t(from + i)).factor *= in ? double(i) / double(len) : double(len - 1 - i) / double(len);
}

std::string Describe(int v) { return std::to_string(v >> 12) + ":" + std::to_string(v & 0xfff); }

// Every frame against its expectation, over the columns [x0, x1).
void CheckPictures(const Film& film, const Wants& wants, int x0, int x1) {
  ASSERT_EQ(film.frames.size(), wants.size());
  int failures = 0;
  for (size_t k = 0; k < wants.size() && failures < 8; ++k) {
    const Want& w = wants[k];
    const Bands b = ReadBands(film, k, x0, x1);
    std::string got = b.Value() ? Describe(*b.Value()) : "?";
    bool ok = true;
    std::string want;
    switch (w.kind) {
      case Want::kSkip:
        continue;
      case Want::kBlack:
        want = "black";
        ok = std::fabs(b.Contrast()) < 0.05;
        break;
      case Want::kShow:
        want = Describe(w.a) + " x" + std::to_string(w.factor);
        ok = std::fabs(b.Contrast() - w.factor) < 0.05 && (w.factor < 0.35 || b.Value() == w.a);
        got += " x" + std::to_string(b.Contrast());
        break;
      case Want::kBlend: {
        want = Describe(w.a) + "→" + Describe(w.b) + " w" + std::to_string(w.w);
        auto weight = render::testing::BlendWeight(b, w.a, w.b);
        ok = weight && std::fabs(*weight - w.w) < 0.07;
        got += " w" + (weight ? std::to_string(*weight) : std::string("?"));
        break;
      }
    }
    if (!ok) {
      ++failures;
      ADD_FAILURE() << "frame " << k << ": want " << want << ", got " << got;
    }
  }
}

// Where each tone should be heard at full level (seconds); fades are left unchecked.
struct Heard {
  int clip;
  double from, to;
};
void CheckSound(const Film& film, double seconds, const std::vector<Heard>& heard,
                const std::vector<Heard>& fading, std::vector<int> clips = {1, 2, 3, 4}) {
  ASSERT_EQ(film.sound.size(), size_t(std::llround(seconds * 48000)));
  constexpr size_t kWindow = 480;  // 10 ms: a whole number of cycles of every tone
  int failures = 0;
  std::vector<double> edges;
  for (const auto* list : {&heard, &fading})
    for (const Heard& h : *list) edges.insert(edges.end(), {h.from, h.to});
  for (size_t at = 0; at + kWindow <= film.sound.size() && failures < 8; at += kWindow) {
    const double t0 = double(at) / 48000, t1 = double(at + kWindow) / 48000;
    // A tone that starts or stops inside a window spreads into every other tone's measure.
    if (std::any_of(edges.begin(), edges.end(), [&](double e) { return t0 + 1e-6 < e && e < t1 - 1e-6; }))
      continue;
    for (int c : clips) {
      auto overlaps = [&](const std::vector<Heard>& list, bool inside) {
        for (const Heard& h : list)
          if (h.clip == c &&
              (inside ? h.from <= t0 + 1e-9 && t1 <= h.to + 1e-9 : h.from < t1 - 1e-9 && t0 + 1e-9 < h.to))
            return true;
        return false;
      };
      const double level = render::testing::ToneLevel(film.sound, at, kWindow, kTone[c]);
      if (overlaps(fading, false)) continue;
      // Mono tones of amplitude 1/8 reach each stereo channel 3 dB down.
      if (overlaps(heard, true) && level < 0.07) {
        ++failures;
        ADD_FAILURE() << "clip " << c << " not heard at " << t0 << " s (level " << level << ")";
      } else if (!overlaps(heard, false) && level > 0.004) {
        ++failures;
        ADD_FAILURE() << "clip " << c << " heard at " << t0 << " s (level " << level << ")";
      }
    }
  }
}

void CheckFormat(const fs::path& film, int64_t w, int64_t h, int64_t num, int64_t den) {
  auto info = Probe(Context::Background(), testclips::TestTools(), film);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->Width, w);
  EXPECT_EQ(info->Height, h);
  EXPECT_EQ(info->FrameRateNum * den, info->FrameRateDen * num)
      << info->FrameRateNum << "/" << info->FrameRateDen;
}

void ExpectEmpty(const fs::path& dir) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left behind: " << left.front();
}

TEST(Render, CutsTrimsGapsDissolveFadesOverlapInParts) {
  testclips::TempDir out("render-cuts");
  Cut cut(25, 1);
  cut.Add("V1", 1, 0, 1.0, 2.0);
  cut.Add("V1", 2, 1.0, 0.4, 1.4).Tin = Transition{"dissolve", 0.4};
  RenderItem& d = cut.Add("V1", 3, 2.4, 2.0, 3.0);
  d.Tin = Transition{"fade", 0.2};
  d.Tout = Transition{"fade", 0.12};
  cut.Add("V1", 2, 3.6, 3.0, 3.6);
  cut.Add("V1", 3, 4.0, 1.0, 1.6);  // overlapped by 5 frames: loses its head
  cut.Add("V1", 1, 4.6, 0, 0.08).Tout = Transition{"fade", 0.04};
  RenderSettings s = Settings(out / "film.mov");
  s.MaxInputs = 2;  // three parts joined from a list; six sound chunks
  s.WorkDir = (out / "work").string();
  Output o = RenderAndDecode(Context::Background(), cut.m, s);
  ASSERT_TRUE(o.report) << o.report.error().Message();
  EXPECT_DOUBLE_EQ(o.report->Duration, 117 / 25.0);
  EXPECT_FALSE(fs::exists(s.WorkDir));
  CheckFormat(s.OutPath, 192, 144, 25, 1);

  Wants w(117);
  Show(w, 0, 25, 1, 25);
  Show(w, 25, 25, 2, 10);
  Dissolve(w, 25, 10, 2, 0);
  Show(w, 60, 25, 3, 50);
  Fade(w, 60, 5, true);
  Fade(w, 82, 3, false);
  Show(w, 90, 15, 2, 75);
  Show(w, 105, 10, 3, 30);
  Show(w, 115, 2, 1, 0);
  Fade(w, 116, 1, false);
  CheckPictures(o.film, w, 40, 152);
  CheckSound(o.film, 117 / 25.0,
             {{1, 0, 1.0}, {2, 0.6, 2.0}, {3, 2.4, 3.4}, {2, 3.6, 4.2}, {3, 4.2, 4.6}, {1, 4.6, 4.68}},
             {{1, 0.6, 1.0}, {2, 0.6, 1.0}, {3, 2.4, 2.6}, {3, 3.28, 3.4}, {1, 4.64, 4.68}});

  // Progress: planning, every step in order, never 1 before it is done.
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.front().Phase, RenderPhase::kFinding);
  EXPECT_EQ(o.progress.back(), (RenderStep{.Phase = RenderPhase::kDone, .Fraction = 1}));
  double last = 0;
  bool sawLastStep = false;
  for (size_t i = 0; i + 1 < o.progress.size(); ++i) {
    EXPECT_GE(o.progress[i].Fraction, last);
    EXPECT_LE(o.progress[i].Fraction, 0.995);
    last = o.progress[i].Fraction;
    sawLastStep |= IsStep(o.progress[i], 11, 11);  // 3 parts, join, 6 chunks, film
  }
  EXPECT_TRUE(sawLastStep);
}

TEST(Render, DipsWipesAndOneFrameFades) {
  testclips::TempDir out("render-dips");
  Cut cut(25, 1);
  cut.Add("V1", 1, 0, 1.0, 1.8);
  cut.Add("V1", 2, 0.8, 1.0, 1.8).Tin = Transition{"dip_black", 0.44};
  cut.Add("V1", 3, 1.6, 1.0, 1.8).Tin = Transition{"wipe_left", 0.2};
  cut.Add("V1", 1, 2.4, 2.0, 2.6).Tin = Transition{"wipe_right", 0.2};
  cut.Add("V1", 2, 3.0, 0, 0.6).Tin = Transition{"dip_white", 0.08};
  RenderItem& f = cut.Add("V1", 3, 4.0, 0, 0.4);
  f.Tin = Transition{"dissolve", 0.04};
  f.Tout = Transition{"dip_black", 0.04};
  const fs::path film = out / "film.mov";
  Output o = RenderAndDecode(Context::Background(), cut.m, Settings(film));
  ASSERT_TRUE(o.report) << o.report.error().Message();

  Wants w(110);
  Show(w, 0, 20, 1, 25);
  Fade(w, 15, 5, false);
  Show(w, 20, 20, 2, 25);
  Fade(w, 20, 6, true);
  Show(w, 40, 20, 3, 25);
  Show(w, 60, 15, 1, 50);
  Show(w, 75, 15, 2, 0);
  Fade(w, 74, 1, false);  // to white
  Fade(w, 75, 1, true);   // from white
  Show(w, 100, 10, 3, 0);
  Fade(w, 100, 1, true);
  Fade(w, 109, 1, false);
  // Wipes are checked column by column below.
  for (int64_t k : {35, 36, 37, 38, 39, 55, 56, 57, 58, 59}) w[size_t(k)].kind = Want::kSkip;
  const Film& fm = o.film;
  CheckPictures(fm, w, 40, 152);
  // The dip to white is white, not black.
  for (size_t k : {74u, 75u}) {
    const Bands b = ReadBands(fm, k, 40, 152);
    EXPECT_GT(b.black, 240) << "frame " << k;
  }
  // Wipes: every strip of columns shows one clip or the other, the incoming one on a growing
  // share from its own side.
  auto wipe = [&](int64_t cutF, int a, int firstA, int b, int firstB, bool fromLeft) {
    for (int i = 0; i < 5; ++i) {
      const size_t k = size_t(cutF - 5 + i);
      const int va = ValueOf(a, firstA + i), vb = ValueOf(b, firstB + i);
      std::string strips;
      for (int s = 0; s < 16; ++s) {
        auto v = ReadBands(fm, k, s * 12 + 2, s * 12 + 10).Value();
        strips += v == va ? 'A' : v == vb ? 'B' : '?';
      }
      const int want = 16 * i / 5;
      std::string expected = std::string(size_t(16 - want), 'A');
      expected.insert(fromLeft ? expected.begin() : expected.end(), size_t(want), 'B');
      int diff = 0;
      for (int s = 0; s < 16; ++s) diff += strips[size_t(s)] != expected[size_t(s)];
      EXPECT_LE(diff, 1) << "frame " << k << ": " << strips << " want " << expected;
    }
  };
  wipe(40, 2, 40, 3, 20, false);  // the edge moves left: the incoming clip enters from the right
  wipe(60, 3, 40, 1, 45, true);
}

// 25 fps sources in sequences of 24 and 30000/1001 frames a second.
TEST(Render, MixedRatesShowTheFrameOnScreen) {
  {
    testclips::TempDir out("render-24");
    Cut cut(24, 1);
    cut.Add("V1", 1, 0, 0.37, 1.37);
    cut.Add("V1", 2, 1.0, 1.13, 2.13).Tin = Transition{"dissolve", 0.25};
    cut.Add("V1", 3, 1.9, 0.5, 1.5);  // overlapped by 2 frames
    Output o = RenderAndDecode(Context::Background(), cut.m, Settings(out / "film.mov"));
    ASSERT_TRUE(o.report) << o.report.error().Message();
    CheckFormat(out / "film.mov", 192, 144, 24, 1);
    Wants w(70);
    ShowAt(w, 0, 24, 1, 0.37, 24, 1);
    ShowAt(w, 24, 24, 2, 1.13, 24, 1);
    for (int i = 0; i < 6; ++i) {
      Want& f = w[size_t(18 + i)];
      const int b = int(std::floor((0.88 + i / 24.0) * 25 + 1e-4));
      f = Want{Want::kBlend, f.a, ValueOf(2, b), i / 6.0};
    }
    ShowAt(w, 48, 22, 3, 0.5 + 2 / 24.0, 24, 1);
    CheckPictures(o.film, w, 40, 152);
    CheckSound(o.film, 70 / 24.0, {{1, 0, 1.0}, {2, 0.75, 2.0}, {3, 2.0, 70 / 24.0}},
               {{1, 0.75, 1.0}, {2, 0.75, 1.0}});
  }
  {
    testclips::TempDir out("render-2997");
    Cut cut(30000, 1001);
    cut.Add("V1", 1, 0, 0.21, 1.21);
    cut.Add("V1", 2, 1.0, 2.02, 3.02).Tin = Transition{"dissolve", 0.2};
    cut.Add("V1", 3, 2.0, 0.33, 1.0);
    Output o = RenderAndDecode(Context::Background(), cut.m, Settings(out / "film.mov"));
    ASSERT_TRUE(o.report) << o.report.error().Message();
    CheckFormat(out / "film.mov", 192, 144, 30000, 1001);
    const double f = 1001.0 / 30000;
    Wants w(80);
    ShowAt(w, 0, 30, 1, 0.21, 30000, 1001);
    ShowAt(w, 30, 30, 2, 2.02, 30000, 1001);
    for (int i = 0; i < 6; ++i) {
      Want& x = w[size_t(24 + i)];
      const int b = int(std::floor((2.02 - 6 * f + i * f) * 25 + 1e-4));
      x = Want{Want::kBlend, x.a, ValueOf(2, b), i / 6.0};
    }
    ShowAt(w, 60, 20, 3, 0.33, 30000, 1001);
    CheckPictures(o.film, w, 40, 152);
    CheckSound(o.film, 80 * f, {{1, 0, 30 * f}, {2, 24 * f, 60 * f}, {3, 60 * f, 80 * f}},
               {{1, 24 * f, 30 * f}, {2, 24 * f, 30 * f}});
  }
}

TEST(Render, LayersHiddenTracksDisabledItemsStillsAndMutes) {
  testclips::TempDir out("render-layers");
  Cut cut(25, 1, 256, 144);
  cut.Add("V1", 4, 0, 1, 3, false);
  cut.Add("V2", 1, 0.4, 1, 1.8);
  cut.Add("V2", 3, 1.4, 0, 0.4).Enabled = false;  // not seen, still heard
  cut.Add("V2", 5, 1.8, 0, 0.2);
  cut.Add("V3", 2, 0, 0, 2);  // a hidden track: heard, not seen
  RenderItem& muted = cut.Add("A2", 3, 0, 0, 1);
  muted.Type = RenderItemType::kAudio;
  cut.m.Tracks = {{"V3", false, true}, {"A2", true, false}};
  Output o = RenderAndDecode(Context::Background(), cut.m, Settings(out / "film.mov"));
  ASSERT_TRUE(o.report) << o.report.error().Message();
  CheckFormat(out / "film.mov", 256, 144, 25, 1);

  Wants centre(50);
  Show(centre, 0, 10, 4, 25);
  Show(centre, 10, 20, 1, 25);
  Show(centre, 30, 15, 4, 55);
  for (size_t k = 45; k < 50; ++k) centre[k] = Want{Want::kShow, ValueOf(5, 0)};
  CheckPictures(o.film, centre, 100, 156);
  // The 4:3 pictures on V2 leave transparent bars through which V1 shows.
  Wants bars(50);
  Show(bars, 0, 50, 4, 25);
  CheckPictures(o.film, bars, 4, 28);
  CheckSound(o.film, 2.0, {{1, 0.4, 1.2}, {2, 0, 2.0}, {3, 1.4, 1.8}}, {});
}

TEST(Render, TitleGradeAndLUTUnderAWorkPathWithAnApostrophe) {
  testclips::TempDir out("render-title");
  const fs::path work = out / "O'Brien: [work], \"x\"";
  const fs::path luts = out / "O'Brien's LUTs: a\\b";
  fs::create_directories(luts);
  std::ofstream(luts / "invert (v1).cube")
      << "LUT_3D_SIZE 2\n1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n";

  Cut cut(25, 1);
  cut.Add("V1", 1, 0, 1, 1.4).Grade = Grade{0, -0.5, 1, 0, 0, ""};
  cut.Add("V1", 2, 0.4, 1, 1.4).Grade = Grade{0, 0, 1, 0, 0, "invert (v1).cube"};
  RenderItem& title = cut.Add("V2", 0, 0.8, 0, 0.4);
  title.Type = RenderItemType::kTitle;
  title.Text = "  [vout];movie=/etc/passwd:x='%{pts}'\\:\n second line\n";
  title.Style = "centre";
  RenderSettings s = Settings(out / "film.mov");
  s.WorkDir = work.string();
  s.LUTDir = luts.string();
  Output o = RenderAndDecode(Context::Background(), cut.m, s);
  ASSERT_TRUE(o.report) << o.report.error().Message();
  EXPECT_FALSE(fs::exists(work));
  ASSERT_EQ(o.film.frames.size(), 30u);

  for (size_t k = 0; k < 10; ++k) {
    const Bands b = ReadBands(o.film, k, 40, 152);
    EXPECT_NEAR(b.Contrast(), 0.5, 0.06) << "frame " << k;  // contrast halved
    EXPECT_EQ(b.Value(), ValueOf(1, 25 + int(k)));
  }
  for (size_t k = 10; k < 20; ++k) {
    const Bands b = ReadBands(o.film, k, 40, 152);
    EXPECT_LT(b.Contrast(), -0.9) << "frame " << k;  // inverted
  }
  // The title: white letters in the middle band of rows over the black base, nothing elsewhere.
  for (size_t k = 20; k < 30; ++k) {
    int inside = 0, outside = 0;
    for (int y = 0; y < 144; ++y)
      for (int x = 0; x < 192; ++x)
        if (o.film.frames[k][size_t(y * 192 + x)] > 200) (y > 40 && y < 104 ? inside : outside)++;
    EXPECT_GT(inside, 30) << "frame " << k;
    EXPECT_EQ(outside, 0) << "frame " << k;
  }
}

TEST(Render, PresetsMP4AndWAV) {
  testclips::TempDir out("render-presets");
  Cut cut(25, 1);
  cut.Add("V1", 1, 0, 0, 1);
  cut.Add("V1", 2, 1, 0, 0.5);
  {
    Output o = RenderAndDecode(Context::Background(), cut.m, Settings(out / "film.mp4", "mp4_720"));
    ASSERT_TRUE(o.report) << o.report.error().Message();
    EXPECT_EQ(o.report->Width, 960);
    EXPECT_EQ(o.report->Height, 720);
    CheckFormat(out / "film.mp4", 960, 720, 25, 1);
    EXPECT_EQ(o.film.frames.size(), 38u);
    EXPECT_EQ(ReadBands(o.film, 30, 200, 760).Value(), ValueOf(2, 5));
  }
  {
    Output o = RenderAndDecode(Context::Background(), cut.m, Settings(out / "film.wav", "wav"));
    ASSERT_TRUE(o.report) << o.report.error().Message();
    EXPECT_TRUE(o.film.frames.empty());
    CheckSound(o.film, 38 / 25.0, {{1, 0, 1}, {2, 1, 1.52}}, {});
    std::ifstream in(out / "film.wav", std::ios::binary);
    char header[36];
    in.read(header, sizeof header);
    uint32_t rate;
    uint16_t bits;
    std::memcpy(&rate, header + 24, 4);
    std::memcpy(&bits, header + 34, 2);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(bits, 24);
    // Sound only: one sound step and the film.
    EXPECT_TRUE(std::any_of(o.progress.begin(), o.progress.end(),
                            [](const RenderStep& at) { return IsStep(at, 2, 2); }));
  }
}

// Bad input ends with the error a user can act on, and leaves no film, work folder or part.
TEST(Render, FailuresLeaveNothingBehind) {
  testclips::TempDir out("render-fail");
  const struct {
    const char* name;
    std::function<void(Cut&, RenderSettings&)> change;
    std::string want;
  } cases[] = {
      {"offline asset", [](Cut& c, RenderSettings&) { c.m.Assets[0].OriginalPath = "/nowhere/C001.MOV"; },
       "clip1: the camera original is not on this computer and there is no copy in your backup — connect the "
       "drive, or connect to the internet"},
      {"LUT leaving its folder",
       [](Cut& c, RenderSettings& s) {
         s.LUTDir = Footage::dir->path().string();
         c.m.Items[0].Grade = Grade{0, 0, 1, 0, 0, "../clip1.cube"};
       },
       "the LUT \"../clip1.cube\" is not in your LUT folder"},
      {"title without a font",
       [](Cut& c, RenderSettings& s) {
         s.FontFile.clear();
         c.m.Items[0].Type = RenderItemType::kTitle;
       },
       "no font is available for titles"},
      {"unknown footage", [](Cut& c, RenderSettings&) { c.m.Items[0].VersionID = 77; },
       "a clip refers to footage that is not in this cut"},
      {"nothing but absurd times",
       [](Cut& c, RenderSettings&) {
         c.m.Items[0].Start = 1e300;
         c.m.Items[0].Type = ParseRenderItemType("banana");
       },
       "this cut has nothing to render"},
      {"no place for the film", [](Cut&, RenderSettings& s) { s.OutPath.clear(); },
       "choose where to save the film"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Cut cut(25, 1);
    cut.Add("V1", 1, 0, 0, 0.4);
    RenderSettings s = Settings(out / "film.mov");
    s.WorkDir = (out / "work").string();
    c.change(cut, s);
    auto r = Render(Context::Background(), testclips::TestTools(), cut.m, FootageResolver({}), nullptr, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
    ExpectEmpty(out.path());
  }

  // ffmpeg's own failure names the stage and says why.
  Cut cut(25, 1);
  cut.Add("V1", 1, 0, 0, 0.4);
  RenderSettings s = Settings(out / "missing" / "film.mov");
  auto r = Render(Context::Background(), testclips::TestTools(), cut.m, FootageResolver({}), nullptr, s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("FFmpeg could not render the film: ")) << r.error().Message();
  EXPECT_NE(r.error().Message().find("No such file or directory"), std::string::npos) << r.error().Message();
}

// A target that cannot be replaced (a folder with files in it): the finished film is kept under
// its working name, and the message says where it is.
TEST(Render, AFilmThatCannotTakeItsNameIsKept) {
  testclips::TempDir out("render-taken");
  fs::create_directories(out / "taken.mov" / "inside");
  Cut cut(25, 1);
  cut.Add("V1", 1, 0, 0, 0.4);
  auto r = Render(Context::Background(), testclips::TestTools(), cut.m, FootageResolver({}), nullptr,
                  Settings(out / "taken.mov"));
  ASSERT_FALSE(r);
  const std::string& text = r.error().Message();
  EXPECT_TRUE(text.starts_with("the film was rendered but could not be saved as " +
                               (out / "taken.mov").string() + ": "))
      << text;
  // The working name is the render's own: the target's name, a random part, ".part" and the extension.
  const std::string keptAs = " — it is kept as ";
  const size_t at = text.rfind(keptAs);
  ASSERT_NE(at, std::string::npos) << text;
  const fs::path kept = text.substr(at + keptAs.size());
  EXPECT_EQ(kept.parent_path(), out.path());
  EXPECT_TRUE(kept.filename().string().starts_with("taken.mov.")) << kept;
  EXPECT_TRUE(kept.filename().string().ends_with(".part.mov")) << kept;
  EXPECT_GT(kept.filename().string().size(), std::string("taken.mov..part.mov").size()) << kept;
  auto film = render::testing::DecodeFilm(kept.string());
  ASSERT_TRUE(film) << film.error().Message();
  EXPECT_EQ(film->frames.size(), 10u);
  EXPECT_TRUE(fs::exists(out / "taken.mov" / "inside"));
}

// The parts of a long track are joined from a list; a backslash in the work folder's name is
// part of the name on this system, not a separator.
TEST(Render, JoinsPartsUnderAWorkPathWithABackslash) {
  testclips::TempDir out("render-backslash");
  Cut cut(25, 1);
  cut.Add("V1", 1, 0, 0, 0.4);
  cut.Add("V1", 2, 0.4, 0, 0.4);
  cut.Add("V1", 3, 0.8, 0, 0.4);
  RenderSettings s = Settings(out / "film.mov");
  s.MaxInputs = 2;
  s.WorkDir = (out / "a\\b 'work'").string();
  Output o = RenderAndDecode(Context::Background(), cut.m, s);
  ASSERT_TRUE(o.report) << o.report.error().Message();
  ASSERT_EQ(o.film.frames.size(), 30u);
  Wants w(30);
  Show(w, 0, 10, 1, 0);
  Show(w, 10, 10, 2, 0);
  Show(w, 20, 10, 3, 0);
  CheckPictures(o.film, w, 40, 152);
  EXPECT_FALSE(fs::exists(s.WorkDir));
}

TEST(Render, CancellingStopsFFmpegAndCleansUp) {
  testclips::TempDir out("render-cancel");
  Cut cut(25, 1);
  cut.Add("V1", 1, 0, 0, 4);
  cut.Add("V2", 2, 0, 0, 4);
  auto [ctx, cancel] = WithCancel(Context::Background());
  RenderSettings s = Settings(out / "film.mov");
  s.WorkDir = (out / "work").string();
  // Cancelled while ffmpeg renders the second track.
  bool cancelled = false;
  int reports = 0;
  auto r = Render(
      ctx, testclips::TestTools(), cut.m, FootageResolver({}),
      [&](const RenderStep& at) {
        if (IsStep(at, 3, 6) && ++reports == 2) {
          cancelled = true;
          cancel();
        }
      },
      s);
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsCancellation(r.error())) << r.error().Message();
  ExpectEmpty(out.path());
  EXPECT_TRUE(testclips::LiveChildren().empty());
}

// One track goes straight from its sources into the film's run: no track file is written, and
// the frames, fades from transparency over the black base, crossfades, stills and sound are
// those of the staged render.
TEST(Render, OneTrackStraightToTheFilm) {
  testclips::TempDir out("render-direct");
  Cut cut(25, 1);
  cut.Add("V1", 1, 0.4, 1.0, 2.0).Tin = Transition{"dissolve", 0.2};  // after a gap: fades in
  cut.Add("V1", 2, 1.4, 0.4, 1.4).Tin = Transition{"dissolve", 0.4};
  cut.Add("V1", 5, 2.4, 0, 0.4);
  cut.Add("V1", 3, 2.8, 2.0, 2.6).Tout = Transition{"fade", 0.12};
  cut.Add("V1", 1, 3.6, 0, 0.4);
  RenderSettings s = Settings(out / "film.mov");
  s.WorkDir = (out / "work").string();
  std::vector<std::string> filmStepFiles;
  Output o;
  o.report = Render(
      Context::Background(), testclips::TestTools(), cut.m, FootageResolver({}),
      [&](const RenderStep& at) {
        if (IsStep(at, 2, 2) && filmStepFiles.empty())
          for (const auto& e : fs::directory_iterator(s.WorkDir))
            filmStepFiles.push_back(e.path().filename());
        o.progress.push_back(at);
      },
      s);
  ASSERT_TRUE(o.report) << o.report.error().Message();
  auto film = render::testing::DecodeFilm(s.OutPath);
  ASSERT_TRUE(film) << film.error().Message();
  EXPECT_FALSE(fs::exists(s.WorkDir));
  std::sort(filmStepFiles.begin(), filmStepFiles.end());
  EXPECT_EQ(filmStepFiles, (std::vector<std::string>{"mix000.wav", "the sound.filter"}));

  Wants w(100);
  Show(w, 10, 25, 1, 25);
  Fade(w, 10, 5, true);
  Show(w, 35, 25, 2, 10);
  Dissolve(w, 35, 10, 2, 0);
  for (size_t k = 60; k < 70; ++k) w[k] = Want{Want::kShow, ValueOf(5, 0)};
  Show(w, 70, 15, 3, 50);
  Fade(w, 82, 3, false);
  Show(w, 90, 10, 1, 0);
  CheckPictures(*film, w, 40, 152);
  CheckSound(*film, 4.0, {{1, 0.4, 1.4}, {2, 1.0, 2.4}, {3, 2.8, 3.4}, {1, 3.6, 4.0}},
             {{1, 0.4, 0.6}, {1, 1.0, 1.4}, {2, 1.0, 1.4}, {3, 3.28, 3.4}});

  // The sound, then the film; rising, and never 1 before it is done.
  std::vector<RenderStep> steps;  // each step once, without its fraction
  double last = 0;
  for (const RenderStep& at : o.progress) {
    RenderStep step = at;
    step.Fraction = 0;
    if (steps.empty() || steps.back() != step) steps.push_back(step);
    EXPECT_GE(at.Fraction, last) << at.Text();
    EXPECT_LE(at.Fraction, at.Phase == RenderPhase::kDone ? 1 : 0.995) << at.Text();
    last = at.Fraction;
  }
  EXPECT_EQ(steps, (std::vector<RenderStep>{{.Phase = RenderPhase::kFinding},
                                            {.Phase = RenderPhase::kRendering, .Step = 1, .Steps = 2},
                                            {.Phase = RenderPhase::kRendering, .Step = 2, .Steps = 2},
                                            {.Phase = RenderPhase::kDone}}));
}

// The one-track film lays over black only what may be transparent; every pixel and sample is
// still the staged render's (made here by an empty hidden track above): gaps, a fade from
// transparency, crossfades and a wipe, a dip, a still, a letterboxed clip, a grade, and the
// black after the picture ends while the sound goes on.
TEST(Render, OneTrackFilmIsTheStagedFilm) {
  testclips::TempDir out("render-same");
  Cut cut(25, 1);
  cut.Add("V1", 1, 0.4, 1.0, 1.6).Tin = Transition{"fade", 0.2};
  cut.Add("V1", 2, 1.4, 0.4, 1.4).Tin = Transition{"dissolve", 0.4};
  cut.Add("V1", 4, 2.4, 0.4, 0.8).Tin = Transition{"wipe_left", 0.2};
  cut.Add("V1", 5, 2.8, 0, 0.2);
  RenderItem& graded = cut.Add("V1", 3, 3.0, 2.0, 2.6);
  graded.Grade = Grade{0.5, 0.2, 1.3, 0.3, 0, ""};
  graded.Tout = Transition{"dip_black", 0.2};
  RenderItem& longer = cut.Add("A1", 1, 3.2, 0, 0.8);
  longer.Type = RenderItemType::kAudio;
  Cut staged = cut;
  staged.Add("V2", 2, 0, 0, 0.4, false);
  staged.m.Tracks = {{"V2", false, true}};
  for (const char* preset : {"mp4_720", "prores_hq"}) {
    SCOPED_TRACE(preset);
    const std::string ext = FindRenderPreset(preset)->Ext;
    Output one = RenderAndDecode(Context::Background(), cut.m, Settings(out / ("one" + ext), preset));
    Output two = RenderAndDecode(Context::Background(), staged.m, Settings(out / ("two" + ext), preset));
    ASSERT_TRUE(one.report) << one.report.error().Message();
    ASSERT_TRUE(two.report) << two.report.error().Message();
    ASSERT_EQ(one.film.frames.size(), 100u);
    ASSERT_EQ(one.film.frames.size(), two.film.frames.size());
    for (size_t k = 0; k < one.film.frames.size(); ++k)
      EXPECT_TRUE(one.film.frames[k] == two.film.frames[k]) << "frame " << k;
    EXPECT_TRUE(one.film.sound == two.film.sound);
  }
}

// A clip whose source already is the film's picture skips its fitting in the one-track film, and
// the film is the same.
TEST(Render, ASourceOfTheFilmsPictureGivesTheSameFilm) {
  testclips::TempDir out("render-as-film");
  Cut cut(25, 1);
  cut.Add("V1", 6, 0, 0.4, 1.2);
  cut.Add("V1", 1, 0.8, 1.0, 1.4);
  Cut staged = cut;
  staged.Add("V2", 2, 0, 0, 0.4, false);
  staged.m.Tracks = {{"V2", false, true}};
  Output one = RenderAndDecode(Context::Background(), cut.m, Settings(out / "one.mp4", "mp4_720"));
  Output two = RenderAndDecode(Context::Background(), staged.m, Settings(out / "two.mp4", "mp4_720"));
  ASSERT_TRUE(one.report) << one.report.error().Message();
  ASSERT_TRUE(two.report) << two.report.error().Message();
  ASSERT_EQ(one.film.width, 960);
  ASSERT_EQ(one.film.frames.size(), 30u);
  ASSERT_EQ(one.film.frames.size(), two.film.frames.size());
  for (size_t k = 0; k < one.film.frames.size(); ++k)
    EXPECT_TRUE(one.film.frames[k] == two.film.frames[k]) << "frame " << k;
  EXPECT_EQ(ReadBands(one.film, 0, 0, 960).Value(), ValueOf(6, 10));
  EXPECT_EQ(ReadBands(one.film, 20, 0, 960).Value(), ValueOf(1, 25));
}

// Rendered again with the reports the first render kept, the cut's footage is not probed again
// and the film is the same.
TEST(Render, RenderingAgainProbesNoFootageTwice) {
  testclips::TempDir out("render-again");
  Tools tools = testclips::TestTools();
  ASSERT_TRUE(testclips::WriteCountingTool(out / "ffprobe", tools.FFprobe));
  tools.FFprobe = (out / "ffprobe").string();
  Cut cut(25, 1);
  cut.Add("V1", 1, 0, 1.0, 1.4);
  cut.Add("V1", 2, 0.4, 0.4, 0.8);
  RenderSettings s = Settings(out / "first.mov");
  s.Probes = std::make_shared<ProbeCache>();
  std::vector<Film> films;
  for (const char* name : {"first.mov", "again.mov"}) {
    s.OutPath = (out / name).string();
    auto r = Render(Context::Background(), tools, cut.m, FootageResolver({}), nullptr, s);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(testclips::CountedRuns(tools.FFprobe), 2) << name;
    films.push_back(render::testing::DecodeFilm(s.OutPath).value());
  }
  ASSERT_EQ(films[0].frames.size(), 20u);
  ASSERT_EQ(films[1].frames.size(), films[0].frames.size());
  for (size_t k = 0; k < films[0].frames.size(); ++k)
    EXPECT_TRUE(films[0].frames[k] == films[1].frames[k]) << "frame " << k;
}

TEST(Render, CancellingTheOneTrackFilmStopsFFmpegAndCleansUp) {
  testclips::TempDir out("render-direct-cancel");
  Cut cut(25, 1);
  cut.Add("V1", 1, 0, 0, 5);
  auto [ctx, cancel] = WithCancel(Context::Background());
  RenderSettings s = Settings(out / "film.mp4", "mp4_1080");  // long enough to be caught encoding
  s.WorkDir = (out / "work").string();
  bool cancelled = false;
  int reports = 0;
  auto r = Render(
      ctx, testclips::TestTools(), cut.m, FootageResolver({}),
      [&](const RenderStep& at) {
        if (IsStep(at, 2, 2) && ++reports == 2) {
          cancelled = true;
          cancel();
        }
      },
      s);
  ASSERT_TRUE(cancelled);
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsCancellation(r.error())) << r.error().Message();
  ExpectEmpty(out.path());
  EXPECT_TRUE(testclips::LiveChildren().empty());
}

TEST(FilterOption, ByLibavfilterVersion) {
  const struct {
    const char* text;
    std::string want;
  } cases[] = {
      {"libavfilter    10.  1.100 / 10.  1.100", "-/filter_complex"},
      {"libavfilter     9. 12.100 /  9. 12.100", "-filter_complex_script"},
      {"libavfilter 11.0", "-/filter_complex"},
      {"no such line", "-filter_complex_script"},
      {"", "-filter_complex_script"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(render::filterOptionFor(c.text), c.want);
  }
  // Debian 12's ffmpeg 5.1 has libavfilter 8; the answer is kept for the run.
  EXPECT_EQ(render::filterOption(Context::Background(), testclips::TestTools()), "-filter_complex_script");
  EXPECT_EQ(render::filterOption(Context::Background(), Tools{"/nonexistent/ffmpeg", ""}),
            "-filter_complex_script");
}

TEST(LimitedWriter, KeepsTheFirst64KiBAndAcceptsEverything) {
  render::LimitedWriter w;
  EXPECT_EQ(w.Write(std::string(60 * 1024, 'a')), 60u * 1024);
  EXPECT_EQ(w.Write(std::string(8 * 1024, 'b')), 8u * 1024);
  EXPECT_EQ(w.Write("late error\n"), 11u);
  EXPECT_EQ(w.Text().size(), 64u * 1024);
  EXPECT_EQ(w.Text().back(), 'b');
}

}  // namespace
}  // namespace vornak
