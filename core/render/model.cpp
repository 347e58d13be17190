/*
 * Reads the service's JSON into a RenderModel, holds the preset table and writes a RenderReport
 * back to JSON. FromJSON fills the top-level fields itself and sends each list through ReadList,
 * which calls one reader per object. A badly shaped part becomes an empty optional, a 0/0 rate or
 * a shorter list; only a root that is not an object fails. Whether the values make sense together
 * is not judged here.
 */
#include "core/render/model.h"

namespace vornak {

namespace {

// A [numerator, denominator] pair; anything else reads as 0/0.
std::pair<int64_t, int64_t> ReadRate(const json& obj, std::string_view key) {
  const json* r = Member(obj, key);
  if (!r || !r->is_array() || r->size() != 2) return {0, 0};
  // Rewrapped as an object because GetInt looks values up by key; each element then gets the same
  // lenient reading as other fields. [30000, 1001] gives 30000 and 1001, while "25" or [25] has
  // already returned 0/0.
  json pair = json::object({{"n", (*r)[0]}, {"d", (*r)[1]}});
  return {GetInt(pair, "n"), GetInt(pair, "d")};
}

// An object without "type" or "dur" still counts as a transition; only a missing or non-object
// value gives nothing.
std::optional<Transition> ReadTransition(const json& obj, std::string_view key) {
  const json* t = Member(obj, key);
  if (!t || !t->is_object()) return std::nullopt;
  return Transition{GetString(*t, "type"), GetNumber(*t, "dur")};
}

std::optional<Grade> ReadGrade(const json& obj) {
  const json* g = Member(obj, "grade");
  if (!g || !g->is_object()) return std::nullopt;
  Grade out;
  out.Exp = GetNumber(*g, "exp");
  out.Con = GetNumber(*g, "con");
  // The default is passed again because this assignment overwrites the struct's own 1; a grade
  // without "sat" must not read as 0.
  out.Sat = GetNumber(*g, "sat", 1);
  out.Temp = GetNumber(*g, "temp");
  out.Tint = GetNumber(*g, "tint");
  out.Lut = GetString(*g, "lut");
  return out;
}

RenderItem ReadItem(const json& j) {
  RenderItem it;
  it.Type = ParseRenderItemType(GetString(j, "type"));
  it.Track = GetString(j, "track");
  it.Start = GetNumber(j, "start");
  it.In = GetNumber(j, "in");
  it.Out = GetNumber(j, "out");
  it.VersionID = GetInt(j, "version_id");
  it.Sound = GetBool(j, "sound");
  it.Volume = GetNumber(j, "volume");
  // A missing or wrong-typed "enabled" has to leave the item in the film, unlike "sound", which
  // falls back to off.
  it.Enabled = GetBool(j, "enabled", true);
  it.Text = GetString(j, "text");
  it.Style = GetString(j, "style");
  it.Grade = ReadGrade(j);
  it.Tin = ReadTransition(j, "tin");
  it.Tout = ReadTransition(j, "tout");
  return it;
}

RenderAsset ReadAsset(const json& j) {
  RenderAsset a;
  a.VersionID = GetInt(j, "version_id");
  a.Kind = ParseRenderAssetKind(GetString(j, "kind"));
  a.Name = GetString(j, "name");
  a.Title = GetString(j, "title");
  a.Card = GetString(j, "card");
  a.SourceID = GetString(j, "source_id");
  a.OriginalFilename = GetString(j, "original_filename");
  a.OriginalPath = GetString(j, "original_path");
  a.OriginalSize = GetInt(j, "original_size");
  a.ProxyFile = GetString(j, "proxy_file");
  a.Duration = GetNumber(j, "duration");
  std::tie(a.RateNum, a.RateDen) = ReadRate(j, "rate");
  a.Width = GetInt(j, "width");
  a.Height = GetInt(j, "height");
  a.Channels = GetInt(j, "channels");
  return a;
}

// Keeps the list's order but skips entries that are not objects, so [{…}, 7, {…}] gives two
// elements and positions may differ from the JSON.
template <typename T, typename F>
std::vector<T> ReadList(const json& obj, std::string_view key, F read) {
  std::vector<T> out;
  const json* list = Member(obj, key);
  if (!list || !list->is_array()) return out;
  for (const json& e : *list)
    if (e.is_object()) out.push_back(read(e));
  return out;
}

}  // namespace

// The match is exact and case-sensitive: "Video" is kOther.
RenderItemType ParseRenderItemType(std::string_view type) {
  if (type == "video") return RenderItemType::kVideo;
  if (type == "audio") return RenderItemType::kAudio;
  if (type == "still") return RenderItemType::kStill;
  if (type == "title") return RenderItemType::kTitle;
  return RenderItemType::kOther;
}

RenderAssetKind ParseRenderAssetKind(std::string_view kind) {
  if (kind == "video") return RenderAssetKind::kVideo;
  if (kind == "image") return RenderAssetKind::kImage;
  return RenderAssetKind::kOther;
}

Result<RenderModel> RenderModel::FromJSON(const json& j) {
  if (!j.is_object()) return Fail("the render model is not a JSON object");
  RenderModel m;
  m.Format = GetString(j, "format");
  m.ProjectID = GetInt(j, "project_id");
  m.Revision = GetInt(j, "revision");
  m.Title = GetString(j, "title");
  m.Production = GetString(j, "production");
  m.ProductionID = GetInt(j, "production_id");
  // Without "seq" the rate stays 0/0 and the size 0 × 0, so a caller must check before dividing by
  // the rate.
  if (const json* seq = Member(j, "seq")) {
    std::tie(m.RateNum, m.RateDen) = ReadRate(*seq, "rate");
    m.Width = GetInt(*seq, "width");
    m.Height = GetInt(*seq, "height");
  }
  m.Tracks = ReadList<RenderTrack>(j, "tracks", [](const json& t) {
    return RenderTrack{GetString(t, "id"), GetBool(t, "muted"), GetBool(t, "hidden")};
  });
  m.Items = ReadList<RenderItem>(j, "items", ReadItem);
  m.Assets = ReadList<RenderAsset>(j, "assets", ReadAsset);
  return m;
}

const std::vector<RenderPreset>& RenderPresets() {
  // Built once, on the first call, and alive until the program ends, so the returned reference
  // stays valid. Rows fill RenderPreset by position: ID, Label, Ext, Height, Video.
  static const std::vector<RenderPreset> presets = {
      {"mp4_1080", "MP4 (H.264) · 1080p", ".mp4", 1080, true},
      {"mp4_2160", "MP4 (H.264) · 4K UHD", ".mp4", 2160, true},
      {"mp4_720", "MP4 (H.264) · 720p for review", ".mp4", 720, true},
      {"prores_hq", "ProRes 422 HQ (.mov) · sequence size", ".mov", 0, true},
      {"wav", "Sound only · WAV 48 kHz 24-bit", ".wav", 0, false},
  };
  return presets;
}

// Returns a copy, so changing the result leaves the table as it is.
std::optional<RenderPreset> FindRenderPreset(std::string_view id) {
  for (const RenderPreset& p : RenderPresets())
    if (p.ID == id) return p;
  return std::nullopt;
}

// The keys are added in the order the dumped text must show them; the report test compares that
// text exactly.
json RenderReport::ToJSON() const {
  json j = json::object();
  j["out_path"] = OutPath;
  j["duration"] = Duration;
  j["width"] = Width;
  j["height"] = Height;
  j["from_proxies"] = FromProxies;
  j["warnings"] = Warnings;
  return j;
}

}  // namespace vornak
