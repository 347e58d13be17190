/*
 * Copies a production's footage into its folder and records each file as it lands. The list is
 * fetched first, then clashes of names are settled and old claims to them dropped, and only then
 * are files handled one by one: compare with the record, ask for a link, download, record, save.
 * The record in `ps` decides what is fetched, so it must not run ahead of the disk.
 */
#include "core/backup/mirror.h"

#include <map>
#include <set>
#include <vector>

#include "core/api/cut_room.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/files/names.h"

namespace vornak {
namespace fs = std::filesystem;

namespace {

// A file of the mirror list and where it goes: its safe name in "Footage".
struct Target {
  MirrorFile file;
  std::string name;
};

// An error that did not come from the API gives 0, which matches none of the statuses tested
// below.
int64_t statusOf(const Error& err) {
  const APIError* api = As<APIError>(err);
  return api != nullptr ? api->Status : 0;
}

bool recordedOnDisk(const ProductionState& ps, const Target& t, const fs::path& dir) {
  std::error_code ec;
  return ps.Footage.contains(t.file.VersionID) && fs::is_regular_file(dir / t.name, ec);
}

// Which file of each group of equal names keeps the name: the one already mirrored there, when
// exactly one is; otherwise the first listed. Returns the version ids left out.
std::set<int64_t> leftOut(const std::vector<Target>& files, const ProductionState& ps, const fs::path& dir) {
  std::map<std::string, std::vector<const Target*>> byName;
  // Files are grouped by NameKey and not by the name itself, so names that differ only in case
  // meet in one group.
  for (const auto& t : files) byName[NameKey(t.name)].push_back(&t);
  std::set<int64_t> out;
  for (const auto& [name, group] : byName) {
    if (group.size() < 2) continue;
    const Target* keeper = group.front();
    int mirrored = 0;
    for (const Target* t : group) {
      if (!recordedOnDisk(ps, *t, dir)) continue;
      if (++mirrored == 1) keeper = t;
    }
    // Two claims to one path cannot both be true, so neither is believed and the first listed
    // wins. With "C:1.mp4" and "C?1.mp4" both recorded as "C 1.mp4", the second loses its record.
    if (mirrored > 1) keeper = group.front();
    for (const Target* t : group)
      if (t != keeper) out.insert(t->file.VersionID);
  }
  return out;
}

}  // namespace

Status mirrorFootage(const MirrorRun& m) {
  auto listed = MirrorList(m.ctx, m.client, m.production_id);
  if (!listed) {
    int64_t s = statusOf(listed.error());
    // These answers mean there is nothing to mirror now and the run goes on. A cancelled run is
    // tested first, so it still ends as a failure.
    if (!m.ctx.Done() && (s == 402 || s == 403 || s == 404 || s == 409 || s == 503)) return {};
    return Fail(listed.error());
  }
  std::vector<Target> files;
  for (auto& f : *listed) {
    if (f.VersionID < 1) continue;
    // The name is worked out before `f` is moved from on the next line.
    std::string name = SafeFileName(f.FileName);
    files.push_back({std::move(f), std::move(name)});
  }
  fs::path dir = m.folder / "Footage";
  ProductionState& ps = m.state;
  // Version ids that had a record before a duplicate name was noticed may not keep it: their
  // bytes are not what the path holds.
  const std::set<int64_t> skipped = leftOut(files, ps, dir);
  bool forgot = false;
  // The sum makes both erases run; a logical "or" would skip the second whenever the first removed
  // something.
  for (int64_t id : skipped) forgot |= (ps.Footage.erase(id) + ps.FootageFiles.erase(id)) > 0;
  if (forgot) {
    // Dropped claims are saved before any download, so a run that stops early does not bring them
    // back.
    if (auto s = m.save(); !s) return s;
  }
  const int count = int(files.size());
  int n = 0;
  for (const auto& [f, name] : files) {
    ++n;
    if (auto err = m.ctx.Err()) return Fail(*err);
    if (skipped.contains(f.VersionID)) {
      m.summary.Skipped.push_back(f.FileName + ": another footage file of " + m.title +
                                  " has the same name — not copied");
      continue;
    }
    auto recorded = ps.Footage.find(f.VersionID);
    std::error_code ec;
    // All three must hold: a record, an unchanged mark and the file on disk. A copy that was
    // deleted by hand is therefore fetched again.
    if (recorded != ps.Footage.end() && recorded->second == f.UpdatedAt &&
        fs::is_regular_file(dir / name, ec)) {
      // A file mirrored by an older build: its name is known now.
      ps.FootageFiles.try_emplace(f.VersionID, name);
      continue;
    }
    if (m.progress)
      m.progress(Sprintf("Footage: %s · %s (%d of %d)", m.title.c_str(), f.FileName.c_str(), n, count));
    auto link = MirrorURL(m.ctx, m.client, m.production_id, f.VersionID);
    if (!link) {
      if (m.ctx.Done()) return Fail(link.error());
      int64_t s = statusOf(link.error());
      // A refusal concerns this file alone, so the loop goes on. The 429 below, and failures that
      // are not fatal, end this production's mirror but still return success, so the run can
      // continue.
      if (s == 403 || s == 404) continue;
      if (s == 429) {
        m.summary.Waiting++;
        return {};
      }
      if (m.fatal)
        if (auto end = m.fatal(link.error(), "Footage for " + m.title)) return Fail(*end);
      m.summary.Skipped.push_back("Footage for " + m.title + ": " + link.error().Message() +
                                  " — will try again next time");
      return {};
    }
    if (link->Status != MediaStatusKind::kReady || link->URL.empty()) {
      m.summary.Waiting++;
      ps.FootageWait[f.VersionID] = m.now ? m.now() : Time::Now();
      continue;
    }
    auto bytes = m.client.downloadPublic(m.ctx, link->URL, dir / name);
    if (!bytes) {
      if (m.ctx.Done()) return Fail(bytes.error());
      if (m.fatal)
        if (auto end = m.fatal(bytes.error(), f.FileName)) return Fail(*end);
      m.summary.Skipped.push_back(f.FileName + ": " + bytes.error().Message());
      continue;
    }
    // The record changes only after the download has succeeded, and is saved after each file. If
    // the run stops at the third file, the first two are not fetched again.
    ps.FootageWait.erase(f.VersionID);
    ps.Footage[f.VersionID] = f.UpdatedAt;
    ps.FootageFiles[f.VersionID] = name;
    m.summary.Footage++;
    m.summary.FootageBytes += *bytes;
    if (auto s = m.save(); !s) return s;
  }
  return {};
}

}  // namespace vornak
