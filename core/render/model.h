// The render model: the service's JSON description of a cut (sequence settings, tracks, the items
// placed on them and the footage they use), the output presets, and what a render is given
// (RenderSettings) and gives back (RenderReport). Plain values; any thread.
//
// Models are read leniently (a missing or wrong-typed key keeps its zero value) because they come
// from the service or a backup file: planning decides what is usable, not the reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"

namespace vornak {

class ProbeCache;  // core/media/probe_cache.h

struct RenderTrack {
  std::string ID;  // "V1", "V2" … picture; "A1" … sound
  bool Muted = false;
  bool Hidden = false;
};

struct Grade {
  double Exp = 0, Con = 0, Sat = 1, Temp = 0, Tint = 0;
  std::string Lut;  // a file name in the user's LUT folder; empty for none
};

struct Transition {
  std::string Type;  // "dissolve", "wipe_left", "wipe_right", "dip_black", "dip_white", "fade"
  double Dur = 0;    // seconds
};

// What an item places on its track: the model's "type" ("video", "audio", "still", "title"), read
// once with the model. Any other text is kOther, which planning treats as a clip with neither
// picture nor sound of its own.
enum class RenderItemType { kOther, kVideo, kAudio, kStill, kTitle };
RenderItemType ParseRenderItemType(std::string_view type);

// An asset's "kind" ("video" for clips, "image" for stills); any other text is kOther.
enum class RenderAssetKind { kOther, kVideo, kImage };
RenderAssetKind ParseRenderAssetKind(std::string_view kind);

struct RenderItem {
  RenderItemType Type = RenderItemType::kOther;
  std::string Track;
  double Start = 0, In = 0, Out = 0;  // seconds
  int64_t VersionID = 0;
  bool Sound = false;
  double Volume = 0;  // dB
  bool Enabled = true;
  std::string Text, Style;
  std::optional<vornak::Grade> Grade;
  std::optional<Transition> Tin, Tout;
};

struct RenderAsset {
  int64_t VersionID = 0;
  RenderAssetKind Kind = RenderAssetKind::kOther;
  std::string Name, Title, Card, SourceID, OriginalFilename, OriginalPath;
  int64_t OriginalSize = 0;
  std::string ProxyFile;
  double Duration = 0;
  int64_t RateNum = 0, RateDen = 0;
  int64_t Width = 0, Height = 0, Channels = 0;
};

struct RenderModel {
  std::string Format;
  int64_t ProjectID = 0, Revision = 0;
  std::string Title, Production;
  int64_t ProductionID = 0;
  int64_t RateNum = 0, RateDen = 0;  // seq.rate
  int64_t Width = 0, Height = 0;     // seq.width, seq.height
  std::vector<RenderTrack> Tracks;
  std::vector<RenderItem> Items;
  std::vector<RenderAsset> Assets;

  // Reads a model leniently; fails only when the text is not a JSON object.
  static Result<RenderModel> FromJSON(const json& j);
};

// An output format. The table is fixed (RenderPresets).
struct RenderPreset {
  std::string ID, Label, Ext;
  int64_t Height = 0;  // 0 keeps the sequence's frame size
  bool Video = true;
};

const std::vector<RenderPreset>& RenderPresets();
// The preset with this id, or nothing.
std::optional<RenderPreset> FindRenderPreset(std::string_view id);

struct RenderSettings {
  RenderPreset Preset;
  std::string OutPath;   // the film's final path
  std::string WorkDir;   // intermediate files; empty for a new temporary folder
  std::string LUTDir;    // the user's LUT folder
  std::string FontFile;  // font for titles; empty when none was found
  int MaxInputs = 0;     // most input files of one ffmpeg run; 0 or less means 48
  // Footage reports kept from earlier renders (shared by a program's renders); none to probe
  // every file afresh.
  std::shared_ptr<ProbeCache> Probes;
};

struct RenderReport {
  std::string OutPath;
  double Duration = 0;
  int64_t Width = 0, Height = 0;
  std::vector<std::string> FromProxies;  // video assets rendered from a proxy, in order first used
  std::vector<std::string> Warnings;

  json ToJSON() const;
};

// Where an asset's footage is on this computer.
struct MediaSource {
  std::string Path;
  bool IsProxy = false;
};

// Finds an asset's footage; called at most once per version id per plan. May download.
using RenderResolver = std::function<Result<MediaSource>(const Context&, const RenderAsset&)>;

}  // namespace vornak
