#include "core/backup/mirror.h"

#include <map>
#include <set>
#include <vector>

#include "core/base/text.h"
#include "core/files/names.h"

namespace vornak {
namespace fs = std::filesystem;

namespace {

constexpr const char* kCutRoom = "/api/prod_cut_room.php";

struct MirrorFile {
  int64_t version_id = 0;
  std::string file_name, updated_at;
  std::string target;  // the safe file name in "Footage"
};

int64_t statusOf(const Error& err) {
  const APIError* api = As<APIError>(err);
  return api != nullptr ? api->Status : 0;
}

bool recordedOnDisk(const ProductionState& ps, const MirrorFile& f, const fs::path& dir) {
  auto r = ps.Footage.find(f.version_id);
  std::error_code ec;
  return r != ps.Footage.end() && fs::is_regular_file(dir / f.target, ec);
}

// Which file of each group of equal names keeps the name: the one already mirrored there, when
// exactly one is; otherwise the first listed. Returns the version ids left out.
std::set<int64_t> leftOut(const std::vector<MirrorFile>& files, const ProductionState& ps,
                          const fs::path& dir) {
  std::map<std::string, std::vector<const MirrorFile*>> byName;
  for (const auto& f : files) byName[ToLower(f.target)].push_back(&f);
  std::set<int64_t> out;
  for (const auto& [name, group] : byName) {
    if (group.size() < 2) continue;
    const MirrorFile* keeper = group.front();
    int mirrored = 0;
    for (const auto* f : group)
      if (recordedOnDisk(ps, *f, dir)) ++mirrored, keeper = mirrored == 1 ? f : keeper;
    if (mirrored > 1) keeper = group.front();
    for (const auto* f : group)
      if (f != keeper) out.insert(f->version_id);
  }
  return out;
}

}  // namespace

Status mirrorFootage(const MirrorRun& m) {
  json reply;
  auto listed = m.client.Call(m.ctx, "GET", kCutRoom,
                              {{"action", "mirror_list"}, {"prod_id", std::to_string(m.production_id)}},
                              nullptr, &reply);
  if (!listed) {
    int64_t s = statusOf(listed.error());
    if (!m.ctx.Done() && (s == 402 || s == 403 || s == 404 || s == 409 || s == 503)) return {};
    return listed;
  }
  std::vector<MirrorFile> files;
  const json* list = reply.is_object() ? Member(reply, "files") : nullptr;
  if (list != nullptr && list->is_array()) {
    for (const auto& f : *list) {
      if (!f.is_object() || GetInt(f, "version_id") < 1) continue;
      std::string name = GetString(f, "file_name");
      files.push_back({GetInt(f, "version_id"), name, GetString(f, "updated_at"), SafeFileName(name)});
    }
  }
  fs::path dir = m.folder / "Footage";
  ProductionState& ps = m.state;
  // Version ids that had a record before a duplicate name was noticed may not keep it: their
  // bytes are not what the path holds.
  const std::set<int64_t> skipped = leftOut(files, ps, dir);
  bool forgot = false;
  for (int64_t id : skipped) forgot |= ps.Footage.erase(id) > 0;
  if (forgot) {
    if (auto s = m.save(); !s) return s;
  }
  const int count = int(files.size());
  int n = 0;
  for (const auto& f : files) {
    ++n;
    if (auto err = m.ctx.Err()) return Fail(*err);
    if (skipped.contains(f.version_id)) {
      m.summary.Skipped.push_back(f.file_name + ": another footage file of " + m.title +
                                  " has the same name — not copied");
      continue;
    }
    auto recorded = ps.Footage.find(f.version_id);
    std::error_code ec;
    if (recorded != ps.Footage.end() && recorded->second == f.updated_at &&
        fs::is_regular_file(dir / f.target, ec))
      continue;
    if (m.progress)
      m.progress(Sprintf("Footage: %s · %s (%d of %d)", m.title.c_str(), f.file_name.c_str(), n, count));
    json link;
    auto got = m.client.Call(m.ctx, "GET", kCutRoom,
                             {{"action", "mirror_url"},
                              {"prod_id", std::to_string(m.production_id)},
                              {"version_id", std::to_string(f.version_id)}},
                             nullptr, &link);
    if (!got) {
      if (m.ctx.Done()) return got;
      int64_t s = statusOf(got.error());
      if (s == 403 || s == 404) continue;
      if (s == 429) {
        m.summary.Waiting++;
        return {};
      }
      m.summary.Skipped.push_back("Footage for " + m.title + ": " + got.error().Message() +
                                  " — will try again next time");
      return {};
    }
    const json* file = link.is_object() ? Member(link, "file") : nullptr;
    std::string status = file != nullptr && file->is_object() ? GetString(*file, "status") : "";
    std::string url = file != nullptr && file->is_object() ? GetString(*file, "url") : "";
    if (status != "ready" || url.empty()) {
      m.summary.Waiting++;
      ps.FootageWait[f.version_id] = m.now ? m.now() : Time::Now();
      continue;
    }
    auto bytes = m.client.downloadPublic(m.ctx, url, dir / f.target);
    if (!bytes) {
      if (m.ctx.Done()) return Fail(bytes.error());
      m.summary.Skipped.push_back(f.file_name + ": " + bytes.error().Message());
      continue;
    }
    ps.FootageWait.erase(f.version_id);
    ps.Footage[f.version_id] = f.updated_at;
    m.summary.Footage++;
    m.summary.FootageBytes += *bytes;
    if (auto s = m.save(); !s) return s;
  }
  return {};
}

}  // namespace vornak
