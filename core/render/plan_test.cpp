/*
 * Checks buildPlan on small in-memory cuts and internal::layoutTransitions on hand-made segments,
 * comparing exact frame numbers. Footage stands in for the resolver and the probe, so no media
 * file is read, while Model, Clip and Asset build the cut that PlanOf hands to buildPlan. A
 * Footage has to be set up before planning, because its callbacks read its maps during the run,
 * and its counters are looked at afterwards. At the usual 25 frames a second, a frame lasts 0.04
 * s.
 */
#include "core/render/plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

namespace vornak::render {
namespace {

using internal::layoutTransitions;

// Planning against footage described in memory: each asset resolves to "/media/<version>.mov",
// every file lasts `duration` seconds with picture and sound. Counts resolver and probe calls.
struct Footage {
  // Keyed by version ID, and replaces the default path for that version; infos is keyed by the
  // resolved path instead, so two versions sharing a file also share its entry.
  std::map<int64_t, MediaSource> sources;
  std::map<std::string, MediaInfo> infos;
  std::map<int64_t, Error> resolveErrors;
  // A plain int is enough here: buildPlan calls the resolver from its own thread, both when it
  // collects the files to probe and when it places items.
  int resolves = 0;
  std::atomic<int> probes = 0;  // probes run side by side

