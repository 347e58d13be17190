/*
 * Compares the jobs built for ffmpeg, that is their inputs, filter chains and output arguments,
 * with the expected text; ffmpeg itself is not run. Two helpers make a plan at 25 frames a second
 * and a clip, which the tests then vary, so one frame is 0.04 s or 1920 samples in the sums. Order
 * matters throughout: chains name their inputs by index, so adding an input or a chain earlier in
 * a job shifts the numbers expected after it.
 */
#include "core/render/stages.h"

#include <gtest/gtest.h>

namespace vornak::render {
namespace {

// The default 250 frames last 10 s, or 480,000 samples. The frame stays 1280×720 whichever preset
// is asked for, and the name must be one FindRenderPreset knows, since its result is dereferenced
// at once. Tracks are left empty for the tests that need them to fill in.
Plan FilmPlan(std::string preset = "mp4_720", int64_t durF = 250) {
  Plan p;
  p.r = {25, 1};
  p.w = 1280;
  p.h = 720;
  p.durF = durF;
  p.settings.Preset = *FindRenderPreset(preset);
  return p;
}

// Serves as a picture clip in the later tests too. `preF` is a lead-in before `startF` and adds to
// the segment's total length, while `inSec` is the source time that belongs to `startF`, so
// reading begins `preF` frames earlier than 2 s.
Segment Sound(int64_t startF, int64_t lenF, int64_t preF = 0, double volume = 0) {
  Segment s;
  s.kind = SegmentKind::kClip;
  s.item = RenderItem{};
  s.item->Volume = volume;
  s.startF = startF;
  s.lenF = lenF;
  s.preF = preF;
  s.inSec = 2;
  s.hasAudio = true;
  s.src.Path = "/media/a.mov";
  return s;
}

TEST(SoundChunks, Sizes) {
  auto sizes = [](size_t n, int max) {
    std::vector<size_t> out;
    for (const auto& c : soundChunks(std::vector<Segment>(n, Sound(0, 1)), max)) out.push_back(c.size());
    return out;
  };
  // One input of each mix goes to the silent base, so a limit of 2 leaves one sound per chunk and
  // 48 leaves 47, which cuts 100 sounds into 47 + 47 + 6. A limit of 1 would leave a step of 0 and
  // a loop that never ends, hence the floor of one sound.
  EXPECT_EQ(sizes(5, 2), (std::vector<size_t>{1, 1, 1, 1, 1}));
  EXPECT_EQ(sizes(100, 48), (std::vector<size_t>{47, 47, 6}));
  EXPECT_EQ(sizes(3, 1), (std::vector<size_t>{1, 1, 1}));
  EXPECT_TRUE(sizes(0, 48).empty());
}

TEST(SoundJob, PlacesFadesAndLevelsEachSegment) {
  Plan p = FilmPlan();
  // With 10 frames of lead-in the segment is 50 frames long: it is read from 2 − 0.4 = 1.6 s, for
  // 2 s plus a spare half second, and cut to 96,000 samples. It sounds from frame 40, hence the
  // delay of 1600 ms. Its fade out starts at frame 45, 1.8 s in, and −80 dB is held at the floor
  // of −60.
  Segment a = Sound(50, 40, 10, -80);
  a.audioIn = 10;
  a.audioOut = 5;
  // 0.005 dB is under the 0.01 threshold, and there are no fades and no delay, so this chain must
  // end at the trim with none of those filters.
  Segment b = Sound(0, 25, 0, 0.005);
  Job job = soundJob(p, {a, b}, "/work/mix000.wav");
  EXPECT_EQ(job.name, "the sound");
  ASSERT_EQ(job.inputs.size(), 2u);
  EXPECT_EQ(job.inputs[0],
            (std::vector<std::string>{"-ss", "1.600000", "-t", "2.500000", "-i", "/media/a.mov"}));
  // The base has to be the first input of the mix: `duration=first` ends the mix with it, and it
  // is the one cut to the film's exact length. Padding comes before each trim so that a source
  // that runs out early is filled up with silence.
  EXPECT_EQ(job.chains,
            (std::vector<std::string>{
                "anullsrc=r=48000:cl=stereo,atrim=end_sample=480000[base]",
                "[0:a]asetpts=PTS-STARTPTS,aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                "apad,atrim=end_sample=96000,volume=-60.0000dB,afade=t=in:st=0:d=0.400000,"
                "afade=t=out:st=1.800000:d=0.200000,adelay=1600:all=1[a0]",
                "[1:a]asetpts=PTS-STARTPTS,aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                "apad,atrim=end_sample=48000[a1]",
                "[base][a0][a1]amix=inputs=3:duration=first:dropout_transition=0:normalize=0[aout]",
            }));
  // Levels are summed without normalizing, so a chunk may go past full scale; float samples keep
  // such peaks for the limiter in the film's run.
  EXPECT_EQ(job.outputArgs, (std::vector<std::string>{"-map", "[aout]", "-c:a", "pcm_f32le", "-ar", "48000",
                                                      "/work/mix000.wav"}));
}

TEST(FinalJob, Presets) {
  Plan mp4 = FilmPlan("mp4_720");
  // Sound files are added before track files, so the chunks are inputs 0 and 1 and the tracks 2
  // and 3. The tracks are laid on in the order given, which puts v2 on top of v1.
  Job j = finalJob(mp4, "My cut", {"/w/mix000.wav", "/w/mix001.wav"}, {"/w/v1.mkv", "/w/v2.mkv"},
                   "/f/cut.mp4.part.mp4");
  EXPECT_EQ(j.name, "the film");
  EXPECT_EQ(j.inputs,
            (std::vector<std::vector<std::string>>{
                {"-i", "/w/mix000.wav"}, {"-i", "/w/mix001.wav"}, {"-i", "/w/v1.mkv"}, {"-i", "/w/v2.mkv"}}));
  // The black source is made a second longer than the film and then cut by frame count, so the
  // base's length rests on frames and not on a rounded duration.
  EXPECT_EQ(j.chains,
            (std::vector<std::string>{
                "[0:a][1:a]amix=inputs=2:duration=first:dropout_transition=0:normalize=0[aout]",
                "[aout]alimiter=limit=0.98:level=disabled:latency=1[afin]",
                "color=c=black:s=1280x720:r=25/1:d=11.000000,trim=end_frame=250,setpts=PTS-STARTPTS[base0]",
                "[base0][2:v]overlay=eof_action=pass:format=auto:shortest=0[ov0]",
                "[ov0][3:v]overlay=eof_action=pass:format=auto:shortest=0[ov1]",
                "[ov1]format=yuv420p[vout]",
            }));
  EXPECT_EQ(j.outputArgs, (std::vector<std::string>{"-map",       "[vout]",       "-map",
                                                    "[afin]",     "-c:v",         "libx264",
                                                    "-preset",    "medium",       "-crf",
                                                    "18",         "-profile:v",   "high",
                                                    "-pix_fmt",   "yuv420p",      "-c:a",
                                                    "aac",        "-b:a",         "320k",
                                                    "-ar",        "48000",        "-movflags",
                                                    "+faststart", "-t",           "10.000000",
                                                    "-metadata",  "title=My cut", "/f/cut.mp4.part.mp4"}));

  // A 10-second film without sound gets 480,000 samples of silence; no tracks leave the base.
  Plan prores = FilmPlan("prores_hq");
  j = finalJob(prores, "T", {}, {}, "/f/cut.mov.part.mov");
  EXPECT_EQ(j.chains[0], "anullsrc=r=48000:cl=stereo,atrim=end_sample=480000[aout]");
  EXPECT_EQ(j.chains.back(), "[base0]format=yuv422p10le[vout]");
  EXPECT_EQ(j.outputArgs,
            (std::vector<std::string>{"-map", "[vout]", "-map", "[afin]", "-c:v", "prores_ks", "-profile:v",
                                      "3", "-vendor", "apl0", "-c:a", "pcm_s24le", "-ar", "48000", "-t",
                                      "10.000000", "-metadata", "title=T", "/f/cut.mov.part.mov"}));

  Plan wav = FilmPlan("wav");
  j = finalJob(wav, "T", {"/w/mix000.wav"}, {"/w/v1.mkv"}, "/f/cut.wav.part.wav");
  // A preset without video opens no track file, even when one is passed in. The lone chunk still
  // goes through `anull`, because the limiter reads the label [aout].
  EXPECT_EQ(j.inputs.size(), 1u);
  EXPECT_EQ(j.chains, (std::vector<std::string>{"[0:a]anull[aout]",
                                                "[aout]alimiter=limit=0.98:level=disabled:latency=1[afin]"}));
  EXPECT_EQ(j.outputArgs, (std::vector<std::string>{"-map", "[afin]", "-c:a", "pcm_s24le", "-ar", "48000",
                                                    "-t", "10.000000", "/f/cut.wav.part.wav"}));
}

// The one-track film: sound inputs first, then the track's sources; the gap is laid over black as
// the film's base would show it, the clip from a source that fills the frame goes in as it is.
TEST(DirectFilmJob, DecodesTheTrackInTheFilmsRun) {
  // 30 frames: a gap of 10, then a clip of 20.
  Plan p = FilmPlan("mp4_720", 30);
  Segment gap;
  gap.kind = SegmentKind::kGap;
  gap.lenF = 10;
  const Segment clip = Sound(10, 20);
  auto j = directFilmJob(p, "My cut", {"/w/mix000.wav"}, {gap, clip}, SourceShapes{{"/media/a.mov"}, {}},
                         "/w", "/f/cut.mp4.part.mp4");
  ASSERT_TRUE(j);
  EXPECT_EQ(j->name, "the film");
  ASSERT_EQ(j->inputs.size(), 2u);
  EXPECT_EQ(j->inputs[0], (std::vector<std::string>{"-i", "/w/mix000.wav"}));
  EXPECT_EQ(j->inputs[1].back(), "/media/a.mov");
  // ffmpeg applies options to the `-i` that follows them, so the thread limit has to stand at the
  // front of the source's own arguments. The sound file above gets none, as the loop that adds it
  // starts after the sound inputs.
  EXPECT_EQ(std::vector<std::string>(j->inputs[1].begin(), j->inputs[1].begin() + 3),
            (std::vector<std::string>{"-threads", "1", "-ss"}));
  // In order: two chains for the sound, one for each segment, two that lay the gap over black, one
  // that passes the clip on, the join and the final format. The clip is scaled all the same,
  // because its source is listed as filling the frame but not as the film's picture.
  ASSERT_EQ(j->chains.size(), 9u);
  EXPECT_EQ(j->chains[0], "[0:a]anull[aout]");
  EXPECT_TRUE(j->chains[2].ends_with("[s0]"));
  EXPECT_TRUE(j->chains[3].starts_with("[1:v]")) << j->chains[3];
  EXPECT_NE(j->chains[3].find(",scale=1280:720:"), std::string::npos) << j->chains[3];
  EXPECT_EQ(j->chains[4], blackSource(p, 10) + "[b1]");
  EXPECT_EQ(j->chains[5], "[b1][s0]overlay=eof_action=pass:format=auto:shortest=0,setsar=1[f1]");
  EXPECT_EQ(j->chains[6], "[s1]format=yuv420p,setsar=1[f2]");
  EXPECT_EQ(j->chains[7], "[f1][f2]concat=n=2:v=1:a=0,settb=1/25,trim=end_frame=30[c3]");
  EXPECT_EQ(j->chains.back(), "[c3]format=yuv420p[vout]");
  // These arguments depend only on the preset, title, length and output path, so a film job
  // without any files must give the same ones.
  EXPECT_EQ(j->outputArgs, finalJob(p, "My cut", {}, {}, "/f/cut.mp4.part.mp4").outputArgs);

  // A source that does not fill the frame, or a fade to transparency, goes over black too.
  Segment fading = clip;
  fading.fadeOut = FadeSpec{15, 5, ""};
  for (const auto& [segment, filling] :
       {std::pair{clip, std::set<std::string>{}}, {fading, {"/media/a.mov"}}}) {
    // The source is listed as the film's picture as well in the fading case; that must not matter,
    // since fitting is skipped only for a segment that covers the frame.
    auto k = directFilmJob(p, "My cut", {}, {segment}, SourceShapes{filling, filling}, "/w",
                           "/f/cut.mp4.part.mp4");
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->chains.at(4).starts_with("[b1][s0]overlay=")) << k->chains.at(4);
  }

