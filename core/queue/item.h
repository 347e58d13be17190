// The records of the proxy program's work queue ("queue.json"): one Item per camera clip, what
// the probe found (MediaInfo), shot and sound marks (Event), the upload reservation, and the
// user's settings. Plain values; the Queue guards them (see queue.h).
//
// Each record converts to JSON with its keys in the file's order (ToJSON) and back leniently
// (FromJSON: a missing or wrong-typed key keeps the field's previous value).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/reservation.h"
#include "core/base/json.h"
#include "core/base/state_word.h"
#include "core/base/timefmt.h"
#include "core/media/event.h"
#include "core/media/media_info.h"
#include "core/queue/clip_status.h"
#include "core/queue/stage.h"

namespace vornak {

struct Item {
  std::string ID;  // SourceID
  int64_t ProductionID = 0;
  std::string Production;
  std::string Path, RelPath, CardLabel;
  int64_t FolderID = 0;
  std::string AssetType;
  int64_t Size = 0;
  vornak::Stage Stage = StageKind::kQueued;  // written to the file as its word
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
  std::optional<vornak::Stage> ResumeStage;  // where a failed clip takes up again
  Time AddedAt;
  std::optional<Time> FinishedAt;

  json ToJSON() const;
  void FromJSON(const json& j);
  // "C0001 · A001": the file name without extension, and the card label when there is one.
  std::string Title() const;
};

// What adding clips does: upload them, or upload them and offer a rough cut of the production.
// The queue file keeps it as a word ("mode").
enum class ProxyModeKind {
  kUpload,     // "upload"
  kAutomatic,  // "automatic"
  kOther,      // a word this version never writes, kept as read (the controller makes it kUpload)
};

inline constexpr std::array<KindWord<ProxyModeKind>, 2> kProxyModeWords = {{
    {ProxyModeKind::kUpload, "upload"},
    {ProxyModeKind::kAutomatic, "automatic"},
}};

using ProxyMode = StateWord<ProxyModeKind, kProxyModeWords>;

struct Settings {
  std::string Site;
  int64_t Preset = 720;
  bool KeepProxy = false;
  int64_t Production = 0;
  ProxyMode Mode = ProxyModeKind::kUpload;  // written to the file as its word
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