  // The returned function keeps a pointer to this Footage, which must outlive the planning. A call
  // is counted before the lookup, so failing ones count too, and an entry in resolveErrors wins
  // over one in sources.
  RenderResolver Resolver() {
    return [this](const Context&, const RenderAsset& a) -> Result<MediaSource> {
      ++resolves;
      if (auto e = resolveErrors.find(a.VersionID); e != resolveErrors.end()) return Fail(e->second);
      if (auto s = sources.find(a.VersionID); s != sources.end()) return s->second;
      return MediaSource{"/media/" + std::to_string(a.VersionID) + ".mov", false};
    };
  }
  // Probes may run at the same time and read infos without a lock, so a test must not change infos
  // while buildPlan is running.
  ProbeFunc Probe() {
    return [this](const Context&, const std::string& path) -> Result<MediaInfo> {
      ++probes;
      if (auto i = infos.find(path); i != infos.end()) return i->second;
      MediaInfo m;
      // Longer than the clips that rely on this default, so a clip is shortened only where a test
      // supplies its own duration.
      m.Duration = 60;
      m.HasVideo = m.HasAudio = true;
      return m;
    };
  }
};

RenderAsset Asset(int64_t v, std::string_view kind = "video") {
  RenderAsset a;
  a.VersionID = v;
  a.Kind = ParseRenderAssetKind(kind);
  // The error messages, warnings and proxy list checked below contain this name, so changing its
  // form breaks those expectations.
  a.Name = "clip" + std::to_string(v);
  return a;
}

// Start is a timeline position, while in and out are source times, all in seconds; the clip
// therefore ends at start + (out - in). Sound is switched on so that the clip reaches the mix, and
// Enabled keeps the default of RenderItem.
RenderItem Clip(std::string track, double start, double in, double out, int64_t version = 1) {
  RenderItem it;
  it.Type = RenderItemType::kVideo;
  it.Track = std::move(track);
  it.Start = start;
  it.In = in;
  it.Out = out;
  it.VersionID = version;
  it.Sound = true;
  return it;
}

RenderModel Model(std::vector<RenderItem> items, int64_t num = 25, int64_t den = 1) {
  RenderModel m;
  m.RateNum = num;
  m.RateDen = den;
  m.Width = 1920;
  m.Height = 1080;
  m.Items = std::move(items);
  // Versions 1 to 4 are known to the cut, which is why a clip of version 99 can serve as the
  // unknown asset. Tracks stay empty, so each track gets the default flags.
  for (int v = 1; v <= 4; ++v) m.Assets.push_back(Asset(v));
  return m;
}

RenderSettings Settings(std::string preset = "prores_hq") {
  RenderSettings s;
  // The result is dereferenced unchecked, so the name must be that of an existing preset. The
  // default, prores_hq, sets no height of its own and so keeps the size of the sequence.
  s.Preset = *FindRenderPreset(preset);
  s.OutPath = "/films/cut.mov";
  return s;
}

Result<Plan> PlanOf(const RenderModel& m, Footage& f, RenderSettings s = Settings()) {
  return buildPlan(Context::Background(), f.Probe(), m, f.Resolver(), s);
}

TEST(BuildPlan, OutputRate) {
  // Rates from 10 to 120 fps, both ends included, are kept as their exact fraction; others become
  // 25/1. 1/1 is a valid fraction but only 1 fps, and 24/0 is turned down before the division.
  const struct {
    int64_t num, den;
    Rate want;
  } cases[] = {
      {30000, 1001, {30000, 1001}},
      {1, 1, {25, 1}},
      {0, 0, {25, 1}},
      {120, 1, {120, 1}},
      {121, 1, {25, 1}},
      {10, 1, {10, 1}},
      {24, 0, {25, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
    Footage f;
    auto p = PlanOf(Model({Clip("V1", 0, 0, 1)}, c.num, c.den), f);
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->r, c.want);
  }
}

TEST(BuildPlan, OutputSize) {
  // With a preset height the width follows the sequence's shape: 1080 * 1080 / 1920 = 607.5,
  // rounded to 608. Each side must lie within 16 to 8192, and one bad side replaces both, so
  // 9000x1080 becomes 1920x1080. Odd sides lose one pixel, as 1081 does.
  const struct {
    const char* name;
    int64_t w, h;
    std::string preset;
    int64_t wantW, wantH;
  } cases[] = {
      {"720p from 1080p", 1920, 1080, "mp4_720", 1280, 720},
      {"portrait 607.5 rounds up", 1080, 1920, "mp4_1080", 608, 1080},
      {"sequence size made even", 1918, 1081, "prores_hq", 1918, 1080},
      {"too small falls back", 8, 8, "prores_hq", 1920, 1080},
      {"too large falls back", 9000, 1080, "prores_hq", 1920, 1080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Footage f;
    RenderModel m = Model({Clip("V1", 0, 0, 1)});
    m.Width = c.w;
    m.Height = c.h;
    auto p = PlanOf(m, f, Settings(c.preset));
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(p->w, c.wantW);
    EXPECT_EQ(p->h, c.wantH);
    EXPECT_EQ(p->report.Width, c.wantW);
    EXPECT_EQ(p->report.Height, c.wantH);
    EXPECT_EQ(p->report.OutPath, "/films/cut.mov");
  }
}

TEST(BuildPlan, FramesRoundHalvesUp) {
  Footage f;
  // Start and end are rounded separately and the length is their difference: 1.5 s is 37.5 frames,
  // rounded to 38, and the end at 3.5 s is 87.5, rounded to 88, which leaves 50.
  auto p = PlanOf(Model({Clip("V1", 1.5, 0, 2)}), f);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->tracks.size(), 1u);
  const auto& t = p->tracks[0];
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].kind, SegmentKind::kGap);
  EXPECT_EQ(t[0].lenF, 38);
  EXPECT_EQ(t[1].startF, 38);
  EXPECT_EQ(t[1].lenF, 50);
  EXPECT_EQ(p->durF, 88);
  EXPECT_DOUBLE_EQ(p->report.Duration, 88.0 / 25);
}

TEST(BuildPlan, OverlappedItemLosesItsHeadInPictureAndSound) {
  Footage f;
  // The second starts 10 frames (0.4 s) before the first ends.
  auto p = PlanOf(Model({Clip("V1", 0, 0, 2, 1), Clip("V1", 1.6, 5, 7, 2)}), f);
  ASSERT_TRUE(p);
  const auto& t = p->tracks[0];
  ASSERT_EQ(t.size(), 2u);
  // The item was placed at frame 40 but the one before it ends at 50, so it starts there. Its end
  // stays at frame 90, and the 10 lost frames move the in point from 5 to 5 + 10/25 = 5.4 s.
  EXPECT_EQ(t[1].startF, 50);
  EXPECT_EQ(t[1].lenF, 40);  // ends at 3.6 s as placed
  EXPECT_DOUBLE_EQ(t[1].inSec, 5.4);
  // The mix holds its own copies of the segments, so the trimmed head has to be checked there as
  // well as in the picture track.
  ASSERT_EQ(p->sounds.size(), 2u);
  EXPECT_DOUBLE_EQ(p->sounds[1].inSec, 5.4);
  EXPECT_EQ(p->sounds[1].startF, 50);
}

TEST(BuildPlan, ShortSourceShortensWithWarning) {
  Footage f;
  MediaInfo three;
  three.Duration = 3;
  three.HasVideo = three.HasAudio = true;
  f.infos["/media/1.mov"] = three;
  // The cut wants 4 s (100 frames) from 1 s into a 3 s file. Only 3 - 1 = 2 s, or 50 frames, are
  // there, so the other 50 frames are reported as 2.00 s.
  auto p = PlanOf(Model({Clip("V1", 0, 1, 5)}), f);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tracks[0][0].lenF, 50);
  ASSERT_EQ(p->report.Warnings.size(), 1u);
  EXPECT_EQ(p->report.Warnings[0], "clip1 ends early; the clip was shortened by 2.00s");
}

