#include "core/render/plan.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

#include "core/base/text.h"

namespace vornak::render {

namespace {

// Times beyond a day on either side of zero are not a cut's: such items are left out rather than
// planned into a film nobody can render.
constexpr double kLongestTime = 24 * 3600;

bool UsableTimes(const RenderItem& it) {
  for (double t : {it.Start, it.In, it.Out})
    if (!std::isfinite(t) || std::fabs(t) > kLongestTime) return false;
  return it.Out - it.In > 0 && it.Start >= 0 && it.In >= 0;
}

Rate OutputRate(const RenderModel& m) {
  if (m.RateNum >= 1 && m.RateDen >= 1) {
    double fps = double(m.RateNum) / double(m.RateDen);
    if (fps >= 10 && fps <= 120) return Rate{m.RateNum, m.RateDen};
  }
  return Rate{25, 1};
}

void OutputSize(const RenderModel& m, const RenderPreset& preset, int64_t& w, int64_t& h) {
  auto ok = [](int64_t v) { return v >= 16 && v <= 8192; };
  w = 1920, h = 1080;
  if (ok(m.Width) && ok(m.Height)) w = m.Width, h = m.Height;
  if (preset.Height > 0) {
    w = std::llround(double(preset.Height) * double(w) / double(h));
    h = preset.Height;
  }
  if (w % 2) --w;
  if (h % 2) --h;
}

// Picture tracks first, then sound tracks; within each by number, so V1 is the bottom layer.
bool TrackBefore(const std::string& a, const std::string& b) {
  bool av = a.starts_with('V'), bv = b.starts_with('V');
  if (av != bv) return av;
  return trackNo(a) < trackNo(b);
}

std::string CrossfadeName(const std::string& type) {
  if (type == "dissolve") return "fade";
  if (type == "wipe_left") return "wipeleft";
  if (type == "wipe_right") return "wiperight";
  return "";
}

bool isDip(const std::string& type) { return type == "dip_black" || type == "dip_white"; }

// What planning has learnt about the assets so far: each resolved and each path probed once.
struct Sources {
  const Context& ctx;
  const ProbeFunc& probe;
  const RenderResolver& resolve;
  std::map<int64_t, Result<MediaSource>> resolved;  // failures too: the resolver may download
  std::map<std::string, MediaInfo> probed;
  std::set<std::string> proxyNames;
  std::unique_ptr<ProbeAhead> ahead;

  Result<MediaSource> Resolve(const RenderAsset& a, RenderReport& report) {
    if (auto it = resolved.find(a.VersionID); it != resolved.end()) return it->second;
    Result<MediaSource> src = resolve ? resolve(ctx, a) : Fail("no way to find footage");
    if (!src)
      src = Fail(Error(Sprintf("%s: %s", a.Name.c_str(), src.error().Message().c_str()), src.error()));
    else if (src->IsProxy && a.Kind == RenderAssetKind::kVideo && proxyNames.insert(a.Name).second)
      report.FromProxies.push_back(a.Name);
    resolved.emplace(a.VersionID, src);
    return src;
  }

