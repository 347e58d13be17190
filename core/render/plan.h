// Planning a render: the model becomes a frame-exact plan — output rate and size, the film's
// length, each picture track as a gap-free list of segments with its crossfades, dips and fades
// laid out, and the segments whose sound is mixed. Every asset is resolved and probed here, once.
//
// Plans are plain values built and used by one render on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/media/media_info.h"
#include "core/render/frames.h"
#include "core/render/model.h"
#include "core/render/probe_ahead.h"

namespace vornak::render {

// A fade of a segment's picture, in frames counted from the segment's startF.
struct FadeSpec {
  int64_t startF = 0;
  int64_t durF = 0;
  std::string color;  // "black", "white", or empty for a fade to or from transparency
  friend bool operator==(const FadeSpec&, const FadeSpec&) = default;
};

// What a segment shows: an item's clip, still or title, an item that is not shown (disabled, or on
// a hidden track), or nothing.
enum class SegmentKind { kClip, kStill, kTitle, kHidden, kGap };

// One stretch of a track: a clip, still, title, hidden item or gap.
struct Segment {
  SegmentKind kind = SegmentKind::kGap;
  std::optional<RenderItem> item;    // none for gaps
  std::optional<RenderAsset> asset;  // none for titles and gaps
  MediaSource src;
  int64_t startF = 0;  // first frame on the timeline
  int64_t lenF = 0;
  // Source time of the frame at startF: the item's in point, moved on past any head the item
  // lost to an overlap with the item before it.
  double inSec = 0;
  int64_t preF = 0;   // pre-roll frames before startF that overlap the previous segment
  std::string xfade;  // ffmpeg xfade transition name; empty without a crossfade
  std::optional<FadeSpec> fadeIn, fadeOut;
  bool hasAudio = false;
  int64_t audioIn = 0, audioOut = 0;  // frames of sound fade at the start and end
  // Position of this segment in the plan's sounds (-1 when its sound is not mixed), so the
  // sound can follow what the picture layout decides.
  int soundIndex = -1;

  int64_t totalF() const { return lenF + preF; }
};

struct Plan {
  Rate r;                                    // output frame rate
  int64_t w = 1920, h = 1080;                // output frame size
  int64_t durF = 0;                          // the film's length in frames
  std::vector<std::vector<Segment>> tracks;  // picture tracks, bottom first
  std::vector<Segment> sounds;
  std::map<int64_t, RenderAsset> assets;
  RenderReport report;
  RenderSettings settings;
};

// Plans the model. `probe` reads source files, at most once per path and several at a time; the
// resolver finds each asset's footage.
Result<Plan> buildPlan(const Context& ctx, const ProbeFunc& probe, const RenderModel& model,
                       const RenderResolver& resolve, const RenderSettings& settings);

namespace internal {

// Lays out one picture track given in timeline order without overlaps: inserts gaps from frame 0
// and sets pre-rolls, crossfades, dip and edge fades and the matching sound fades.
std::vector<Segment> layoutTransitions(int64_t num, int64_t den, std::vector<Segment> segments);

}  // namespace internal

}  // namespace vornak::render
