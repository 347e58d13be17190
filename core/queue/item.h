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

#include "core/api/site.h"
#include "core/base/json.h"
#include "core/base/timefmt.h"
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

struct MediaInfo {
  double Duration = 0;
  int64_t Width = 0, Height = 0;
  int64_t FrameRateNum = 0, FrameRateDen = 0;
  std::string Timecode;
  int64_t AudioChannels = 0;
  bool HasVideo = false, HasAudio = false;
  std::string CreatedAt;  // UTC "YYYY-MM-DD hh:mm:ss", empty when unknown
  std::string Codec, Make, Model;

  json ToJSON() const;
  void FromJSON(const json& j);
  friend bool operator==(const MediaInfo&, const MediaInfo&) = default;
};

// A sound or shot-change mark, in seconds from the start of the clip.
struct Event {
  double Start = 0, End = 0;
  std::string Kind;
  std::optional<double> LevelDB;

  json ToJSON() const;
  void FromJSON(const json& j);
  friend bool operator==(const Event&, const Event&) = default;
};

// A list of marks as a JSON array (empty, never null, when there are none).
json EventsToJSON(const std::vector<Event>& events);

// The service's answer to an upload reservation, kept as returned.
struct Reservation {
  std::string SessionUUID;
  int64_t AssetID = 0, VersionID = 0;
  std::string UploadEndpoint, UploadToken, DirectTusLocation, UploadExpiresAt;

  json ToJSON() const;
  void FromJSON(const json& j);
  friend bool operator==(const Reservation&, const Reservation&) = default;
};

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

// A video file found under a folder or card (input of Queue::AddTo).
struct Found {
  std::string Path;     // full path
  std::string Root;     // the folder or card it was found under
  std::string RelPath;  // relative to Root
};

}  // namespace vornak