  // A source that already is the film's picture is not fitted, unless the segment grades, fades
  // or crossfades it.
  Segment graded = clip, dipping = clip, dissolving = clip;
  graded.item->Grade = Grade{0.5, 0, 0, 0, 1, ""};
  dipping.fadeOut = FadeSpec{15, 5, "black"};
  // The crossfade is noted on the later segment only. The two-clip case below looks at the chain
  // of the first, plain clip, which must be fitted as well because the next segment dissolves out
  // of it.
  dissolving.preF = 5;
  dissolving.xfade = "fade";
  const SourceShapes film{{"/media/a.mov"}, {"/media/a.mov"}};
  const struct {
    std::vector<Segment> track;
    size_t chain;
    bool fitted;
  } cases[] = {{{clip}, 2, false},
               {{graded}, 2, true},
               {{dipping}, 2, true},
               {{fading}, 2, true},
               {{clip, dissolving}, 2, true}};
  for (const auto& c : cases) {
    auto k = directFilmJob(p, "My cut", {}, c.track, film, "/w", "/f/cut.mp4.part.mp4");
    ASSERT_TRUE(k);
    // Without chunk files the sound still takes two chains, silence and limiter, but no input. The
    // first segment is therefore chain 2, and its source is input 0.
    const std::string& chain = k->chains.at(c.chain);
    ASSERT_TRUE(chain.starts_with("[0:v]")) << chain;
    EXPECT_EQ(chain.find("scale=") != std::string::npos, c.fitted) << chain;
    EXPECT_EQ(chain.find("format=yuva420p") != std::string::npos, c.fitted) << chain;
  }

