/*
 * Makes small clips from ffmpeg's built-in picture and tone generators, so no input file is
 * needed. The Make functions put together an argument list or a filter graph and pass it to
 * Ffmpeg, which runs the tool from TestTools and turns a failed run into an error. MakeCutClip and
 * MakeSoundClip work alike: they write one labelled chain for each piece, then join the labels in
 * order with ffmpeg's concat filter.
 */
#include "core/media/testclips.h"

#include <cmath>

#include "core/base/text.h"
#include "core/media/ffmpeg_text.h"
#include "core/media/process.h"

namespace vornak::testclips {

const Tools& TestTools() {
  // The search runs once, on the first call, and the language makes that first call safe from
  // several threads. The returned reference stays valid until the program ends.
  static const Tools tools = FindTools().first;
  return tools;
}

Status Ffmpeg(const std::vector<std::string>& args) {
  ProcessSpec cmd;
  cmd.Program = TestTools().FFmpeg;
  // "-y" lets a test write a clip over an earlier one, where ffmpeg would otherwise refuse or ask.
  cmd.Args = {"-v", "error", "-y", "-nostdin"};
  cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
  auto run = RunProcess(Context::Background(), std::move(cmd));
  // No value means that ffmpeg did not run to its end; a nonzero exit is checked separately and
  // reported with ffmpeg's own text.
  if (!run) return Fail(run.error());
  if (!run->Succeeded()) return Fail("test clip: " + TrimSpace(run->StderrTail));
  return {};
}

Status MakeClip(const std::filesystem::path& out, const ClipOptions& o) {
  const bool odd = o.Width % 2 || o.Height % 2;
  // testsrc2 only makes even sizes; an odd one is scaled to, and kept in 4:4:4.
  std::string picture = Sprintf("testsrc2=size=%dx%d:rate=%s:duration=%g", o.Width + o.Width % 2,
                                o.Height + o.Height % 2, o.Rate.c_str(), o.Seconds);
  // A 65x1081 clip is generated at 66x1082 and scaled down. In 4:4:4 the colour planes are as
  // large as the picture, so odd sizes are possible, and for the same reason yuv420p is requested
  // below only for even ones.
  if (odd) picture += Sprintf(",scale=%d:%d,format=yuv444p", o.Width, o.Height);
  // The "t" flag changes the noise from frame to frame, so the encoder cannot simply predict it
  // from the frame before.
  if (o.Grain > 0) picture += Sprintf(",noise=alls=%d:allf=t+u", o.Grain);
  std::vector<std::string> args = {"-f", "lavfi", "-i", picture};
  if (o.Sound) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             Sprintf("sine=frequency=440:sample_rate=48000:duration=%g", o.Seconds)});
  }
  args.insert(args.end(), {"-c:v", o.VideoCodec});
  if (o.VideoCodec == "libx264") args.insert(args.end(), {"-preset", "ultrafast"});
  // 0 stands for "not set", so a factor of 0 itself cannot be requested.
  if (o.CRF > 0) args.insert(args.end(), {"-crf", std::to_string(o.CRF)});
  if (!odd && o.VideoCodec == "libx264") args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  if (o.Sound)
    args.insert(args.end(),
                {"-c:a", out.extension() == ".mkv" || out.extension() == ".nut" ? "pcm_s16le" : "aac"});
  if (!o.Timecode.empty()) args.insert(args.end(), {"-timecode", o.Timecode});
  for (const auto& [k, v] : o.Metadata) args.insert(args.end(), {"-metadata", k + "=" + v});
  args.push_back(out.string());
  return Ffmpeg(args);
}

Status MakeCoverArtMP3(const std::filesystem::path& out) {
  // The single frame marked attached_pic is what makes the picture a cover and not an ordinary
  // video stream.
  return Ffmpeg({"-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=440:duration=1",
                 "-f",
                 "lavfi",
                 "-i",
                 "color=c=red:size=64x64:duration=0.1",
                 "-map",
                 "0:a",
                 "-map",
                 "1:v",
                 "-frames:v",
                 "1",
                 "-c:a",
                 "libmp3lame",
                 "-c:v",
                 "mjpeg",
                 "-disposition:v",
                 "attached_pic",
                 "-id3v2_version",
                 "3",
                 out.string()});
}

Status MakeCutClip(const std::filesystem::path& out, const std::vector<double>& cuts, double seconds,
                   int rate) {
  // Patterns between white and black: every change scores far above the detector's threshold.
  static const char* kShots[] = {"testsrc2=", "color=c=white:", "smptebars=", "color=c=black:"};
  // Cuts at 1 and 2 in a clip of 4 s give the edges 0, 1, 2, 4, so three pieces. The cuts must
  // rise and lie inside the clip, or a piece gets a length of zero or less.
  std::vector<double> edges = {0};
  edges.insert(edges.end(), cuts.begin(), cuts.end());
  edges.push_back(seconds);
  std::string graph, inputs;
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    // With those edges and 25 frames a second the pieces are 25, 25 and 50 frames long. Rounding
    // keeps a tiny floating-point error from costing a frame.
    long frames = std::lround((edges[i + 1] - edges[i]) * rate);
    // The pattern names end in "=" or ":", so that the size can follow directly. setpts restarts
    // each piece at time zero, as concat expects, and the shared pixel format lets the pieces
    // join.
    graph += Sprintf("%ssize=160x120:rate=%d,trim=end_frame=%ld,setpts=PTS-STARTPTS,format=yuv420p[s%zu];",
                     kShots[i % std::size(kShots)], rate, frames, i);
    inputs += Sprintf("[s%zu]", i);
  }
  graph += inputs + Sprintf("concat=n=%zu:v=1:a=0[v]", edges.size() - 1);
  return Ffmpeg(
      {"-filter_complex", graph, "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", out.string()});
}

Status MakeSoundClip(const std::filesystem::path& out, const std::vector<SoundStretch>& stretches) {
  // sine's default amplitude is 1/8: an RMS level of 20·log10(1/8/√2) dB.
  const double tone_db = 20 * std::log10(0.125 / std::sqrt(2.0));
  std::string graph, inputs;
  double total = 0;
  for (size_t i = 0; i < stretches.size(); ++i) {
    const SoundStretch& s = stretches[i];
    total += s.Seconds;
    if (s.Silent) {
      // anullsrc never ends by itself, so atrim sets the length. Its rate and mono layout match
      // the tone's, which keeps the joined sound uniform.
      graph += Sprintf("anullsrc=r=48000:cl=mono,atrim=duration=%g[a%zu];", s.Seconds, i);
    } else {
      graph += Sprintf("sine=frequency=440:sample_rate=48000:duration=%g,volume=%gdB[a%zu];", s.Seconds,
                       s.LevelDB - tone_db, i);
    }
    inputs += Sprintf("[a%zu]", i);
  }
  // The picture is as long as all the stretches together, so neither stream outlasts the other by
  // design.
  graph += inputs + Sprintf("concat=n=%zu:v=0:a=1[a];testsrc2=size=64x48:rate=10:duration=%g[v]",
                            stretches.size(), total);
  return Ffmpeg({"-filter_complex", graph, "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-preset",
                 "ultrafast", "-c:a", "aac", "-b:a", "160k", out.string()});
}

}  // namespace vornak::testclips