TEST(BuildPlan, Errors) {
  MediaInfo soundOnly;
  soundOnly.Duration = 10;
  soundOnly.HasAudio = true;
  MediaInfo tiny;
  tiny.Duration = 1;
  tiny.HasVideo = true;
  // The first two cases share a message but not a path: an empty model is refused at once, while
  // unusable items are dropped and leave a film of length 0. In the last case the 1 s file ends
  // before the in point at 2 s, which leaves -25 frames.
  const struct {
    const char* name;
    RenderModel model;
    std::map<std::string, MediaInfo> infos;
    std::string want;
  } cases[] = {
      {"no items", Model({}), {}, "this cut has nothing to render"},
      {"only unusable items",
       Model({Clip("V1", -1, 0, 2), Clip("V1", 0, 2, 2)}),
       {},
       "this cut has nothing to render"},
      {"unknown asset",
       Model({Clip("V1", 0, 0, 1, 99)}),
       {},
       "a clip refers to footage that is not in this cut"},
      {"no picture", Model({Clip("V1", 0, 0, 1)}), {{"/media/1.mov", soundOnly}}, "clip1 has no picture"},
      {"in point past the end",
       Model({Clip("V1", 0, 2, 3)}),
       {{"/media/1.mov", tiny}},
       "clip1 is shorter than the cut expects — is it the right file?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Footage f;
    f.infos = c.infos;
    auto p = PlanOf(c.model, f);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Message(), c.want);
  }
}

TEST(BuildPlan, ResolverAndProbeErrorsNameTheAsset) {
  const Error offline = NewSentinel("the camera original is not on this computer");
  Footage f;
  f.resolveErrors.emplace(1, offline);
  auto p = PlanOf(Model({Clip("V1", 0, 0, 1)}), f);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "clip1: the camera original is not on this computer");
  // The asset's name is put in front of the message, yet the original error is kept as the cause,
  // so callers can still recognise it by identity.
  EXPECT_TRUE(Is(p.error(), offline));

  // A fresh Footage is needed because f still fails to resolve version 1, and planning would stop
  // before it reached the probe.
  Footage g;
  ProbeFunc broken = [](const Context&, const std::string&) -> Result<MediaInfo> {
    return Fail("moov atom not found");
  };
  auto q = buildPlan(Context::Background(), broken, Model({Clip("V1", 0, 0, 1)}), g.Resolver(), Settings());
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().Message(), "clip1 could not be read: moov atom not found");
}

TEST(BuildPlan, ResolvesOncePerAssetProbesOncePerPathListsProxiesOnce) {
  Footage f;
  f.sources[1] = {"/proxies/a.mp4", true};
  f.sources[2] = {"/proxies/a.mp4", true};  // two versions sharing one file
  f.sources[3] = {"/orig/c.mov", false};
  RenderModel m = Model({Clip("V1", 0, 0, 1, 2), Clip("V1", 1, 0, 1, 1), Clip("V1", 2, 0, 1, 2),
                         Clip("V2", 0, 0, 1, 3), Clip("A1", 0, 0, 1, 1)});
  auto p = PlanOf(m, f);
  ASSERT_TRUE(p) << p.error().Message();
  // Five items use three versions, and those use two paths. The proxy list follows first use on
  // the timeline, hence clip2 before clip1.
  EXPECT_EQ(f.resolves, 3);
  EXPECT_EQ(f.probes, 2);
  EXPECT_EQ(p->report.FromProxies, (std::vector<std::string>{"clip2", "clip1"}));
}