  Result<MediaInfo> Info(const RenderAsset& a, const MediaSource& src) {
    if (a.Kind == RenderAssetKind::kImage) {
      MediaInfo still;
      still.HasVideo = true;
      return still;
    }
    if (auto it = probed.find(src.Path); it != probed.end()) return it->second;
    Result<MediaInfo> info = ahead ? ahead->Get(ctx, src.Path) : probe(ctx, src.Path);
    if (!info)
      return Fail(Error(Sprintf("%s could not be read: %s", a.Name.c_str(), info.error().Message().c_str()),
                        info.error()));
    probed[src.Path] = *info;
    return *info;
  }
};

Plan startPlan(const RenderModel& model, const RenderSettings& settings) {
  Plan p;
  p.settings = settings;
  p.r = OutputRate(model);
  OutputSize(model, settings.Preset, p.w, p.h);
  p.report.Width = p.w;
  p.report.Height = p.h;
  p.report.OutPath = settings.OutPath;
  for (const RenderAsset& a : model.Assets) p.assets.emplace(a.VersionID, a);
  return p;
}

// The usable items of one track, in timeline order.
struct TrackItems {
  std::string id;
  std::vector<RenderItem> items;
};

// Picture tracks first, each track's items in timeline order.
std::vector<TrackItems> itemsByTrack(const RenderModel& model) {
  std::map<std::string, std::vector<RenderItem>> groups;
  for (const RenderItem& it : model.Items)
    if (UsableTimes(it) && !it.Track.empty()) groups[it.Track].push_back(it);
  std::vector<TrackItems> tracks;
  for (auto& [id, items] : groups) {
    std::stable_sort(items.begin(), items.end(),
                     [](const RenderItem& a, const RenderItem& b) { return a.Start < b.Start; });
    tracks.push_back({id, std::move(items)});
  }
  std::stable_sort(tracks.begin(), tracks.end(),
                   [](const TrackItems& a, const TrackItems& b) { return TrackBefore(a.id, b.id); });
  return tracks;
}

// The track's mute and hide flags; the first entry counts when the model lists a track twice.
RenderTrack trackFlags(const RenderModel& model, const std::string& id) {
  for (const RenderTrack& t : model.Tracks)
    if (t.ID == id) return t;
  return RenderTrack{};
}

SegmentKind kindOf(RenderItemType type) {
  if (type == RenderItemType::kStill) return SegmentKind::kStill;
  if (type == RenderItemType::kTitle) return SegmentKind::kTitle;
  return SegmentKind::kClip;
}

// The item's segment when it follows a segment ending at prevEnd: an item overlapped by the one
// before it loses its head, so its picture and sound start that many frames later in the source
// and its end stays where the editor put it. A length of 0 or less means nothing is left of it.
Segment placeItem(const Rate& r, const RenderItem& it, int64_t prevEnd) {
  const int64_t itemStartF = r.Frames(it.Start);
  Segment s;
  s.startF = std::max(itemStartF, prevEnd);
  s.lenF = r.Frames((it.Out - it.In) + it.Start) - s.startF;
  s.inSec = it.In + r.Seconds(s.startF - itemStartF);
  s.kind = kindOf(it.Type);
  s.item = it;
  return s;
}

// Gives a clip or still segment its footage, and shortens it when the file ends before the cut
// expects (with a warning in the report).
Status attachFootage(Plan& p, Sources& sources, Segment& s) {
  if (s.kind == SegmentKind::kTitle) return {};
  const RenderItem& it = *s.item;
  auto ai = p.assets.find(it.VersionID);
  if (ai == p.assets.end()) return Fail("a clip refers to footage that is not in this cut");
  const RenderAsset& asset = ai->second;
  s.asset = asset;
  auto src = sources.Resolve(asset, p.report);
  if (!src) return Fail(src.error());
  s.src = *src;
  auto info = sources.Info(asset, s.src);
  if (!info) return Fail(info.error());
  const bool video = asset.Kind == RenderAssetKind::kVideo;
  s.hasAudio = video && info->HasAudio;
  if (it.Type == RenderItemType::kVideo && video && !info->HasVideo)
    return Fail(Sprintf("%s has no picture", asset.Name.c_str()));
  if (!video || info->Duration <= 0) return {};
  const int64_t available = p.r.Frames(info->Duration - s.inSec);
  if (available < 1)
    return Fail(Sprintf("%s is shorter than the cut expects — is it the right file?", asset.Name.c_str()));
  if (available < s.lenF) {
    s.lenF = available;
    const int64_t headLostF = s.startF - p.r.Frames(it.Start);
    const int64_t shortF = p.r.Frames(it.Out - it.In) - headLostF - available;
    p.report.Warnings.push_back(
        Sprintf("%s ends early; the clip was shortened by %.2fs", asset.Name.c_str(), p.r.Seconds(shortF)));
  }
  return {};
}

// The files planning is going to probe, in timeline order: the footage every item needs whatever
// its files hold (a file shorter than the cut expects only ever lets later items start earlier,
// so they are needed all the same), resolved here in the order planning would resolve it.
std::vector<std::string> filesToProbe(const Context& ctx, Plan& p, Sources& sources,
                                      const std::vector<TrackItems>& tracks) {
  std::vector<std::string> paths;
  for (const TrackItems& track : tracks) {
    int64_t prevEnd = 0;
    for (const RenderItem& it : track.items) {
      if (ctx.Done()) return paths;
      const Segment s = placeItem(p.r, it, prevEnd);
      if (s.lenF <= 0) continue;
      prevEnd = s.startF + s.lenF;
      auto ai = p.assets.find(it.VersionID);
      if (s.kind == SegmentKind::kTitle || ai == p.assets.end()) continue;
      auto src = sources.Resolve(ai->second, p.report);
      if (!src) return paths;  // planning stops at this item
      if (ai->second.Kind != RenderAssetKind::kImage) paths.push_back(src->Path);
    }
  }
  return paths;
}

// Whether the segment's sound goes into the mix: sound items that are enabled, and picture items
// that carry their sound, on a track that is not muted.
bool mixesSound(const Segment& s, const RenderTrack& flags) {
  const RenderItem& it = *s.item;
  return !flags.Muted && s.hasAudio &&
         ((it.Type == RenderItemType::kAudio && it.Enabled) ||
          (it.Type == RenderItemType::kVideo && it.Sound));
}

// Lays out a picture track and adds it to the plan; the sound of each of its items follows the
// layout (pre-roll and fades).
void addPictureTrack(Plan& p, std::vector<Segment> pictures) {
  std::vector<Segment> laid = internal::layoutTransitions(p.r.num, p.r.den, std::move(pictures));
  for (const Segment& s : laid) {
    if (s.soundIndex < 0) continue;
    Segment& snd = p.sounds[size_t(s.soundIndex)];
    snd.preF = s.preF;
    snd.audioIn = s.audioIn;
    snd.audioOut = s.audioOut;
  }
  p.tracks.push_back(std::move(laid));
}

// Places one track's items: every item adds to the film's length, its sound to the mix and, on a
// picture track, its picture to the track's layout.
Status planTrack(const Context& ctx, Plan& p, Sources& sources, const TrackItems& track,
                 const RenderTrack& flags) {
  const bool picture = track.id.starts_with('V');
  std::vector<Segment> pictures;
  int64_t prevEnd = 0;
  for (const RenderItem& it : track.items) {
    if (auto err = ctx.Err()) return Fail(*err);
    Segment s = placeItem(p.r, it, prevEnd);
    if (s.lenF <= 0) continue;
    if (auto attached = attachFootage(p, sources, s); !attached) return attached;
    prevEnd = s.startF + s.lenF;
    p.durF = std::max(p.durF, prevEnd);
    if (mixesSound(s, flags)) {
      s.soundIndex = int(p.sounds.size());
      p.sounds.push_back(s);
    }
    if (picture && it.Type != RenderItemType::kAudio) {
      Segment pic = s;
      if (!it.Enabled || flags.Hidden) pic.kind = SegmentKind::kHidden;
      pictures.push_back(std::move(pic));
    }
  }
  if (!pictures.empty()) addPictureTrack(p, std::move(pictures));
  return {};
}

// Sound items fade their own sound in and out; a picture item's sound fades come from the layout.
void fadeSoundItems(Plan& p) {
  for (Segment& s : p.sounds) {
    if (s.item->Type != RenderItemType::kAudio) continue;
    if (s.item->Tin && s.item->Tin->Type == "fade")
      s.audioIn = std::min(p.r.Frames(s.item->Tin->Dur), s.lenF);
    if (s.item->Tout && s.item->Tout->Type == "fade")
      s.audioOut = std::min(p.r.Frames(s.item->Tout->Dur), s.lenF);
  }
}

}  // namespace

Result<Plan> buildPlan(const Context& ctx, const ProbeFunc& probe, const RenderModel& model,
                       const RenderResolver& resolve, const RenderSettings& settings) {
  if (model.Items.empty()) return Fail("this cut has nothing to render");
  Plan p = startPlan(model, settings);
  Sources sources{ctx, probe, resolve, {}, {}, {}, {}};
  const std::vector<TrackItems> tracks = itemsByTrack(model);
  // Probes are mostly ffprobe starting up: they run side by side, ahead of the planning.
  sources.ahead =
      std::make_unique<ProbeAhead>(ctx, probe, filesToProbe(ctx, p, sources, tracks), probeWorkers());
  for (const TrackItems& track : tracks) {
    if (auto planned = planTrack(ctx, p, sources, track, trackFlags(model, track.id)); !planned)
      return Fail(planned.error());
  }
  fadeSoundItems(p);
  if (p.durF == 0) return Fail("this cut has nothing to render");
  p.report.Duration = p.r.Seconds(p.durF);
  return p;
}

namespace internal {

std::vector<Segment> layoutTransitions(int64_t num, int64_t den, std::vector<Segment> segments) {
  const Rate r{num, den};
  std::vector<Segment> out;
  int64_t end = 0;
  for (Segment& s : segments) {
    if (s.startF > end) {
      Segment gap;
      gap.kind = SegmentKind::kGap;
      gap.startF = end;
      gap.lenF = s.startF - end;
      out.push_back(std::move(gap));
    }
    end = s.startF + s.lenF;
    out.push_back(std::move(s));
  }

  // Neighbours touch: the gaps above fill every hole, so a segment next to another that is not
  // a gap starts where that one ends.
  for (size_t i = 0; i < out.size(); ++i) {
    Segment& s = out[i];
    if (s.kind == SegmentKind::kGap) continue;
    Segment* prev = i > 0 && out[i - 1].kind != SegmentKind::kGap ? &out[i - 1] : nullptr;
    const bool hasNext = i + 1 < out.size() && out[i + 1].kind != SegmentKind::kGap;

    std::optional<Transition> tin = s.item->Tin;
    if (!tin && prev) tin = prev->item->Tout;
    if (tin && tin->Dur > 0) {
      int64_t m = std::min(r.Frames(tin->Dur), s.lenF);
      if (prev) m = std::min(m, prev->lenF);
      const std::string xf = CrossfadeName(tin->Type);
      if (m >= 1) {
        if (prev && isDip(tin->Type)) {
          const std::string color = tin->Type == "dip_white" ? "white" : "black";
          const int64_t t = m / 2;
          if (t >= 1 && prev->kind != SegmentKind::kHidden) {
            prev->fadeOut = FadeSpec{prev->lenF - t, t, color};
            prev->audioOut = std::max(prev->audioOut, t);
          }
          if (m - t >= 1) {
            s.fadeIn = FadeSpec{0, m - t, color};
            s.audioIn = m - t;
          }
        } else if (prev && !xf.empty() && prev->kind != SegmentKind::kHidden &&
                   s.kind != SegmentKind::kHidden) {
          // The incoming clip starts early by the crossfade's length, so it needs that much
          // source before its in point.
          if (s.kind == SegmentKind::kClip)
            m = std::min(m, int64_t(std::floor(s.inSec * double(num) / double(den) + 1e-6)));
          if (m >= 2) {
            s.preF = m;
            s.xfade = xf;
            s.audioIn = m;
            prev->audioOut = std::max(prev->audioOut, m);
          }
        } else if (!prev) {
          s.fadeIn = FadeSpec{0, m, tin->Type == "dip_white" ? "white" : ""};
          s.audioIn = m;
        }
      }
    }

    if (!hasNext && s.item->Tout && s.item->Tout->Dur > 0) {
      const int64_t n = std::min(r.Frames(s.item->Tout->Dur), s.lenF);
      if (n >= 1) {
        s.fadeOut = FadeSpec{s.lenF - n, n, s.item->Tout->Type == "dip_white" ? "white" : ""};
        s.audioOut = std::max(s.audioOut, n);
      }
    }
  }
  return out;
}

}  // namespace internal

}  // namespace vornak::render
