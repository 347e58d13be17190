// The records of the proxy program's work queue ("queue.json"): one Item per camera clip, what
// the probe found (MediaInfo), shot and sound marks (Event), the upload reservation, and the
// user's settings. Plain values; the Queue guards them (see queue.h).
//
// Each record converts to JSON with its keys in the file's order (ToJSON) and back leniently
// (FromJSON: a missing or wrong-typed key keeps the field's previous value).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/reservation.h"
#include "core/base/json.h"
#include "core/base/timefmt.h"
#include "core/media/event.h"
#include "core/media/media_info.h"
#include "core/queue/clip_status.h"

namespace vornak {

// Where a clip is in the pipeline.
namespace stage {
inline constexpr const char* kQueued = "queued";
inline constexpr const char* kProbed = "probed";
inline constexpr const char* kProxied = "proxied";
inline constexpr const char* kAnalysed = "analysed";
inline constexpr const char* kReserved = "reserved";
inline constexpr const char* kUploaded = "uploaded";
inline constexpr const char* kDone = "done";
inline constexpr const char* kLocal = "local";
inline constexpr const char* kFailed = "failed";
inline constexpr const char* kDuplicate = "duplicate";
}  // namespace stage
using Stage = std::string;
// "done", "local", "failed" and "duplicate" are finished: the pipeline never picks them.
bool Finished(const Stage& s);

struct Item {
  std::string ID;  // SourceID
  int64_t ProductionID = 0;
  std::string Production;
  std::string Path, RelPath, CardLabel;
  int64_t FolderID = 0;
  std::string AssetType;
  int64_t Size = 0;
  vornak::Stage Stage = stage::kQueued;
  std::optional<MediaInfo> Info;
  std::string ProxyPath;
  int64_t ProxySize = 0;
  std::vector<Event> Sound, Shots;
  std::optional<vornak::Reservation> Reservation;
  std::string Location;
  double Progress = 0;
  ClipStatus Status;  // written to the file as its label
  std::string Error, Warning;
  int64_t Attempts = 0;
  std::string ResumeStage;
  Time AddedAt;
  std::optional<Time> FinishedAt;

  json ToJSON() const;
  void FromJSON(const json& j);
  // "C0001 · A001": the file name without extension, and the card label when there is one.
  std::string Title() const;
};

struct Settings {
  std::string Site;
  int64_t Preset = 720;
  bool KeepProxy = false;
  int64_t Production = 0;
  std::string Mode = "upload";
  std::string ProxyDir;
  std::string AssetType;
  int64_t FolderID = 0;
  bool LocalOnly = false;

  json ToJSON() const;
  void FromJSON(const json& j);
};

// The asset types offered for new clips, as (key, label) in display order.
extern const std::vector<std::pair<std::string, std::string>> AssetTypes;
bool IsAssetType(const std::string& key);

}  // namespace vornak
