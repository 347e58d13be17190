/*
 * Pins the filter-graph text that the render builds, mostly as exact strings, without running
 * ffmpeg on any of it. SmallPlan and ClipSeg supply the plan and segments; a test changes the few
 * fields it needs, calls one builder with a fresh Job, and reads back the job's inputs and chains.
 * Labels carry numbers from Job::counter, so the expected strings also fix the order in which the
 * builders take numbers. Only the title and LUT tests touch the disk, each in its own temporary
 * folder.
 */
#include "core/render/filters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/media/testclips.h"

namespace vornak::render {
namespace {

namespace fs = std::filesystem;
using internal::fadeFilter;
using internal::filterPath;
using internal::gradeFilters;

// 25 frames a second makes one frame 0.04 s, so the expected times below are frame counts divided
// by 25. Font and LUT folder are not set here; a test that needs a font sets it.
Plan SmallPlan() {
  Plan p;
  p.r = {25, 1};
  p.w = 320;
  p.h = 180;
  return p;
}

// The segment's total is preF + lenF frames, and `in` is where the part after the pre-roll begins.
// The media path is only copied into the arguments, so no such file has to exist.
Segment ClipSeg(double in, int64_t lenF, int64_t preF = 0) {
  Segment s;
  s.kind = SegmentKind::kClip;
  s.item = RenderItem{};
  s.item->In = in;
  s.inSec = in;
  s.lenF = lenF;
  s.preF = preF;
  s.src.Path = "/media/a.mov";
  return s;
}

// The in point at 10 s less the 0.5 s margin is 9.5, floored to a seek of 9. The remaining 1 s
// becomes a shift of 1000000 microseconds plus the 10 of tie tolerance.
TEST(PictureSegment, ClipSeeksEarlyToAWholeSecondAndShiftsExactly) {
  Plan p = SmallPlan();
  Job job;
  auto label = pictureSegment(p, job, ClipSeg(10, 50), "/work", 0);
  ASSERT_TRUE(label);
  EXPECT_EQ(*label, "s0");
  ASSERT_EQ(job.inputs.size(), 1u);
  // Seeks to 9 s and reads the 1 s before the in point, the 2 s clip and two frames more.
  EXPECT_EQ(job.inputs[0],
            (std::vector<std::string>{"-ss", "9.000000", "-t", "3.080000", "-i", "/media/a.mov"}));
  EXPECT_EQ(job.chains[0],
            "[0:v]settb=AVTB,setpts=PTS-1000010,fps=25/1:round=up:start_time=0,"
            "scale=320:180:force_original_aspect_ratio=decrease:flags=bicubic,format=yuva420p,"
            "pad=320:180:(ow-iw)/2:(oh-ih)/2:color=black@0,"
            "tpad=stop_mode=clone:stop_duration=2.000000,trim=end_frame=50,settb=1/25,setpts=N[s0]");

  // With 10 frames of pre-roll the segment starts 0.4 s earlier and delivers 60 frames.
  Job pre;
  // The start moves to 10 - 10/25 = 9.6 s, which still floors to a seek of 9. Reading takes 0.6 +
  // 2.4 + 0.08 = 3.08 s, the same as before, because the longer segment makes up for the earlier
  // start; only the shift and the trim tell the two cases apart.
  ASSERT_TRUE(pictureSegment(p, pre, ClipSeg(10, 50, 10), "/work", 3));
  EXPECT_EQ(pre.inputs[0],
            (std::vector<std::string>{"-ss", "9.000000", "-t", "3.080000", "-i", "/media/a.mov"}));
  EXPECT_NE(pre.chains[0].find("setpts=PTS-600010,"), std::string::npos);
  EXPECT_NE(pre.chains[0].find("trim=end_frame=60,"), std::string::npos);
  EXPECT_TRUE(pre.chains[0].ends_with("[s3]"));

  // Near the start of the source there is nothing earlier to seek to.
  Job early;
  // 0.2 - 0.5 floors to -1, which is raised to 0; the whole 0.2 s is then left to the shift.
  ASSERT_TRUE(pictureSegment(p, early, ClipSeg(0.2, 5), "/work", 0));
  EXPECT_EQ(early.inputs[0][1], "0.000000");
  EXPECT_NE(early.chains[0].find("setpts=PTS-200010,"), std::string::npos);
}

// The grade has to come before scaling and the fades after the trim. With 10 frames of pre-roll
// the fade-in starts at tick 0 + 10 + 1 = 11, or 0.44 s, and the fade-out at tick 40 + 10 = 50, or
// 2 s. The final setpts=N takes back the one-frame offset that setpts=N+1 gave the fades.
TEST(PictureSegment, FadesAndGrade) {
  Plan p = SmallPlan();
  Segment s = ClipSeg(10, 50, 10);
  s.fadeIn = FadeSpec{0, 5, ""};
  s.fadeOut = FadeSpec{40, 10, "black"};
  s.item->Grade = Grade{1, 0, 1, 0, 0, ""};
  Job job;
  ASSERT_TRUE(pictureSegment(p, job, s, "/work", 0));
  const std::string& c = job.chains[0];
  EXPECT_NE(c.find("fps=25/1:round=up:start_time=0,exposure=exposure=0.6000,scale="), std::string::npos) << c;
  // Fades count from the chain's first frame, pre-roll included.
  EXPECT_NE(c.find("settb=1/25,setpts=N+1,fade=t=in:st=0.440000:d=0.200000:alpha=1,"
                   "fade=t=out:st=2.000000:d=0.400000:color=0x000001,setpts=N[s0]"),
            std::string::npos)
      << c;
}

// A still is looped for one second longer than its 2 s, and trim then cuts it to the exact frame
// count.
TEST(PictureSegment, StillGapHidden) {
  Plan p = SmallPlan();
  Segment still = ClipSeg(0, 50);
  still.kind = SegmentKind::kStill;
  still.src.Path = "/media/a.png";
  Job job;
  ASSERT_TRUE(pictureSegment(p, job, still, "/work", 1));
  EXPECT_EQ(job.inputs[0], (std::vector<std::string>{"-loop", "1", "-framerate", "25/1", "-t", "3.000000",
                                                     "-i", "/media/a.png"}));
  EXPECT_TRUE(job.chains[0].starts_with("[0:v]setpts=PTS-STARTPTS,fps=25/1,scale=")) << job.chains[0];

  // Gaps and hidden items return before the common tail, which is where fades are added. They open
  // no input although ClipSeg gave them a path. 12 frames are 0.48 s, plus the spare second.
  for (SegmentKind kind : {SegmentKind::kGap, SegmentKind::kHidden}) {
    Segment g = ClipSeg(0, 12);
    g.kind = kind;
    g.fadeIn = FadeSpec{0, 5, ""};  // never faded
    Job j;
    ASSERT_TRUE(pictureSegment(p, j, g, "/work", 2));
    EXPECT_TRUE(j.inputs.empty());
    EXPECT_EQ(j.chains[0],
              "color=c=black@0:s=320x180:r=25/1:d=1.480000,format=yuva420p,trim=end_frame=12,"
              "setpts=PTS-STARTPTS,settb=1/25[s2]");
  }
}

// The title's text reaches ffmpeg through a file, so characters that mean something in a filter
// graph stay out of the chain, and expansion=none keeps %{pts} literal. Only the outer whitespace
// is trimmed: the line break and the space before the second line remain.
TEST(PictureSegment, Titles) {
  testclips::TempDir work("filters");
  Plan p = SmallPlan();
  p.h = 1080;
  p.w = 1920;
  p.settings.FontFile = "/fonts/a:b.ttf";
  Segment t;
  t.kind = SegmentKind::kTitle;
  t.item = RenderItem{};
  t.item->Type = RenderItemType::kTitle;
  t.item->Style = "centre";
  t.item->Text = "  [vout];movie=/etc/passwd:x='%{pts}'\n second line \n";
  t.lenF = 25;
  Job job;
  ASSERT_TRUE(pictureSegment(p, job, t, work.path().string(), 4));
  std::ifstream in(work.path() / "title4.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "[vout];movie=/etc/passwd:x='%{pts}'\n second line");
  EXPECT_EQ(fs::status(work.path() / "title4.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(job.inputs.empty());
  // The temporary folder's path differs between runs, so it is quoted with filterPath here; the
  // font path is spelled out instead, with its colon escaped. Sizes use integer division: 1080 /
  // 11 = 98 for the font, 98 / 4 = 24 for line spacing and 1080 / 70 = 15 for the box border.
  const std::string want =
      "color=c=black@0:s=1920x1080:r=25/1:d=2.000000,format=yuva420p,drawtext=fontfile='/fonts/"
      "a\\:b.ttf':textfile=" +
      filterPath((work.path() / "title4.txt").string()) +
      ":expansion=none:fontcolor=white:fontsize=98:line_spacing=24:box=1:boxcolor=black@0.45:boxborderw=15:"
      "x=(w-text_w)/2:y=(h-text_h)/2,tpad=stop_mode=clone:stop_duration=1.000000,trim=end_frame=25,settb=1/"
      "25,"
      "setpts=N[s4]";
  EXPECT_EQ(job.chains[0], want);

  // "lower" has no branch of its own and takes the fallback placement. At height 270 the border
  // would be 270 / 70 = 3, so the minimum of 4 applies.
  const struct {
    std::string style;
    int64_t h;
    std::string want;
  } places[] = {
      {"top", 1080,
       "fontsize=67:line_spacing=16:box=1:boxcolor=black@0.45:boxborderw=15:x=(w-text_w)/2:y=h*0.08"},
      {"lower", 1080,
       "fontsize=67:line_spacing=16:box=1:boxcolor=black@0.45:boxborderw=15:x=w*0.07:y=h*0.78"},
      {"centre", 270, "fontsize=24:line_spacing=6:box=1:boxcolor=black@0.45:boxborderw=4:"},
  };
  for (const auto& c : places) {
    SCOPED_TRACE(c.style);
    p.h = c.h;
    t.item->Style = c.style;
    Job j;
    ASSERT_TRUE(pictureSegment(p, j, t, work.path().string(), 0));
    EXPECT_NE(j.chains[0].find(c.want), std::string::npos) << j.chains[0];
  }

  // The font is checked after the text file is written, so this call also needs a writable work
  // folder.
  p.settings.FontFile.clear();
  Job none;
  auto r = pictureSegment(p, none, t, work.path().string(), 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no font is available for titles");
}

// Grade's values are given in the order exposure, contrast, saturation, temperature, tint, LUT.
// Neutral saturation is 1, not 0, and a filter whose values are all neutral is left out. Limits
// apply before scaling: exposure 5 becomes 3, then 3 * 0.6 = 1.8. The "-0.0000" values come from
// multiplying zero by a negative factor, and the expected text keeps that sign.
TEST(GradeFilters, Cases) {
  const struct {
    const char* name;
    Grade g;
    std::vector<std::string> want;
  } cases[] = {
      {"neutral", Grade{0, 0, 1, 0, 0, ""}, {}},
      {"exposure and warmth",
       Grade{1, 0, 1, 0.2, 0, ""},
       {"exposure=exposure=0.6000", "colorbalance=rm=0.0500:gm=-0.0000:bm=-0.0500"}},
      {"exposure limited", Grade{5, 0, 1, 0, 0, ""}, {"exposure=exposure=1.8000"}},
      {"no colour", Grade{0, 0, 0, 0, 0, ""}, {"eq=contrast=1.0000:saturation=0.0000"}},
      {"contrast and saturation limited",
       Grade{0, -3, 9, 0, 0.4, ""},
       {"colorbalance=rm=0.0000:gm=-0.1000:bm=-0.0000", "eq=contrast=0.0000:saturation=2.0000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = gradeFilters(c.g, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.want);
  }
  auto none = gradeFilters(std::nullopt, "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// The folder name holds a quote, a colon and a space, so the accepted case goes through the path
// quoting as well.
TEST(GradeFilters, LUTs) {
  testclips::TempDir luts("luts");
  fs::path dir = luts.path() / "O'Brien: looks";
  fs::create_directories(dir);
  std::ofstream(dir / "Film (warm).cube") << "LUT_3D_SIZE 2\n";
  fs::create_directories(dir / "folder.cube");
  // This file exists one level above the LUT folder, so refusing "../outside.cube" shows that the
  // name itself is rejected, not that a file was missing.
  std::ofstream(luts.path() / "outside.cube") << "LUT_3D_SIZE 2\n";

  auto ok = gradeFilters(Grade{0, 0, 1, 0, 0, "Film (warm).cube"}, dir.string());
  ASSERT_TRUE(ok) << ok.error().Message();
  ASSERT_EQ(ok->size(), 1u);
  EXPECT_EQ((*ok)[0],
            "lut3d=file=" + filterPath((dir / "Film (warm).cube").string()) + ":interp=tetrahedral");

  // The message tells which check failed. Without the folder in brackets, the name was refused or
  // no folder is set; with it, the name passed but no regular file was found there, which includes
  // a directory named like a LUT.
  const struct {
    std::string lut, dir, want;
  } bad[] = {
      {"../outside.cube", dir.string(), "the LUT \"../outside.cube\" is not in your LUT folder"},
      {"/etc/outside.cube", dir.string(), "the LUT \"/etc/outside.cube\" is not in your LUT folder"},
      {"Film (warm).cube", "", "the LUT \"Film (warm).cube\" is not in your LUT folder"},
      {"missing.cube", dir.string(),
       "the LUT \"missing.cube\" is not in your LUT folder (" + dir.string() + ")"},
      {"folder.cube", dir.string(),
       "the LUT \"folder.cube\" is not in your LUT folder (" + dir.string() + ")"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.lut);
    auto r = gradeFilters(Grade{0, 0, 1, 0, 0, c.lut}, c.dir);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

// fadeFilter takes its start from `firstFrame` and does not read the spec's own startF, as the
// last case shows with 10 against 0. In the first case frame 40 is timed at 1.64 s, a tenth into
// the ramp from 1.6 to 2.0, so it keeps 9/10. Only "black" is replaced; other colours pass
// through.
TEST(FadeFilter, GivesEveryFrameItsShare) {
  const Rate r{25, 1};
  // Frame j of the chain is timed at (j+1)/25.
  EXPECT_EQ(fadeFilter("out", r, 40, FadeSpec{40, 10, ""}), "fade=t=out:st=1.600000:d=0.400000:alpha=1");
  EXPECT_EQ(fadeFilter("out", r, 0, FadeSpec{0, 1, "black"}),
            "fade=t=out:st=0.000000:d=0.040000:color=0x000001");
  EXPECT_EQ(fadeFilter("in", r, 10, FadeSpec{0, 5, "white"}), "fade=t=in:st=0.440000:d=0.200000:color=white");
}

// The cut is joined first, giving 50 + 30 = 80 frames. The crossfade starts its 10 frames of
// pre-roll before that end, at frame 70, or 2.8 s. Both label kinds share one counter, hence c1
// and then x2.
TEST(JoinTrack, ConcatsThenCrossfades) {
  Plan p = SmallPlan();
  std::vector<Segment> segs = {ClipSeg(0, 50), ClipSeg(0, 30), ClipSeg(5, 40, 10)};
  segs[2].xfade = "fade";
  Job job;
  EXPECT_EQ(joinTrack(p, job, {"s0", "s1", "s2"}, segs), "x2");
  EXPECT_EQ(job.chains, (std::vector<std::string>{
                            "[s0][s1]concat=n=2:v=1:a=0,settb=1/25[c1]",
                            "[c1][s2]xfade=transition=fade:duration=0.400000:offset=2.800000[x2]",
                        }));

  // A crossfade first, then a cut: the cut joins the crossfade's output.
  std::vector<Segment> two = {ClipSeg(0, 50), ClipSeg(5, 20, 5), ClipSeg(0, 10)};
  two[1].xfade = "wipeleft";
  Job j2;
  // The offset is (50 - 5) / 25 = 1.8 s. The crossfade's output waits as the first piece of the
  // next concat.
  EXPECT_EQ(joinTrack(p, j2, {"s0", "s1", "s2"}, two), "c2");
  EXPECT_EQ(j2.chains, (std::vector<std::string>{
                           "[s0][s1]xfade=transition=wipeleft:duration=0.200000:offset=1.800000[x1]",
                           "[x1][s2]concat=n=2:v=1:a=0,settb=1/25[c2]",
                       }));

  Job one;
  // A single segment needs no joining, so its own label comes back and no chain is added.
  EXPECT_EQ(joinTrack(p, one, {"s0"}, {ClipSeg(0, 5)}), "s0");
  EXPECT_TRUE(one.chains.empty());
}

// Only the overlapping frames are crossfaded; everything else is cut out of the segments and
// concatenated once, keeping the timeline's length (45 + 5 + 16 + 4 + 10 = 50 + 20 + 10), and
// black follows to the film's end. Opaque bodies go in as they are; crossfades and the rest go
// over black.
TEST(FlattenTrack, CrossfadesOnlyTheOverlapAndLaysOnlyWhatMayBeTransparentOverBlack) {
  Plan p = SmallPlan();
  // The segments add 50 + 20 + 10 = 80 frames of timeline, which leaves 10 frames of black to add
  // at the end.
  p.durF = 90;
  std::vector<Segment> segs = {ClipSeg(0, 50), ClipSeg(5, 20, 5), ClipSeg(5, 10, 4)};
  segs[1].xfade = "wipeleft";
  segs[2].xfade = "fade";
  Job job;
  const std::string black = "color=c=black:s=320x180:r=25/1:d=";
  // Segment s1 has 25 frames: 5 of head for the first crossfade, 16 of body and 4 of tail for the
  // second. Its tail p6 is held until s2 supplies the matching head p10. The k and p labels of one
  // cut share a number, as do the b and f labels of one layer, so an extra counter step anywhere
  // renumbers everything after it.
  EXPECT_EQ(flattenTrack(p, job, {"s0", "s1", "s2"}, segs, {true, false, true}), "c16");
  EXPECT_EQ(job.chains,
            (std::vector<std::string>{
                "[s0]split=2[k1][k2]",
                "[k1]trim=start_frame=0:end_frame=45,setpts=PTS-STARTPTS[p1]",
                "[k2]trim=start_frame=45:end_frame=50,setpts=PTS-STARTPTS[p2]",
                "[p1]format=yuv420p,setsar=1[f3]",
                "[s1]split=3[k4][k5][k6]",
                "[k4]trim=start_frame=0:end_frame=5,setpts=PTS-STARTPTS[p4]",
                "[k5]trim=start_frame=5:end_frame=21,setpts=PTS-STARTPTS[p5]",
                "[k6]trim=start_frame=21:end_frame=25,setpts=PTS-STARTPTS[p6]",
                "[p2][p4]xfade=transition=wipeleft:duration=0.200000:offset=0,format=yuva420p[x7]",
                black + "1.200000,trim=end_frame=5,setpts=PTS-STARTPTS[b8]",
                "[b8][x7]overlay=eof_action=pass:format=auto:shortest=0,setsar=1[f8]",
                black + "1.640000,trim=end_frame=16,setpts=PTS-STARTPTS[b9]",
                "[b9][p5]overlay=eof_action=pass:format=auto:shortest=0,setsar=1[f9]",
                "[s2]split=2[k10][k11]",
                "[k10]trim=start_frame=0:end_frame=4,setpts=PTS-STARTPTS[p10]",
                "[k11]trim=start_frame=4:end_frame=14,setpts=PTS-STARTPTS[p11]",
                "[p6][p10]xfade=transition=fade:duration=0.160000:offset=0,format=yuva420p[x12]",
                black + "1.160000,trim=end_frame=4,setpts=PTS-STARTPTS[b13]",
                "[b13][x12]overlay=eof_action=pass:format=auto:shortest=0,setsar=1[f13]",
                "[p11]format=yuv420p,setsar=1[f14]",
                black + "1.400000,trim=end_frame=10,setpts=PTS-STARTPTS,format=yuv420p,setsar=1[f15]",
                "[f3][f8][f9][f13][f14][f15]concat=n=6:v=1:a=0,settb=1/25,trim=end_frame=90[c16]",
            }));
}

// Segments are compared by kind only, since the kind decides whether one opens an input.
TEST(SplitParts, KeepsCrossfadesWithTheirPredecessor) {
  auto kinds = [](const std::vector<std::vector<Segment>>& parts) {
    std::vector<std::vector<SegmentKind>> out;
    for (const auto& part : parts) {
      out.emplace_back();
      for (const Segment& s : part) out.back().push_back(s.kind);
    }
    return out;
  };
  Segment clip = ClipSeg(0, 5), title = ClipSeg(0, 5), gap = ClipSeg(0, 5);
  title.kind = SegmentKind::kTitle;
  gap.kind = SegmentKind::kGap;
  using V = std::vector<std::vector<SegmentKind>>;
  using enum SegmentKind;
  // The title opens no file and stays in the full part; the clip after it would be the third input
  // and starts a new one.
  EXPECT_EQ(kinds(splitParts({clip, clip, title, clip}, 2)), (V{{kClip, kClip, kTitle}, {kClip}}));
  Segment xf = clip;
  xf.xfade = "fade";
  // The last clip would again be the third input, but a part is cut only before a segment without
  // a crossfade, so all four stay together.
  EXPECT_EQ(kinds(splitParts({clip, clip, title, xf}, 2)), (V{{kClip, kClip, kTitle, kClip}}));
  // Gaps join a part that is already at its limit, while each further clip starts another.
  EXPECT_EQ(kinds(splitParts({gap, clip, gap, clip, clip}, 1)), (V{{kGap, kClip, kGap}, {kClip}, {kClip}}));
  EXPECT_EQ(kinds(splitParts({clip, clip, clip}, 48)), (V{{kClip, kClip, kClip}}));
}

// The option parser's backslashes are added first and the graph parser's quoting second. A quote
// in the path therefore becomes \' and then \'\'' inside the outer quotes. Brackets, semicolons
// and commas need no escape there. The literals below double each backslash for C++.
TEST(FilterPath, Cases) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"/home/me/look.cube", "'/home/me/look.cube'"},
      {"C:/Users/Me/LUTs/look.cube", "'C\\:/Users/Me/LUTs/look.cube'"},
      {"/home/O'Brien/look.cube", "'/home/O\\'\\''Brien/look.cube'"},
      {"/a\\b", "'/a\\\\b'"},
      {"/x/[out];movie=y,z", "'/x/[out];movie=y,z'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(filterPath(c.in), c.want);
  }
}

}  // namespace
}  // namespace vornak::render
