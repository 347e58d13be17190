#include "core/queue/item.h"

#include <algorithm>
#include <filesystem>

namespace vornak {

bool Finished(const Stage& s) {
  return s == stage::kDone || s == stage::kLocal || s == stage::kFailed || s == stage::kDuplicate;
}

const std::vector<std::pair<std::string, std::string>> AssetTypes = {{"daily", "Dailies"},
                                                                     {"take", "Takes"},
                                                                     {"reference", "Reference"},
                                                                     {"sound", "Sound"},
                                                                     {"vfx", "VFX"},
                                                                     {"edit", "Edits"},
                                                                     {"trailer", "Trailers"},
                                                                     {"audition", "Auditions"},
                                                                     {"continuity", "Continuity"},
                                                                     {"other", "Other"}};

bool IsAssetType(const std::string& key) {
  return std::any_of(AssetTypes.begin(), AssetTypes.end(), [&](const auto& t) { return t.first == key; });
}

namespace {

// Lenient readers: the field keeps its value unless the key holds the right type.
void Read(const json& j, const char* key, std::string& out) {
  if (const json* m = Member(j, key); m && m->is_string()) out = m->get<std::string>();
}
void Read(const json& j, const char* key, int64_t& out) { out = GetInt(j, key, out); }
void Read(const json& j, const char* key, double& out) { out = GetNumber(j, key, out); }
void Read(const json& j, const char* key, bool& out) { out = GetBool(j, key, out); }

void ReadEvents(const json& j, const char* key, std::vector<Event>& out) {
  const json* m = Member(j, key);
  if (!m || !(m->is_array() || m->is_null())) return;
  out.clear();
  if (m->is_null()) return;
  for (const json& e : *m) {
    if (!e.is_object()) continue;
    Event ev;
    ev.FromJSON(e);
    out.push_back(std::move(ev));
  }
}

}  // namespace

json EventsToJSON(const std::vector<Event>& events) {
  json a = json::array();
  for (const Event& e : events) a.push_back(e.ToJSON());
  return a;
}

json MediaInfo::ToJSON() const {
  json j;
  j["duration"] = JsonNumber(Duration);
  j["width"] = Width;
  j["height"] = Height;
  j["frame_rate_num"] = FrameRateNum;
  j["frame_rate_den"] = FrameRateDen;
  j["timecode"] = Timecode;
  j["audio_channels"] = AudioChannels;
  j["has_video"] = HasVideo;
  j["has_audio"] = HasAudio;
  j["created_at"] = CreatedAt;
  j["codec"] = Codec;
  j["make"] = Make;
  j["model"] = Model;
  return j;
}

void MediaInfo::FromJSON(const json& j) {
  Read(j, "duration", Duration);
  Read(j, "width", Width);
  Read(j, "height", Height);
  Read(j, "frame_rate_num", FrameRateNum);
  Read(j, "frame_rate_den", FrameRateDen);
  Read(j, "timecode", Timecode);
  Read(j, "audio_channels", AudioChannels);
  Read(j, "has_video", HasVideo);
  Read(j, "has_audio", HasAudio);
  Read(j, "created_at", CreatedAt);
  Read(j, "codec", Codec);
  Read(j, "make", Make);
  Read(j, "model", Model);
}

json Event::ToJSON() const {
  json j;
  j["start"] = JsonNumber(Start);
  j["end"] = JsonNumber(End);
  j["kind"] = Kind;
  if (LevelDB) j["level_db"] = JsonNumber(*LevelDB);
  return j;
}

void Event::FromJSON(const json& j) {
  Read(j, "start", Start);
  Read(j, "end", End);
  Read(j, "kind", Kind);
  if (const json* m = Member(j, "level_db"); m && m->is_number()) LevelDB = m->get<double>();
}

json Reservation::ToJSON() const {
  json j;
  j["session_uuid"] = SessionUUID;
  j["asset_id"] = AssetID;
  j["version_id"] = VersionID;
  j["upload_endpoint"] = UploadEndpoint;
  j["upload_token"] = UploadToken;
  j["direct_tus_location"] = DirectTusLocation;
  j["upload_expires_at"] = UploadExpiresAt;
  return j;
}

void Reservation::FromJSON(const json& j) {
  Read(j, "session_uuid", SessionUUID);
  Read(j, "asset_id", AssetID);
  Read(j, "version_id", VersionID);
  Read(j, "upload_endpoint", UploadEndpoint);
  Read(j, "upload_token", UploadToken);
  Read(j, "direct_tus_location", DirectTusLocation);
  Read(j, "upload_expires_at", UploadExpiresAt);
}

json Item::ToJSON() const {
  json j;
  j["id"] = ID;
  j["production_id"] = ProductionID;
  j["production"] = Production;
  j["path"] = Path;
  j["rel_path"] = RelPath;
  j["card_label"] = CardLabel;
  if (FolderID != 0) j["folder_id"] = FolderID;
  if (!AssetType.empty()) j["asset_type"] = AssetType;
  j["size"] = Size;
  j["stage"] = Stage;
  if (Info) j["info"] = Info->ToJSON();
  if (!ProxyPath.empty()) j["proxy_path"] = ProxyPath;
  if (ProxySize != 0) j["proxy_size"] = ProxySize;
  if (!Sound.empty()) j["sound"] = EventsToJSON(Sound);
  if (!Shots.empty()) j["shots"] = EventsToJSON(Shots);
  if (Reservation) j["reservation"] = Reservation->ToJSON();
  if (!Location.empty()) j["location"] = Location;
  j["progress"] = JsonNumber(Progress);
  j["status"] = Status.Label();
  if (!Error.empty()) j["error"] = Error;
  if (!Warning.empty()) j["warning"] = Warning;
  j["attempts"] = Attempts;
  if (!ResumeStage.empty()) j["resume_stage"] = ResumeStage;
  j["added_at"] = AddedAt.RFC3339();
  if (FinishedAt) j["finished_at"] = FinishedAt->RFC3339();
  return j;
}

void Item::FromJSON(const json& j) {
  Read(j, "id", ID);
  Read(j, "production_id", ProductionID);
  Read(j, "production", Production);
  Read(j, "path", Path);
  Read(j, "rel_path", RelPath);
  Read(j, "card_label", CardLabel);
  Read(j, "folder_id", FolderID);
  Read(j, "asset_type", AssetType);
  Read(j, "size", Size);
  Read(j, "stage", Stage);
  if (const json* m = Member(j, "info")) {
    if (m->is_object()) {
      MediaInfo info;
      info.FromJSON(*m);
      Info = info;
    } else if (m->is_null()) {
      Info.reset();
    }
  }
  Read(j, "proxy_path", ProxyPath);
  Read(j, "proxy_size", ProxySize);
  ReadEvents(j, "sound", Sound);
  ReadEvents(j, "shots", Shots);
  if (const json* m = Member(j, "reservation")) {
    if (m->is_object()) {
      vornak::Reservation r;
      r.FromJSON(*m);
      Reservation = r;
    } else if (m->is_null()) {
      Reservation.reset();
    }
  }
  Read(j, "location", Location);
  Read(j, "progress", Progress);
  if (const json* m = Member(j, "status"); m && m->is_string())
    Status = ClipStatus::FromLabel(m->get<std::string>());
  Read(j, "error", Error);
  Read(j, "warning", Warning);
  Read(j, "attempts", Attempts);
  Read(j, "resume_stage", ResumeStage);
  if (const json* m = Member(j, "added_at"); m && m->is_string()) {
    if (auto t = ParseRFC3339(m->get<std::string>())) AddedAt = *t;
  }
  if (const json* m = Member(j, "finished_at"); m && m->is_string()) {
    if (auto t = ParseRFC3339(m->get<std::string>())) FinishedAt = *t;
  }
}

std::string Item::Title() const {
  std::string name = std::filesystem::path(Path).filename().string();
  if (auto dot = name.find_last_of('.'); dot != std::string::npos) name.resize(dot);
  return CardLabel.empty() ? name : name + " · " + CardLabel;
}

json Settings::ToJSON() const {
  json j;
  j["site"] = Site;
  j["preset_height"] = Preset;
  j["keep_proxies"] = KeepProxy;
  j["production_id"] = Production;
  j["mode"] = Mode;
  if (!ProxyDir.empty()) j["proxy_dir"] = ProxyDir;
  if (!AssetType.empty()) j["asset_type"] = AssetType;
  if (FolderID != 0) j["folder_id"] = FolderID;
  if (LocalOnly) j["local_only"] = LocalOnly;
  return j;
}

void Settings::FromJSON(const json& j) {
  Read(j, "site", Site);
  Read(j, "preset_height", Preset);
  Read(j, "keep_proxies", KeepProxy);
  Read(j, "production_id", Production);
  Read(j, "mode", Mode);
  Read(j, "proxy_dir", ProxyDir);
  Read(j, "asset_type", AssetType);
  Read(j, "folder_id", FolderID);
  Read(j, "local_only", LocalOnly);
}

}  // namespace vornak