// Footage is resolved ahead of planning only where planning is sure to need it: never for an item
// the one before covers, but still for one that a short file before it leaves room for.
TEST(BuildPlan, ResolvesAheadOnlyWhatPlanningUses) {
  Footage f;
  std::vector<int64_t> asked;
  RenderResolver resolve = [&](const Context&, const RenderAsset& a) -> Result<MediaSource> {
    asked.push_back(a.VersionID);
    return MediaSource{"/media/" + std::to_string(a.VersionID) + ".mov", false};
  };
  // Clip 2 lies under clip 1 (0–10 s) and clip 3 after it.
  RenderModel covered = Model({Clip("V1", 0, 0, 10, 1), Clip("V1", 2, 0, 3, 2), Clip("V1", 10, 0, 1, 3)});
  auto p = buildPlan(Context::Background(), f.Probe(), covered, resolve, Settings());
  ASSERT_TRUE(p) << p.error().Message();
  // Clip 2 would end at frame 125, but clip 1 runs to 250, so its length comes out as -125 and it
  // is skipped before its footage is asked for.
  EXPECT_EQ(asked, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(p->tracks[0].size(), 2u);

  // Clip 1's file holds only 4 s, so clip 2 shows from 4 s to 5 s.
  asked.clear();
  // The index operator creates a blank entry instead of changing the 60 s default, so HasVideo
  // must be set too or planning would fail with "has no picture".
  f.infos["/media/1.mov"].Duration = 4;
  f.infos["/media/1.mov"].HasVideo = true;
  p = buildPlan(Context::Background(), f.Probe(), covered, resolve, Settings());
  ASSERT_TRUE(p) << p.error().Message();
  // The pass ahead of planning trusts the lengths in the cut and asks for 1 and 3. Planning then
  // finds that clip 1 stops at frame 100 and needs clip 2 after all, so it is asked for last; 3 is
  // already stored.
  EXPECT_EQ(asked, (std::vector<int64_t>{1, 3, 2}));
  ASSERT_EQ(p->tracks[0].size(), 4u);  // clip 1, clip 2, a gap, clip 3
  EXPECT_EQ(p->tracks[0][1].item->VersionID, 2);
  EXPECT_EQ(p->tracks[0][1].startF, 100);
  EXPECT_EQ(p->tracks[0][1].lenF, 25);

  // A resolver that fails is asked once, and planning reports it.
  f.infos.clear();
  asked.clear();
  RenderResolver failing = [&](const Context&, const RenderAsset& a) -> Result<MediaSource> {
    asked.push_back(a.VersionID);
    if (a.VersionID == 3) return Fail("offline");
    return MediaSource{"/media/" + std::to_string(a.VersionID) + ".mov", false};
  };
  p = buildPlan(Context::Background(), f.Probe(), covered, failing, Settings());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "clip3: offline");
  // The failure is stored like a success, so planning gets it back without a second call to the
  // resolver.
  EXPECT_EQ(asked, (std::vector<int64_t>{1, 3}));
}

TEST(BuildPlan, ImagesAreNotProbedAndGiveNoSound) {
  Footage f;
  RenderModel m = Model({});
  m.Assets = {Asset(1, "image")};
  // Clip leaves Sound on, so the empty mix below comes from the item being a still of an image,
  // not from a switched-off flag.
  RenderItem still = Clip("V1", 0, 0, 2);
  still.Type = RenderItemType::kStill;
  m.Items = {still};
  auto p = PlanOf(m, f);
  ASSERT_TRUE(p);
  EXPECT_EQ(f.probes, 0);
  EXPECT_EQ(p->tracks[0][0].kind, SegmentKind::kStill);
  EXPECT_TRUE(p->sounds.empty());
}

