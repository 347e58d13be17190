#include "core/api/cut_room.h"

#include "core/api/prod_media.h"

namespace vornak {

namespace {
constexpr std::string_view kProdRoughCut = "/api/prod_rough_cut.php";
constexpr std::string_view kProdCutRoom = "/api/prod_cut_room.php";
}  // namespace

Result<std::map<std::string, SourceVersion>> SourceLookup(const Context& ctx, Client& client,
                                                          int64_t production,
                                                          const std::vector<std::string>& source_ids) {
  json body;
  body["prod_id"] = production;
  body["source_ids"] = source_ids;
  json reply;
  if (auto s =
          productionCall(ctx, client, kProdRoughCut, "source_lookup", production, std::move(body), &reply);
      !s)
    return Fail(s.error());
  std::map<std::string, SourceVersion> out;
  if (const json* found = Member(reply, "found"); found && found->is_object()) {
    for (const auto& [id, v] : found->items()) {
      if (!v.is_object()) continue;
      out[id] = {GetInt(v, "version_id"), GetString(v, "status")};
    }
  }
  return out;
}

Result<RebuiltEdit> ImportTimeline(const Context& ctx, Client& client, int64_t production,
                                   const std::string& name, const std::string& source_app, json clips) {
  json body;
  body["prod_id"] = production;
  body["name"] = name;
  body["source_app"] = source_app;
  body["clips"] = std::move(clips);
  json reply;
  if (auto s =
          productionCall(ctx, client, kProdCutRoom, "import_timeline", production, std::move(body), &reply);
      !s)
    return Fail(s.error());
  RebuiltEdit out;
  out.ProjectID = GetInt(reply, "project_id");
  out.URL = GetString(reply, "url");
  out.Clips = GetInt(reply, "clips");
  out.Cutaways = GetInt(reply, "cutaways");
  if (const json* w = Member(reply, "warnings"); w && w->is_array())
    for (const json& e : *w)
      if (e.is_string()) out.Warnings.push_back(e.get<std::string>());
  return out;
}

}  // namespace vornak
