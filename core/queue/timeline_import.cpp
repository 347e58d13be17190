/*
 * Prepares an edit for the import service and keeps it in the queue file. FitForService trims a
 * timeline in place, CheckImportSize measures the request it would make, and the ToJSON and
 * FromJSON pairs carry the queued record to disk and back. A clip's JSON serves both the
 * measurement and the record, so changing its keys alters both.
 */
#include "core/queue/timeline_import.h"

#include <algorithm>
#include <cmath>

#include "core/base/text.h"

namespace vornak {

double RoundMillis(double seconds) { return std::trunc(seconds * 1000 + 0.5) / 1000; }

std::vector<std::string> FitForService(Timeline& timeline) {
  int64_t trimmed = 0, dropped = 0;
  std::erase_if(timeline.Clips, [&](TimelineClip& c) {
    // The later of the two starts decides how much of the clip goes.
    const double cut = std::max({0.0, -c.SeqStart, -c.In});
    if (cut <= 0) return false;
    // Both starts move by the same amount, so the remaining pictures keep their place in the
    // sequence. With In -0.5 and SeqStart -2 the cut is 2, giving In 1.5 and SeqStart 0.
    c.SeqStart += cut;
    c.In += cut;
    // Compared as rounded, since a remainder such as 0.9998 to 1.0002 would be sent with equal
    // ends. Clips that needed no cut returned earlier and are not tested for length.
    if (RoundMillis(c.Out) <= RoundMillis(c.In)) {
      ++dropped;
      return true;
    }
    ++trimmed;
    return false;
  });
  std::vector<std::string> warnings;
  if (trimmed > 0) {
    warnings.push_back(
        Sprintf("%lld clip(s) began before the start of the sequence or of their media; the part before was "
                "left out.",
                (long long)trimmed));
  }
  if (dropped > 0) {
    warnings.push_back(Sprintf(
        "%lld clip(s) lay wholly before the start of the sequence or of their media and were left out.",
        (long long)dropped));
  }
  return warnings;
}

Status CheckImportSize(const Timeline& timeline) {
  // Also keeps the division by the clip count below from dividing by zero.
  if (timeline.Clips.empty()) return {};
  // The request as it will be sent; every source id has 40 digits.
  json clips = json::array();
  for (const TimelineClip& c : timeline.Clips) {
    clips.push_back(ImportClip{c.Track, std::string(40, '0'), RoundMillis(c.In), RoundMillis(c.Out),
                               RoundMillis(c.SeqStart), ValidUTF8Text(c.Name)}
                        .ToJSON());
  }
  // The id here has 13 digits, so a production id up to that length takes no more room than
  // measured.
  json body = {{"prod_id", int64_t(1) << 40},
               {"name", ValidUTF8Text(timeline.Name)},
               {"source_app", timeline.App},
               {"clips", std::move(clips)}};
  auto text = DumpJSON(body);
  if (!text) return Fail(text.error());
  if (text->size() <= kMostImportBytes) return {};
  // Average bytes per clip, rounded up, with the shared fields spread over the clips. The advice
  // below uses nine tenths of the limit because clips differ in size: 1500000 bytes for 12000
  // clips give 126 each, hence 943718 / 126 = 7489 clips.
  const size_t perClip = text->size() / timeline.Clips.size() + 1;
  return Fail(
      Sprintf("this edit has %zu clips, more than Vornak takes in one import; split it into shorter "
              "timelines of at most %zu clips each and import them one by one",
              timeline.Clips.size(), kMostImportBytes * 9 / 10 / perClip));
}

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
  j["status"] = Status.Word();
  j["detail"] = Detail;
  if (!ProjectURL.empty()) j["project_url"] = ProjectURL;
  if (!Warnings.empty()) j["warnings"] = Warnings;
  j["added_at"] = AddedAt.RFC3339();
  j["next_try"] = NextTry.RFC3339();
  j["attempts"] = Attempts;
  return j;
}

// A missing or wrong-typed key leaves its field as it was, so read into a fresh object to get the
// defaults.
void TimelineImport::FromJSON(const json& j) {
  ReadField(j, "id", ID);
  ReadField(j, "production_id", ProductionID);
  ReadField(j, "production", Production);
  ReadField(j, "name", Name);
  ReadField(j, "app", App);
  if (const json* m = Member(j, "clips"); m && m->is_array()) {
    Clips.clear();
    for (const json& e : *m) {
      // A stray entry costs only itself: [1, {"in": 2}] yields one clip.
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
  // Unlike the fields above, both times are overwritten whatever the record holds; unreadable text
  // gives the zero time.
  AddedAt = GetTime(j, "added_at");
  NextTry = GetTime(j, "next_try");
  ReadField(j, "attempts", Attempts);
}

}  // namespace vornak