TEST(BuildPlan, TracksLayersAndFlags) {
  Footage f;
  RenderModel m = Model({Clip("V2", 0, 0, 1, 1), Clip("A1", 0, 0, 4, 2), Clip("V10", 0, 0, 1, 3),
                         Clip("V1", 0, 0, 2, 4), Clip("V3", 0, 0, 1, 1), Clip("A2", 0, 0, 3, 2)});
  m.Items[1].Type = RenderItemType::kAudio;
  m.Items[1].Enabled = true;
  m.Items[5].Type = RenderItemType::kAudio;
  m.Items[4].Enabled = false;                             // disabled picture: still sounds
  m.Tracks = {{"V2", false, true}, {"A2", true, false}};  // V2 hidden, A2 muted
  auto p = PlanOf(m, f);
  ASSERT_TRUE(p) << p.error().Message();
  // Tracks are ordered by number, not as text, which would put V10 before V2. The 50 frames
  // checked next identify V1, the one picture item that lasts 2 s.
  ASSERT_EQ(p->tracks.size(), 4u);  // V1, V2, V3, V10
  EXPECT_EQ(p->tracks[0][0].lenF, 50);
  // Hidden and disabled items stay in the layout as kHidden segments and keep their frames, so the
  // items around them do not move.
  EXPECT_EQ(p->tracks[1][0].kind, SegmentKind::kHidden);
  EXPECT_EQ(p->tracks[2][0].kind, SegmentKind::kHidden);
  EXPECT_EQ(p->tracks[3][0].kind, SegmentKind::kClip);
  EXPECT_EQ(p->durF, 100);  // the 4 s sound item counts
  // Sounds: V1, V2 (hidden track, sound on), V3 (disabled, sound on), V10, A1; not the muted A2.
  EXPECT_EQ(p->sounds.size(), 5u);
}

TEST(BuildPlan, SoundRules) {
  // The item's type decides, not the letter of its track: video items on A1 follow Sound and
  // ignore Enabled, audio items do the reverse. A muted track silences either kind.
  const struct {
    const char* name;
    std::string type;
    bool sound, enabled, muted;
    std::string kind;
    bool want;
  } cases[] = {
      {"video with sound", "video", true, true, false, "video", true},
      {"video without sound", "video", false, true, false, "video", false},
      {"disabled video keeps its sound", "video", true, false, false, "video", true},
      {"muted track", "video", true, true, true, "video", false},
      {"audio item", "audio", false, true, false, "video", true},
      {"disabled audio item", "audio", false, false, false, "video", false},
      {"image assets give no sound", "video", true, true, false, "image", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Footage f;
    RenderModel m = Model({Clip("A1", 0, 0, 1)});
    m.Items[0].Type = ParseRenderItemType(c.type);
    m.Items[0].Sound = c.sound;
    m.Items[0].Enabled = c.enabled;
    m.Assets = {Asset(1, c.kind)};
    m.Tracks = {{"A1", c.muted, false}};
    auto p = PlanOf(m, f);
    // Planning succeeds even when nothing is mixed, because the item still adds to the film's
    // length.
    ASSERT_TRUE(p) << p.error().Message();
    EXPECT_EQ(!p->sounds.empty(), c.want);
  }
}

TEST(BuildPlan, OnlySoundTracksGiveNoPictureTracks) {
  Footage f;
  RenderModel m = Model({Clip("A1", 0, 0, 3)});
  m.Items[0].Type = RenderItemType::kAudio;
  auto p = PlanOf(m, f);
  ASSERT_TRUE(p);
  // A picture track is added only when it has picture items, so a cut with sound alone gives an
  // empty list instead of a track of gaps.
  EXPECT_TRUE(p->tracks.empty());
  EXPECT_EQ(p->durF, 75);
  EXPECT_EQ(p->sounds.size(), 1u);
}

TEST(BuildPlan, AudioItemFadesAndPictureTransitionsReachTheSound) {
  Footage f;
  RenderModel m = Model({Clip("A1", 0, 0, 2), Clip("V1", 0, 0, 2, 2), Clip("V1", 2, 1, 3, 3)});
  m.Items[0].Type = RenderItemType::kAudio;
  m.Items[0].Tin = Transition{"fade", 0.4};
  m.Items[0].Tout = Transition{"fade", 9};
  // The dissolve needs 0.4 * 25 = 10 frames of source before the in point; starting at 1 s offers
  // 25, so it keeps its full length.
  m.Items[2].Tin = Transition{"dissolve", 0.4};
  auto p = PlanOf(m, f);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->sounds.size(), 3u);
  // Sounds come in track order: V1's two, then A1.
  EXPECT_EQ(p->sounds[0].audioOut, 10);
  // The layout works on the picture copies, and the pre-roll and fades are then copied to the
  // sounds through soundIndex. Both sides of the dissolve get a 10-frame sound fade.
  EXPECT_EQ(p->sounds[1].preF, 10);
  EXPECT_EQ(p->sounds[1].audioIn, 10);
  EXPECT_EQ(p->sounds[2].audioIn, 10);
  EXPECT_EQ(p->sounds[2].audioOut, 50);  // limited to the item
}