  // A segment that cannot be built stops the job before ffmpeg starts.
  Segment title;
  title.kind = SegmentKind::kTitle;
  title.lenF = 5;
  // The error from pictureSegment is passed up through addSegments, and the job built so far is
  // dropped rather than returned without the segment.
  EXPECT_FALSE(directFilmJob(p, "T", {}, {title}, {}, "/nonexistent/work", "/f/x.mp4"));
}

TEST(CanRenderDirect, OneVideoTrackWithinTheInputLimit) {
  Segment gap;
  gap.kind = SegmentKind::kGap;
  gap.lenF = 10;
  const Segment clip = Sound(10, 20);
  Segment dissolve = clip;
  dissolve.xfade = "fade";
  dissolve.preF = 5;
  const struct {
    const char* name;
    std::string preset;
    // The sum is chunks plus segments that open a file, and it may equal the limit: two clips and
    // one chunk fit in 3, two clips and two chunks do not. A dissolve saves no input, as both of
    // its clips are open in the one run.
    std::vector<std::vector<Segment>> tracks;
    size_t chunks;
    int maxInputs;
    bool want;
  } cases[] = {
      {"one track", "mp4_1080", {{gap, clip, clip}}, 1, 48, true},
      {"inputs and chunks fill the limit", "prores_hq", {{clip, clip}}, 1, 3, true},
      {"gaps open no file", "mp4_720", {{gap, clip, gap}}, 0, 1, true},
      {"one over the limit", "mp4_1080", {{clip, clip}}, 2, 3, false},
      {"split into parts", "mp4_1080", {{clip, clip, clip}}, 0, 2, false},
      {"a crossfade chain over the limit", "mp4_1080", {{clip, dissolve}}, 0, 1, false},
      {"two tracks", "mp4_1080", {{clip}, {clip}}, 1, 48, false},
      {"no picture track", "mp4_1080", {}, 1, 48, false},
      {"sound only", "wav", {{clip}}, 1, 48, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plan p = FilmPlan(c.preset);
    p.tracks = c.tracks;
    EXPECT_EQ(canRenderDirect(p, c.chunks, c.maxInputs), c.want);
  }
}

TEST(ProgressFrames, Lines) {
  const Rate r{25, 1};
  // Both keys are read as microseconds, since ffmpeg's `out_time_ms` carries them too despite its
  // name: 2,000,000 is 2 s, or 50 frames. A value without leading digits gives nothing rather than
  // frame 0.
  EXPECT_EQ(progressFrames("out_time_us=2000000", r), 50);
  EXPECT_EQ(progressFrames("out_time_ms=2000000", r), 50);
  EXPECT_EQ(progressFrames("out_time_us=N/A", r), std::nullopt);
  EXPECT_EQ(progressFrames("out_time=00:00:02.000000", r), std::nullopt);
  EXPECT_EQ(progressFrames("frame=50", r), std::nullopt);
  EXPECT_EQ(progressFrames("out_time_us=1020000", r), 26);  // 25.5 rounds up
}

TEST(TrackPartJob, JoinsAndWritesLosslessWithTransparency) {
  Plan p = FilmPlan();
  Segment gap;
  gap.kind = SegmentKind::kGap;
  gap.lenF = 10;
  Segment clip = Sound(10, 20);
  auto job = trackPartJob(p, {gap, clip}, 2, 1, "/work", "/work/v2_part001.mkv");
  ASSERT_TRUE(job);
  // Part numbers count from 0 in the call and from 1 in the job's name, while the track number is
  // used as it is.
  EXPECT_EQ(job->name, "track V2 part 2");
  EXPECT_EQ(job->chains.size(), 4u);
  EXPECT_EQ(job->chains[2], "[s0][s1]concat=n=2:v=1:a=0,settb=1/25[c1]");
  // Transparency is kept in the file because finalJob stacks the tracks later, and whatever lies
  // below has to show through there. No black is laid under the part here, so the job has just
  // four chains.
  EXPECT_EQ(job->chains[3], "[c1]format=yuva420p[vout]");
  EXPECT_EQ(job->outputArgs,
            (std::vector<std::string>{"-map", "[vout]", "-c:v", "ffv1", "-level", "3", "-slices", "16", "-g",
                                      "1", "-an", "/work/v2_part001.mkv"}));
}

}  // namespace
}  // namespace vornak::render
