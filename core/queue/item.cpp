/*
 * Turns the work queue's clip records and the user's settings into JSON and back, and holds the
 * asset type table and the rule for a clip's title. Writing leaves out a number of fields that are
 * at their empty value, and reading leaves a field alone when its key is absent, so the two agree
 * only when reading starts from a newly made record. Nested records such as the media info and the
 * reservation convert themselves, and this code only decides whether they are present.
 */
#include "core/queue/item.h"

#include <algorithm>
#include <filesystem>

namespace vornak {

// Clip records store the key; the label is display text. Changing a key affects saved clips:
// reservationBody sends "daily" for a key it does not find here.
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

// Exact match on the key, not the label: "daily" is true, while "Dailies" and the empty string are
// false.
bool IsAssetType(const std::string& key) {
  return std::any_of(AssetTypes.begin(), AssetTypes.end(), [&](const auto& t) { return t.first == key; });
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
  j["stage"] = Stage.Word();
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
  if (ResumeStage) j["resume_stage"] = ResumeStage->Word();
  j["added_at"] = AddedAt.RFC3339();
  if (FinishedAt) j["finished_at"] = FinishedAt->RFC3339();
  return j;
}

void Item::FromJSON(const json& j) {
  ReadField(j, "id", ID);
  ReadField(j, "production_id", ProductionID);
  ReadField(j, "production", Production);
  ReadField(j, "path", Path);
  ReadField(j, "rel_path", RelPath);
  ReadField(j, "card_label", CardLabel);
  ReadField(j, "folder_id", FolderID);
  ReadField(j, "asset_type", AssetType);
  ReadField(j, "size", Size);
  ReadField(j, "stage", Stage);
  // Read into a new MediaInfo, so a key absent from the object does not take over the value of the
  // old Info. Null clears the field, and any other type leaves it as it was.
  if (const json* m = Member(j, "info")) {
    if (m->is_object()) {
      MediaInfo info;
      info.FromJSON(*m);
      Info = info;
    } else if (m->is_null()) {
      Info.reset();
    }
  }
  ReadField(j, "proxy_path", ProxyPath);
  ReadField(j, "proxy_size", ProxySize);
  EventsFromJSON(j, "sound", Sound);
  EventsFromJSON(j, "shots", Shots);
  if (const json* m = Member(j, "reservation")) {
    if (m->is_object()) {
      // Qualified because inside Item the member Reservation hides the type of the same name.
      vornak::Reservation r;
      r.FromJSON(*m);
      Reservation = r;
    } else if (m->is_null()) {
      Reservation.reset();
    }
  }
  ReadField(j, "location", Location);
  ReadField(j, "progress", Progress);
  if (const json* m = Member(j, "status"); m && m->is_string())
    Status = ClipStatus::FromLabel(m->get<std::string>());
  ReadField(j, "error", Error);
  ReadField(j, "warning", Warning);
  ReadField(j, "attempts", Attempts);
  // The string check has to come first: emplace() sets ResumeStage before ReadField has read
  // anything, so a number or null would otherwise leave a stage behind.
  if (const json* m = Member(j, "resume_stage"); m && m->is_string()) {
    // "" is none.
    if (m->get_ref<const std::string&>().empty())
      ResumeStage.reset();
    else
      ReadField(j, "resume_stage", ResumeStage.emplace());
  }
  if (const json* m = Member(j, "added_at"); m && m->is_string()) {
    if (auto t = ParseRFC3339(m->get<std::string>())) AddedAt = *t;
  }
  // Text that does not parse as a time leaves FinishedAt unchanged, and null does not clear it,
  // unlike info above.
  if (const json* m = Member(j, "finished_at"); m && m->is_string()) {
    if (auto t = ParseRFC3339(m->get<std::string>())) FinishedAt = *t;
  }
}

// Cuts at the last dot only: "clip.v2.mov" becomes "clip.v2", and a name without a dot stays
// whole.
std::string Item::Title() const {
  std::string name = std::filesystem::path(Path).filename().string();
  if (auto dot = name.find_last_of('.'); dot != std::string::npos) name.resize(dot);
  return CardLabel.empty() ? name : name + " · " + CardLabel;
}

// The optional settings are written only when set; local_only therefore appears only as true, and
// its absence stands for the default false.
json Settings::ToJSON() const {
  json j;
  j["site"] = Site;
  j["preset_height"] = Preset;
  j["keep_proxies"] = KeepProxy;
  j["production_id"] = Production;
  j["mode"] = Mode.Word();
  if (!ProxyDir.empty()) j["proxy_dir"] = ProxyDir;
  if (!AssetType.empty()) j["asset_type"] = AssetType;
  if (FolderID != 0) j["folder_id"] = FolderID;
  if (LocalOnly) j["local_only"] = LocalOnly;
  return j;
}

void Settings::FromJSON(const json& j) {
  ReadField(j, "site", Site);
  ReadField(j, "preset_height", Preset);
  ReadField(j, "keep_proxies", KeepProxy);
  ReadField(j, "production_id", Production);
  ReadField(j, "mode", Mode);
  ReadField(j, "proxy_dir", ProxyDir);
  ReadField(j, "asset_type", AssetType);
  ReadField(j, "folder_id", FolderID);
  ReadField(j, "local_only", LocalOnly);
}

}  // namespace vornak