TEST(BuildPlan, AbsurdTimesAreLeftOut) {
  Footage f;
  RenderModel m = Model({Clip("V1", 0, 0, 1), Clip("V1", 1e300, 0, 1), Clip("V1", 2, 0, 1e12),
                         Clip("V1", 2, -5, 1), Clip("V1", 3, 0, std::numeric_limits<double>::infinity())});
  auto p = PlanOf(m, f);
  ASSERT_TRUE(p) << p.error().Message();
  // One item of 1 s is left. The others are dropped without an error: two have times beyond a day,
  // one has a negative in point and one an infinite out point.
  EXPECT_EQ(p->durF, 25);
}

TEST(BuildPlan, CancelledContextStops) {
  Footage f;
  // Cancelled before planning starts, so the check ahead of the first item stops it; the error has
  // to come through buildPlan still recognisable as a cancellation.
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto p = buildPlan(ctx, f.Probe(), Model({Clip("V1", 0, 0, 1)}), f.Resolver(), Settings());
  ASSERT_FALSE(p);
  EXPECT_TRUE(IsCancellation(p.error()));
}

// Layout: segments are given as on a track after planning.
Segment Seg(int64_t startF, int64_t lenF, double in = 10, SegmentKind kind = SegmentKind::kClip) {
  Segment s;
  s.kind = kind;
  s.startF = startF;
  s.lenF = lenF;
  s.inSec = in;
  // Layout reads the item of each segment that is not a gap, so one must be present even when the
  // test sets no transition.
  s.item = RenderItem{};
  s.item->In = in;
  return s;
}

TEST(LayoutTransitions, GapsFromFrameZero) {
  // A gap is inserted only where a segment starts after the previous end: frames 0 to 10 and 20 to
  // 30 are filled, while the segments meeting at 15 touch and get none.
  auto out = layoutTransitions(25, 1, {Seg(10, 5), Seg(15, 5), Seg(30, 5)});
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0].kind, SegmentKind::kGap);
  EXPECT_EQ(out[0].lenF, 10);
  EXPECT_EQ(out[3].kind, SegmentKind::kGap);
  EXPECT_EQ(out[3].startF, 20);
  EXPECT_EQ(out[3].lenF, 10);
  EXPECT_EQ(out[4].startF, 30);
}

TEST(LayoutTransitions, Crossfades) {
  using enum SegmentKind;
  // The crossfade is the shortest of the wanted length, both segments and, for clips, the source
  // before the in point. An in point of 0.4 s gives 10 frames, so a 25-frame dissolve shrinks to
  // 10; 0.04 s gives one, below the minimum of two. A 4 s dissolve is 100 frames, cut to the 40 of
  // the segment before.
  const struct {
    const char* name;
    std::string type;
    double dur, in;
    SegmentKind kind, prevKind;
    int64_t wantPre;
    std::string wantX;
  } cases[] = {
      {"dissolve limited by source before in", "dissolve", 1, 0.4, kClip, kClip, 10, "fade"},
      {"one frame of source: no crossfade", "dissolve", 1, 0.04, kClip, kClip, 0, ""},
      {"wipe left", "wipe_left", 0.2, 10, kClip, kClip, 5, "wipeleft"},
      {"wipe right", "wipe_right", 0.2, 10, kClip, kClip, 5, "wiperight"},
      {"still needs no source before", "dissolve", 0.4, 0, kStill, kClip, 10, "fade"},
      {"title needs no source before", "dissolve", 0.4, 0, kTitle, kClip, 10, "fade"},
      {"limited by the previous segment", "dissolve", 4, 10, kClip, kClip, 40, "fade"},
      {"hidden neighbour: none", "dissolve", 0.4, 10, kClip, kHidden, 0, ""},
      {"fade is a hard cut", "fade", 0.4, 10, kClip, kClip, 0, ""},
      {"unknown type is a hard cut", "sparkle", 0.4, 10, kClip, kClip, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Segment a = Seg(0, 40, 0, c.prevKind);
    Segment b = Seg(40, 60, c.in, c.kind);
    b.item->Tin = Transition{c.type, c.dur};
    auto out = layoutTransitions(25, 1, {a, b});
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].preF, c.wantPre);
    EXPECT_EQ(out[1].xfade, c.wantX);
    // The sound fades are as long as the pre-roll on both sides of the cut, and stay 0 when the
    // crossfade is dropped.
    EXPECT_EQ(out[1].audioIn, c.wantPre);
    EXPECT_EQ(out[0].audioOut, c.wantPre);
    EXPECT_FALSE(out[1].fadeIn);
    EXPECT_FALSE(out[0].fadeOut);
  }
}

