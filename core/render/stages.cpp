#include "core/render/stages.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/base/text.h"

namespace vornak::render {

namespace {

constexpr int64_t kSampleRate = 48000;

int64_t Samples(const Rate& r, int64_t frames) {
  return std::llround(double(frames) * double(r.den) / double(r.num) * double(kSampleRate));
}

std::string Labels(const std::vector<std::string>& labels) {
  std::string out;
  for (size_t i = 0; i < labels.size(); ++i) out += (i ? "][" : "") + labels[i];
  return out;
}

std::string Mix(const std::vector<std::string>& labels) {
  return Sprintf("[%s]amix=inputs=%d:duration=first:dropout_transition=0:normalize=0[aout]",
                 Labels(labels).c_str(), int(labels.size()));
}

// Each segment's input and chain added to the job, in order; their labels.
Result<std::vector<std::string>> addSegments(const Plan& p, Job& job, const std::vector<Segment>& segments,
                                             const std::string& workDir,
                                             const std::vector<bool>& asFilm = {}) {
  std::vector<std::string> labels;
  for (size_t i = 0; i < segments.size(); ++i) {
    auto label = pictureSegment(p, job, segments[i], workDir, int(i), i < asFilm.size() && asFilm[i]);
    if (!label) return Fail(label.error());
    labels.push_back(*label);
  }
  return labels;
}

}  // namespace

Result<Job> trackPartJob(const Plan& p, const std::vector<Segment>& part, int track, int partNo,
                         const std::string& workDir, const std::string& out) {
  Job job;
  job.name = Sprintf("track V%d part %d", track, partNo + 1);
  auto labels = addSegments(p, job, part, workDir);
  if (!labels) return Fail(labels.error());
  const std::string joined = joinTrack(p, job, *labels, part);
  job.chains.push_back(Sprintf("[%s]format=yuva420p[vout]", joined.c_str()));
  job.outputArgs = {"-map", "[vout]", "-c:v", "ffv1", "-level", "3", "-slices", "16", "-g", "1", "-an", out};
  return job;
}

std::vector<std::vector<Segment>> soundChunks(const std::vector<Segment>& sounds, int maxInputs) {
  const size_t k = maxInputs > 1 ? size_t(maxInputs - 1) : 1;
  std::vector<std::vector<Segment>> chunks;
  for (size_t i = 0; i < sounds.size(); i += k)
    chunks.emplace_back(sounds.begin() + long(i), sounds.begin() + long(std::min(sounds.size(), i + k)));
  return chunks;
}

Job soundJob(const Plan& p, const std::vector<Segment>& chunk, const std::string& out) {
  Job job;
  job.name = "the sound";
  job.chains.push_back(
      Sprintf("anullsrc=r=48000:cl=stereo,atrim=end_sample=%lld[base]", (long long)Samples(p.r, p.durF)));
  std::vector<std::string> labels = {"base"};
  for (size_t i = 0; i < chunk.size(); ++i) {
    const Segment& s = chunk[i];
    const int64_t n = s.totalF();
    const int in = job.addInput(
        {"-ss", fsec(s.inSec - p.r.Seconds(s.preF)), "-t", fsec(p.r.Seconds(n) + 0.5), "-i", s.src.Path});
    std::string c = Sprintf(
        "[%d:a]asetpts=PTS-STARTPTS,aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,"
        "apad,atrim=end_sample=%lld",
        in, (long long)Samples(p.r, n));
    const double v = clampF(s.item ? s.item->Volume : 0, -60, 12);
    if (std::fabs(v) > 0.01) c += ",volume=" + fsecSigned(v) + "dB";
    if (s.audioIn >= 1) c += ",afade=t=in:st=0:d=" + fsec(p.r.Seconds(s.audioIn));
    if (s.audioOut > 0)
      c += ",afade=t=out:st=" + fsec(p.r.Seconds(n - s.audioOut)) + ":d=" + fsec(p.r.Seconds(s.audioOut));
    const int64_t delayMs = std::llround(p.r.Seconds(s.startF - s.preF) * 1000);
    if (delayMs > 0) c += Sprintf(",adelay=%lld:all=1", (long long)delayMs);
    labels.push_back(Sprintf("a%d", int(i)));
    job.chains.push_back(c + "[" + labels.back() + "]");
  }
  job.chains.push_back(Mix(labels));
  job.outputArgs = {"-map", "[aout]", "-c:a", "pcm_f32le", "-ar", "48000", out};
  return job;
}

namespace {

// The film's sound: the chunk files mixed (or silence when there are none), then limited.
void addFilmSound(const Plan& p, Job& job, const std::vector<std::string>& chunkFiles) {
  std::vector<std::string> sound;
  for (const std::string& f : chunkFiles) sound.push_back(Sprintf("%d:a", job.addInput({"-i", f})));
  if (sound.empty())
    job.chains.push_back(Sprintf("anullsrc=r=48000:cl=stereo,atrim=end_sample=%lld[aout]",
                                 (long long)std::llround(double(kSampleRate) * p.r.Seconds(p.durF))));
  else if (sound.size() == 1)
    job.chains.push_back(Sprintf("[%s]anull[aout]", sound[0].c_str()));
  else
    job.chains.push_back(Mix(sound));
  // The limiter looks 5 ms ahead; without latency compensation the whole mix would come 5 ms
  // late and lose its last 5 ms.
  job.chains.push_back("[aout]alimiter=limit=0.98:level=disabled:latency=1[afin]");
}

// The picture layers (bottom first) stacked over black; the last label.
std::string stackOverBlack(const Plan& p, Job& job, const std::vector<std::string>& layers) {
  job.chains.push_back(blackSource(p, p.durF) + "[base0]");
  std::string last = "base0";
  for (size_t i = 0; i < layers.size(); ++i) {
    const std::string next = Sprintf("ov%d", int(i));
    job.chains.push_back(Sprintf("[%s][%s]overlay=eof_action=pass:format=auto:shortest=0[%s]", last.c_str(),
                                 layers[i].c_str(), next.c_str()));
    last = next;
  }
  return last;
}

// The film's picture (label `picture`, none without video) in the preset's pixel format, and the
// preset's output arguments.
void finishFilm(const Plan& p, Job& job, const std::string& title, const std::string& picture,
                const std::string& out) {
  const RenderPreset& preset = p.settings.Preset;
  const std::string S = fsec(p.r.Seconds(p.durF));
  if (!preset.Video) {
    job.outputArgs = {"-map", "[afin]", "-c:a", "pcm_s24le", "-ar", "48000", "-t", S, out};
    return;
  }
  const bool prores = preset.ID == "prores_hq";
  job.chains.push_back(Sprintf("[%s]format=%s[vout]", picture.c_str(), prores ? "yuv422p10le" : "yuv420p"));
  if (prores)
    job.outputArgs = {"-map",       "[vout]", "-map",    "[afin]", "-c:v",      "prores_ks",
                      "-profile:v", "3",      "-vendor", "apl0",   "-c:a",      "pcm_s24le",
                      "-ar",        "48000",  "-t",      S,        "-metadata", "title=" + title,
                      out};
  else
    job.outputArgs = {"-map",      "[vout]",         "-map",      "[afin]",     "-c:v",       "libx264",
                      "-preset",   "medium",         "-crf",      "18",         "-profile:v", "high",
                      "-pix_fmt",  "yuv420p",        "-c:a",      "aac",        "-b:a",       "320k",
                      "-ar",       "48000",          "-movflags", "+faststart", "-t",         S,
                      "-metadata", "title=" + title, out};
}

}  // namespace

Job finalJob(const Plan& p, const std::string& title, const std::vector<std::string>& chunkFiles,
             const std::vector<std::string>& trackFiles, const std::string& out) {
  Job job;
  job.name = "the film";
  addFilmSound(p, job, chunkFiles);
  std::vector<std::string> layers;
  if (p.settings.Preset.Video)
    for (const std::string& f : trackFiles) layers.push_back(Sprintf("%d:v", job.addInput({"-i", f})));
  finishFilm(p, job, title, p.settings.Preset.Video ? stackOverBlack(p, job, layers) : "", out);
  return job;
}

Result<Job> directFilmJob(const Plan& p, const std::string& title, const std::vector<std::string>& chunkFiles,
                          const std::vector<Segment>& track, const SourceShapes& shapes,
                          const std::string& workDir, const std::string& out) {
  Job job;
  job.name = "the film";
  addFilmSound(p, job, chunkFiles);
  // Only a film encoded in 4:2:0 is laid over black in 4:2:0, where an opaque picture comes out
  // as it went in. For 4:2:2 the laying over takes place in 4:2:2, after a colour fade's RGB, so
  // every piece goes through it as the film's base would take the whole track.
  std::vector<bool> opaque, asFilm;
  for (size_t j = 0; j < track.size(); ++j) {
    const Segment& s = track[j];
    opaque.push_back(p.settings.Preset.ID != "prores_hq" && coversFrame(s, shapes.filling));
    // A picture that already is the film's skips its fitting: the conversion to a picture with
    // transparency and back costs about a millisecond a frame and changes no pixel. Grades,
    // fades and crossfades keep working on the fitted picture they were made for.
    const bool crossfaded = !s.xfade.empty() || (j + 1 < track.size() && !track[j + 1].xfade.empty());
    asFilm.push_back(opaque.back() && shapes.asFilm.contains(s.src.Path) && !(s.item && s.item->Grade) &&
                     !s.fadeIn && !s.fadeOut && !crossfaded);
  }
  const size_t soundInputs = job.inputs.size();
  auto labels = addSegments(p, job, track, workDir, asFilm);
  if (!labels) return Fail(labels.error());
  // The encoder keeps both cores busy; a decoder of its own threads would only add its
  // hand-overs and a picture buffer per thread for every source open in the run.
  for (size_t i = soundInputs; i < job.inputs.size(); ++i)
    job.inputs[i].insert(job.inputs[i].begin(), {"-threads", "1"});
  finishFilm(p, job, title, flattenTrack(p, job, *labels, track, opaque), out);
  return job;
}

bool coversFrame(const Segment& s, const std::set<std::string>& fillingSources) {
  // A fade to or from transparency lets the black below show through.
  auto seeThrough = [](const std::optional<FadeSpec>& f) { return f && f->color.empty(); };
  return s.kind == SegmentKind::kClip && fillingSources.contains(s.src.Path) && !seeThrough(s.fadeIn) &&
         !seeThrough(s.fadeOut);
}

bool canRenderDirect(const Plan& p, size_t chunkCount, int maxInputs) {
  if (!p.settings.Preset.Video || p.tracks.size() != 1) return false;
  if (splitParts(p.tracks[0], maxInputs).size() != 1) return false;
  size_t inputs = chunkCount;
  for (const Segment& s : p.tracks[0]) inputs += opensInput(s) ? 1 : 0;
  return inputs <= size_t(std::max(1, maxInputs));
}

std::optional<int64_t> progressFrames(std::string_view line, const Rate& r) {
  for (std::string_view key : {"out_time_us=", "out_time_ms="}) {
    if (!line.starts_with(key)) continue;
    std::string_view digits = line.substr(key.size());
    size_t n = 0;
    while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
    if (n == 0) return std::nullopt;
    int64_t us = 0;
    if (std::from_chars(digits.data(), digits.data() + n, us).ec != std::errc()) return std::nullopt;
    return std::llround(double(us) / 1e6 * double(r.num) / double(r.den));
  }
  return std::nullopt;
}

}  // namespace vornak::render
