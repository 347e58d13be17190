#include "core/render/filters.h"

#include <cmath>
#include <filesystem>

#include "core/base/text.h"
#include "core/render/lut_name.h"
#include "platform/atomic_file.h"

namespace vornak::render {

namespace {

// Output frame k of a clip shows the source frame on screen at t0 + k/R. Seeking lands on a
// whole second at least half a second early, so that the frame on screen at t0 (which may begin
// before t0) is decoded and the seek offset is exact in every stream time base; the rest of the
// way is an exact shift in microseconds. fps rounding up then gives each output tick the last
// source frame that began at or before it. Frames beginning within kTieMicros after a tick count
// as on screen at it: timestamps carry that much rounding on their way through.
constexpr double kSeekMargin = 0.5;
constexpr int64_t kTieMicros = 10;

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string FitFilters(const Plan& p) {
  return Sprintf(
      "scale=%lld:%lld:force_original_aspect_ratio=decrease:flags=bicubic,format=yuva420p,"
      "pad=%lld:%lld:(ow-iw)/2:(oh-ih)/2:color=black@0",
      (long long)p.w, (long long)p.h, (long long)p.w, (long long)p.h);
}

// Exactly N frames, fades applied, time base one frame and timestamps from 0.
std::string CommonTail(const Plan& p, const Segment& s, int64_t n, double x) {
  std::vector<std::string> f;
  f.push_back(
      Sprintf("tpad=stop_mode=clone:stop_duration=%s,trim=end_frame=%lld", fsec(x).c_str(), (long long)n));
  f.push_back("settb=" + p.r.TimeBase());
  if (s.fadeIn || s.fadeOut) {
    f.push_back("setpts=N+1");
    if (s.fadeIn) f.push_back(internal::fadeFilter("in", p.r, s.fadeIn->startF + s.preF, *s.fadeIn));
    if (s.fadeOut) f.push_back(internal::fadeFilter("out", p.r, s.fadeOut->startF + s.preF, *s.fadeOut));
  }
  f.push_back("setpts=N");
  return Join(f, ",");
}

struct TitlePlace {
  int64_t size;
  const char *x, *y;
};

TitlePlace Placement(const std::string& style, int64_t h) {
  if (style == "top") return {h / 16, "(w-text_w)/2", "h*0.08"};
  if (style == "centre") return {h / 11, "(w-text_w)/2", "(h-text_h)/2"};
  return {h / 16, "w*0.07", "h*0.78"};
}

}  // namespace

int Job::addInput(std::vector<std::string> args) {
  inputs.push_back(std::move(args));
  return int(inputs.size()) - 1;
}

Result<std::string> pictureSegment(const Plan& p, Job& job, const Segment& s, const std::string& workDir,
                                   int index, bool asFilm) {
  const std::string label = Sprintf("s%d", index);
  const int64_t n = s.totalF();
  const double x = p.r.Seconds(n);
  const std::string rate = p.r.Text();
  const std::string size = Sprintf("%lldx%lld", (long long)p.w, (long long)p.h);

  if (s.kind == SegmentKind::kHidden || s.kind == SegmentKind::kGap) {
    job.chains.push_back(Sprintf(
        "color=c=black@0:s=%s:r=%s:d=%s,format=yuva420p,trim=end_frame=%lld,setpts=PTS-STARTPTS,settb=%s[%s]",
        size.c_str(), rate.c_str(), fsec(1 + x).c_str(), (long long)n, p.r.TimeBase().c_str(),
        label.c_str()));
    return label;
  }

  std::vector<std::string> f;
  if (s.kind == SegmentKind::kTitle) {
    std::filesystem::path textFile = std::filesystem::path(workDir) / Sprintf("title%d.txt", index);
    if (auto w = writeFileAtomic(textFile, TrimSpace(s.item ? s.item->Text : ""), 0600); !w)
      return Fail(w.error());
    if (p.settings.FontFile.empty()) return Fail("no font is available for titles");
    const TitlePlace place = Placement(s.item ? s.item->Style : "", p.h);
    f.push_back(Sprintf(
        "color=c=black@0:s=%s:r=%s:d=%s,format=yuva420p,drawtext=fontfile=%s:textfile=%s:expansion=none:"
        "fontcolor=white:fontsize=%lld:line_spacing=%lld:box=1:boxcolor=black@0.45:boxborderw=%lld:x=%s:y=%s",
        size.c_str(), rate.c_str(), fsec(1 + x).c_str(), internal::filterPath(p.settings.FontFile).c_str(),
        internal::filterPath(textFile.string()).c_str(), (long long)place.size, (long long)(place.size / 4),
        (long long)std::max<int64_t>(4, p.h / 70), place.x, place.y));
  } else {
    auto grade = internal::gradeFilters(s.item ? s.item->Grade : std::nullopt, p.settings.LUTDir);
    if (!grade) return Fail(grade.error());
    int in;
    if (s.kind == SegmentKind::kStill) {
      in = job.addInput({"-loop", "1", "-framerate", rate, "-t", fsec(1 + x), "-i", s.src.Path});
      f.push_back(Sprintf("[%d:v]setpts=PTS-STARTPTS,fps=%s", in, rate.c_str()));
    } else {
      const double t0 = s.inSec - p.r.Seconds(s.preF);
      const double seek = std::max(0.0, std::floor(t0 - kSeekMargin));
      const int64_t shift = std::llround((t0 - seek) * 1e6) + kTieMicros;
      // Reading stops two frames past the segment's end: a frame that begins later can show on
      // none of its ticks, and decoding it would cost time for nothing.
      in = job.addInput({"-ss", fsec(seek), "-t", fsec(t0 - seek + x + p.r.Seconds(2)), "-i", s.src.Path});
      f.push_back(Sprintf("[%d:v]settb=AVTB,setpts=PTS-%lld,fps=%s:round=up:start_time=0", in,
                          (long long)shift, rate.c_str()));
    }
    for (std::string& g : *grade) f.push_back(std::move(g));
    if (!asFilm) f.push_back(FitFilters(p));
  }
  f.push_back(CommonTail(p, s, n, x));
  job.chains.push_back(Join(f, ",") + "[" + label + "]");
  return label;
}

namespace internal {

Result<std::vector<std::string>> gradeFilters(const std::optional<Grade>& g, const std::string& lutDir) {
  std::vector<std::string> out;
  if (!g) return out;
  const double e = clampF(g->Exp, -3, 3);
  if (std::fabs(e) > 0.001) out.push_back("exposure=exposure=" + fsecSigned(e * 0.6));
  const double tp = clampF(g->Temp, -1, 1), tn = clampF(g->Tint, -1, 1);
  if (std::fabs(tp) > 0.001 || std::fabs(tn) > 0.001)
    out.push_back(Sprintf("colorbalance=rm=%s:gm=%s:bm=%s", fsecSigned(0.25 * tp).c_str(),
                          fsecSigned(-0.25 * tn).c_str(), fsecSigned(-0.25 * tp).c_str()));
  const double c = clampF(g->Con, -1, 1), sat = clampF(g->Sat, 0, 2);
  if (std::fabs(c) > 0.001 || std::fabs(sat - 1) > 0.001)
    out.push_back(
        Sprintf("eq=contrast=%s:saturation=%s", fsecSigned(1 + c).c_str(), fsecSigned(sat).c_str()));
  if (!g->Lut.empty()) {
    if (!LUTName(g->Lut) || lutDir.empty())
      return Fail(Sprintf("the LUT %s is not in your LUT folder", Quote(g->Lut).c_str()));
    const std::filesystem::path file = std::filesystem::path(lutDir) / g->Lut;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
      return Fail(
          Sprintf("the LUT %s is not in your LUT folder (%s)", Quote(g->Lut).c_str(), lutDir.c_str()));
    out.push_back("lut3d=file=" + internal::filterPath(file.string()) + ":interp=tetrahedral");
  }
  return out;
}

std::string fadeFilter(std::string_view direction, const Rate& r, int64_t firstFrame, const FadeSpec& f) {
  // Frame j is timed at (j+1)/R (see the header): a fade-in starting at frame a ramps from its
  // time, a fade-out starting at frame b from one frame before it.
  const int64_t startTick = direction == "in" ? firstFrame + 1 : firstFrame;
  const std::string st = fsec(r.Seconds(startTick)), d = fsec(r.Seconds(f.durF));
  if (f.color.empty())
    return Sprintf("fade=t=%.*s:st=%s:d=%s:alpha=1", int(direction.size()), direction.data(), st.c_str(),
                   d.c_str());
  // ffmpeg fades pictures with transparency to "black" at luma 0, below video black, so the
  // picture would reach black early; the darkest blue it takes for a colour lands on video black.
  const std::string color = f.color == "black" ? "0x000001" : f.color;
  return Sprintf("fade=t=%.*s:st=%s:d=%s:color=%s", int(direction.size()), direction.data(), st.c_str(),
                 d.c_str(), color.c_str());
}

}  // namespace internal

std::string joinTrack(const Plan& p, Job& job, const std::vector<std::string>& labels,
                      const std::vector<Segment>& segments) {
  std::string current = labels.at(0);
  std::vector<std::string> pending = {current};
  int64_t running = segments.at(0).totalF();
  // concat answers in microseconds; crossfades need both inputs in one-frame time bases.
  auto flush = [&] {
    if (pending.size() >= 2) {
      current = Sprintf("c%d", ++job.counter);
      job.chains.push_back(Sprintf("[%s]concat=n=%d:v=1:a=0,settb=%s[%s]", Join(pending, "][").c_str(),
                                   int(pending.size()), p.r.TimeBase().c_str(), current.c_str()));
    } else if (pending.size() == 1) {
      current = pending[0];
    }
    pending.clear();
  };
  for (size_t j = 1; j < labels.size(); ++j) {
    const Segment& s = segments.at(j);
    if (s.xfade.empty()) {
      pending.push_back(labels[j]);
      running += s.totalF();
      continue;
    }
    flush();
    const std::string out = Sprintf("x%d", ++job.counter);
    job.chains.push_back(Sprintf("[%s][%s]xfade=transition=%s:duration=%s:offset=%s[%s]", current.c_str(),
                                 labels[j].c_str(), s.xfade.c_str(), fsec(p.r.Seconds(s.preF)).c_str(),
                                 fsec(p.r.Seconds(running - s.preF)).c_str(), out.c_str()));
    current = out;
    pending = {out};
    running += s.lenF;
  }
  flush();
  return current;
}

std::string blackSource(const Plan& p, int64_t frames) {
  return Sprintf("color=c=black:s=%lldx%lld:r=%s:d=%s,trim=end_frame=%lld,setpts=PTS-STARTPTS",
                 (long long)p.w, (long long)p.h, p.r.Text().c_str(), fsec(1 + p.r.Seconds(frames)).c_str(),
                 (long long)frames);
}

std::string flattenTrack(const Plan& p, Job& job, const std::vector<std::string>& labels,
                         const std::vector<Segment>& segments, const std::vector<bool>& opaque) {
  auto crossfaded = [&](size_t j) { return j > 0 && j < segments.size() && !segments[j].xfade.empty(); };
  // Brings a piece of `frames` frames to the film's picture: over black unless it is opaque.
  // The picture is the same either way; setsar only agrees the pieces' shapes for concat.
  std::vector<std::string> pieces;
  auto flat = [&](const std::string& label, int64_t frames, bool covers) {
    const int n = ++job.counter;
    if (covers) {
      job.chains.push_back(Sprintf("[%s]format=yuv420p,setsar=1[f%d]", label.c_str(), n));
    } else {
      job.chains.push_back(Sprintf("%s[b%d]", blackSource(p, frames).c_str(), n));
      job.chains.push_back(Sprintf("[b%d][%s]overlay=eof_action=pass:format=auto:shortest=0,setsar=1[f%d]", n,
                                   label.c_str(), n));
    }
    pieces.push_back(Sprintf("f%d", n));
  };
  std::string tail;  // the previous segment's last frames, waiting for the crossfade into this one
  int64_t end = 0;
  for (size_t j = 0; j < segments.size(); ++j) {
    const Segment& s = segments[j];
    const bool covers = j < opaque.size() && opaque[j];
    const int64_t total = s.totalF();
    const int64_t headF = crossfaded(j) ? s.preF : 0;
    const int64_t tailF = crossfaded(j + 1) ? segments[j + 1].preF : 0;
    const int64_t bodyF = total - headF - tailF;
    end += s.lenF;
    if (headF == 0 && tailF == 0) {
      flat(labels.at(j), total, covers);
      continue;
    }
    // Cuts the segment's frames [from, to) out of one of the split's outputs.
    std::vector<std::string> outs, chains;
    auto piece = [&](int64_t from, int64_t to) {
      const int n = ++job.counter;
      outs.push_back(Sprintf("k%d", n));
      chains.push_back(Sprintf("[k%d]trim=start_frame=%lld:end_frame=%lld,setpts=PTS-STARTPTS[p%d]", n,
                               (long long)from, (long long)to, n));
      return Sprintf("p%d", n);
    };
    const std::string head = headF > 0 ? piece(0, headF) : "";
    const std::string body = bodyF > 0 ? piece(headF, headF + bodyF) : "";
    const std::string nextTail = tailF > 0 ? piece(total - tailF, total) : "";
    job.chains.push_back(outs.size() == 1 ? Sprintf("[%s]null[%s]", labels.at(j).c_str(), outs[0].c_str())
                                          : Sprintf("[%s]split=%d[%s]", labels.at(j).c_str(),
                                                    int(outs.size()), Join(outs, "][").c_str()));
    for (std::string& c : chains) job.chains.push_back(std::move(c));
    if (headF > 0) {
      // Back to 4:2:0 at once, so that only the overlapping frames take the 4:4:4 road. A mix
      // of two opaque pictures may still come out a shade short of opaque, so it goes over black.
      const std::string out = Sprintf("x%d", ++job.counter);
      job.chains.push_back(Sprintf("[%s][%s]xfade=transition=%s:duration=%s:offset=0,format=yuva420p[%s]",
                                   tail.c_str(), head.c_str(), s.xfade.c_str(),
                                   fsec(p.r.Seconds(s.preF)).c_str(), out.c_str()));
      flat(out, headF, false);
    }
    if (!body.empty()) flat(body, bodyF, covers);
    tail = nextTail;
  }
  // After the track ends the film's base shows.
  if (end < p.durF) {
    const int n = ++job.counter;
    job.chains.push_back(Sprintf("%s,format=yuv420p,setsar=1[f%d]", blackSource(p, p.durF - end).c_str(), n));
    pieces.push_back(Sprintf("f%d", n));
  }
  const std::string out = Sprintf("c%d", ++job.counter);
  job.chains.push_back(Sprintf("[%s]concat=n=%d:v=1:a=0,settb=%s,trim=end_frame=%lld[%s]",
                               Join(pieces, "][").c_str(), int(pieces.size()), p.r.TimeBase().c_str(),
                               (long long)p.durF, out.c_str()));
  return out;
}

bool opensInput(const Segment& s) { return s.kind == SegmentKind::kClip || s.kind == SegmentKind::kStill; }

std::vector<std::vector<Segment>> splitParts(const std::vector<Segment>& segments, int maxInputs) {
  std::vector<std::vector<Segment>> parts;
  std::vector<Segment> part;
  int inputs = 0;
  for (const Segment& s : segments) {
    const int opens = opensInput(s) ? 1 : 0;
    if (!part.empty() && inputs + opens > maxInputs && s.xfade.empty()) {
      parts.push_back(std::move(part));
      part.clear();
      inputs = 0;
    }
    part.push_back(s);
    inputs += opens;
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

namespace internal {

std::string filterPath(std::string_view path) {
  // Two readers unescape the value in turn: the graph parser (quotes protect everything but the
  // quote itself) and then the option parser (backslash protects the next character).
  std::string option;
  for (char c : path) {
    if (c == '\\' || c == '\'' || c == ':') option += '\\';
    option += c;
  }
  std::string out = "'";
  for (char c : option) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace internal

}  // namespace vornak::render