TEST(LayoutTransitions, PreviousToutServesWhenNoTin) {
  Segment a = Seg(0, 40), b = Seg(40, 40);
  // The second segment has no Tin, so it takes this Tout as its own incoming transition: 0.2 s, or
  // 5 frames.
  a.item->Tout = Transition{"dissolve", 0.2};
  auto out = layoutTransitions(25, 1, {a, b});
  EXPECT_EQ(out[1].preF, 5);
  EXPECT_FALSE(out[0].fadeOut);  // it has a next neighbour: no fade out
}

TEST(LayoutTransitions, Dips) {
  // The outgoing side gets half the frames, rounded down, and the incoming side the rest: 11
  // splits into 5 and 6, and the fade out starts at 40 - 5 = 35. A single frame leaves 0 for the
  // outgoing side, which then gets no fade.
  const struct {
    const char* name;
    std::string type;
    int64_t frames;
    std::optional<FadeSpec> wantOut, wantIn;
  } cases[] = {
      {"dip black of 11", "dip_black", 11, FadeSpec{35, 5, "black"}, FadeSpec{0, 6, "black"}},
      {"dip white of 2", "dip_white", 2, FadeSpec{39, 1, "white"}, FadeSpec{0, 1, "white"}},
      {"dip of 1: fade in only", "dip_black", 1, std::nullopt, FadeSpec{0, 1, "black"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second clip starts at the very beginning of its source, which would rule out a
    // crossfade; a dip overlaps nothing and so keeps its full length.
    Segment a = Seg(0, 40), b = Seg(40, 40, 0);
    b.item->Tin = Transition{c.type, c.frames / 25.0};
    auto out = layoutTransitions(25, 1, {a, b});
    EXPECT_EQ(out[0].fadeOut, c.wantOut);
    EXPECT_EQ(out[1].fadeIn, c.wantIn);
    EXPECT_EQ(out[1].preF, 0);
    EXPECT_EQ(out[1].audioIn, c.wantIn->durF);
    EXPECT_EQ(out[0].audioOut, c.wantOut ? c.wantOut->durF : 0);
  }
}

TEST(LayoutTransitions, EdgeFades) {
  const struct {
    const char* name;
    std::string type;
    std::string wantColor;
  } cases[] = {{"dissolve from transparency", "dissolve", ""},
               {"dip black from transparency", "dip_black", ""},
               {"dip white from white", "dip_white", "white"},
               {"fade", "fade", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Frames 30 to 50 become a gap, so neither segment has a neighbour and each transition turns
    // into a fade at the segment's own edge. Only dip_white keeps a colour there.
    Segment a = Seg(0, 30), b = Seg(50, 30);
    a.item->Tin = Transition{c.type, 0.5};
    a.item->Tout = Transition{c.type, 2};
    b.item->Tin = Transition{c.type, 0.2};
    auto out = layoutTransitions(25, 1, {a, b});
    ASSERT_EQ(out.size(), 3u);
    // 0.5 s is 12.5 frames, rounded up to 13. The 2 s fade out would take 50 frames but is held to
    // the segment's 30, so it starts at frame 0 and overlaps the fade in.
    EXPECT_EQ(out[0].fadeIn, (FadeSpec{0, 13, c.wantColor}));
    EXPECT_EQ(out[0].fadeOut, (FadeSpec{0, 30, c.wantColor}));  // limited to the segment
    EXPECT_EQ(out[0].audioIn, 13);
    EXPECT_EQ(out[0].audioOut, 30);
    EXPECT_EQ(out[2].fadeIn, (FadeSpec{0, 5, c.wantColor}));
    EXPECT_EQ(out[2].preF, 0);
  }
}

}  // namespace
}  // namespace vornak::render
