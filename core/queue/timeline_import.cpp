#include "core/queue/timeline_import.h"

#include <cmath>

namespace vornak {

double RoundMillis(double seconds) { return std::trunc(seconds * 1000 + 0.5) / 1000; }

json ImportClip::ToJSON() const {
  json j;
  j["track"] = Track;
  j["source_id"] = SourceID;
  j["in"] = JsonNumber(In);
  j["out"] = JsonNumber(Out);
  j["seq_start"] = JsonNumber(SeqStart);
  j["name"] = Name;
  return j;
}

void ImportClip::FromJSON(const json& j) {
  ReadField(j, "track", Track);
  ReadField(j, "source_id", SourceID);
  ReadField(j, "in", In);
  ReadField(j, "out", Out);
  ReadField(j, "seq_start", SeqStart);
  ReadField(j, "name", Name);
}

json TimelineImport::ToJSON() const {
  json j;
  j["id"] = ID;
  j["production_id"] = ProductionID;
  j["production"] = Production;
  j["name"] = Name;
  j["app"] = App;
  json clips = json::array();
  for (const ImportClip& c : Clips) clips.push_back(c.ToJSON());
  j["clips"] = std::move(clips);
  j["status"] = Status;
  j["detail"] = Detail;
  if (!ProjectURL.empty()) j["project_url"] = ProjectURL;
  if (!Warnings.empty()) j["warnings"] = Warnings;
  j["added_at"] = AddedAt.RFC3339();
  j["next_try"] = NextTry.RFC3339();
  j["attempts"] = Attempts;
  return j;
}

void TimelineImport::FromJSON(const json& j) {
  ReadField(j, "id", ID);
  ReadField(j, "production_id", ProductionID);
  ReadField(j, "production", Production);
  ReadField(j, "name", Name);
  ReadField(j, "app", App);
  if (const json* m = Member(j, "clips"); m && m->is_array()) {
    Clips.clear();
    for (const json& e : *m) {
      if (!e.is_object()) continue;
      ImportClip c;
      c.FromJSON(e);
      Clips.push_back(std::move(c));
    }
  }
  ReadField(j, "status", Status);
  ReadField(j, "detail", Detail);
  ReadField(j, "project_url", ProjectURL);
  if (const json* m = Member(j, "warnings"); m && m->is_array()) {
    Warnings.clear();
    for (const json& e : *m)
      if (e.is_string()) Warnings.push_back(e.get<std::string>());
  }
  AddedAt = GetTime(j, "added_at");
  NextTry = GetTime(j, "next_try");
  ReadField(j, "attempts", Attempts);
}

}  // namespace vornak
