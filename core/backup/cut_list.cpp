/*
 * Builds one list of cuts from two sources, the JSON files in the backup folder and the service.
 * Backup rows go into a map first and the service's rows then overwrite those with the same
 * production and cut id, so each cut appears once. Failures on either side only leave rows out; no
 * error reaches the caller.
 */
#include "core/backup/cut_list.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "core/api/cut_room.h"
#include "core/base/text.h"

namespace vornak {
namespace fs = std::filesystem;

namespace {

std::optional<json> readJSON(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  auto j = ParseJSON(s.str());
  if (!j || !j->is_object()) return std::nullopt;
  return *j;
}

std::string key(int64_t prod, int64_t project) {
  return Sprintf("%lld/%lld", (long long)prod, (long long)project);
}

}  // namespace

json CutSummary::ToJSON() const {
  return json{{"prod_id", ProdID}, {"production", Production}, {"project_id", ProjectID},
              {"title", Title},    {"updated_at", UpdatedAt},  {"offline", Offline}};
}

std::vector<CutSummary> backupCuts(const fs::path& root) {
  std::vector<CutSummary> out;
  if (root.empty()) return out;
  std::error_code ec;
  // The error codes make a missing root, or an entry without a "Cuts" folder, an empty loop and
  // not an exception.
  for (const auto& prod : fs::directory_iterator(root / "Productions", ec)) {
    std::error_code ec2;
    for (const auto& f : fs::directory_iterator(prod.path() / "Cuts", ec2)) {
      if (!f.path().filename().string().ends_with(".json")) continue;
      auto j = readJSON(f.path());
      if (!j) continue;
      const json* project = Member(*j, "project");
      const json* model = Member(*j, "render_model");
      // A cut without a filled render model is left out, which is why the rows below can be marked
      // offline without a further check.
      if (project == nullptr || !project->is_object() || model == nullptr || !model->is_object() ||
          model->empty())
        continue;
      int64_t id = GetInt(*project, "id");
      if (id == 0) continue;
      out.push_back({GetInt(*j, "production_id"), GetString(*j, "production"), id,
                     GetString(*project, "title"), GetString(*project, "updated_at"), true});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CutSummary& a, const CutSummary& b) { return a.UpdatedAt > b.UpdatedAt; });
  return out;
}

std::vector<CutSummary> CutList(const Context& ctx, Client* client, const fs::path& root) {
  std::map<std::string, CutSummary> cuts;
  for (auto& c : backupCuts(root)) cuts[key(c.ProdID, c.ProjectID)] = std::move(c);
  if (client != nullptr) {
    // The productions the service could describe, even when one of them could not be read.
    const ProductionsReply prods = client->ProductionsDetail(ctx);
    for (const auto& p : prods.list.productions) {
      auto listed = ListCuts(ctx, *client, p.id);
      if (!listed) continue;
      for (const auto& c : *listed) {
        std::string k = key(p.id, c.ID);
        // The flag has to be read before the row is replaced. A cut in both places takes the
        // service's title and time but stays offline; one that only the service lists gets false.
        bool offline = cuts.contains(k) && cuts[k].Offline;
        cuts[k] = {p.id, p.title, c.ID, c.Title, c.UpdatedAt, offline};
      }
    }
  }
  std::vector<CutSummary> rows;
  for (auto& [k, v] : cuts) rows.push_back(std::move(v));
  // The map is ordered by key text, where "101/10" comes before "101/9", so the rows need a sort
  // of their own. Times are compared as text, and the id settles ties so that the order is the
  // same each time.
  std::sort(rows.begin(), rows.end(), [](const CutSummary& a, const CutSummary& b) {
    if (a.UpdatedAt != b.UpdatedAt) return a.UpdatedAt > b.UpdatedAt;
    return a.ProjectID > b.ProjectID;
  });
  return rows;
}

}  // namespace vornak
