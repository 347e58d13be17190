/*
 * Turns the backup's record into JSON and back, and keeps it in one file. A save runs from the
 * state through the nested ToJSON calls to indented text, which then replaces the old file; a load
 * runs the other way through the matching FromJSON calls. Reading is lenient: a part of the wrong
 * shape is dropped or left at its default, so one bad entry does not cost the rest. A key added to
 * one direction must be added to the other, or it is lost at the next save.
 */
#include "core/backup/backup_state.h"

#include <fstream>
#include <sstream>

#include "core/base/text.h"
#include "platform/atomic_file.h"

namespace vornak {
namespace fs = std::filesystem;

namespace {

// Map keys are ids written as decimal text; a key that is not one is dropped.
template <typename V, typename Read>
std::map<int64_t, V> readMap(const json& obj, std::string_view key, Read read) {
  std::map<int64_t, V> out;
  const json* m = Member(obj, key);
  if (m == nullptr || !m->is_object()) return out;
  for (const auto& [k, v] : m->items()) {
    char* end = nullptr;
    long long id = std::strtoll(k.c_str(), &end, 10);
    // An empty key needs its own test, because strtoll stops at once on its terminator and would
    // pass it as id 0. For "12x" the end pointer stops at 'x', so the entry is dropped.
    if (k.empty() || *end != '\0') continue;
    // A reader that gives no value drops only this entry, so {"1":"a","2":3} read as text keeps
    // just id 1.
    if (auto value = read(v)) out[id] = *value;
  }
  return out;
}

std::optional<std::string> readText(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<Time> readTime(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return ParseRFC3339(v.get<std::string>());
}

json textMap(const std::map<int64_t, std::string>& m) {
  // Starting from an object makes an empty map come out as {} and not as null.
  json out = json::object();
  for (const auto& [id, v] : m) out[std::to_string(id)] = v;
  return out;
}

}  // namespace

json BackupSummary::ToJSON() const {
  json j;
  j["scripts"] = Scripts;
  j["packages"] = Packages;
  j["cuts"] = Cuts;
  j["footage"] = Footage;
  j["footage_bytes"] = FootageBytes;
  j["waiting"] = Waiting;
  j["skipped"] = Skipped;
  return j;
}

BackupSummary BackupSummary::FromJSON(const json& j) {
  BackupSummary s;
  if (!j.is_object()) return s;
  ReadField(j, "scripts", s.Scripts);
  ReadField(j, "packages", s.Packages);
  ReadField(j, "cuts", s.Cuts);
  ReadField(j, "footage", s.Footage);
  ReadField(j, "footage_bytes", s.FootageBytes);
  ReadField(j, "waiting", s.Waiting);
  if (const json* sk = Member(j, "skipped"); sk != nullptr && sk->is_array()) {
    for (const auto& line : *sk)
      if (line.is_string()) s.Skipped.push_back(line.get<std::string>());
  }
  return s;
}

// With 60 lines, `more` is 10, the list is cut to 50 and the closing line makes 51. Call it once
// per summary: a second call would count the closing line as a skipped one and turn "…and 10 more"
// into "…and 1 more".
void BackupSummary::CapSkipped() {
  if (Skipped.size() <= kSkippedKept) return;
  size_t more = Skipped.size() - kSkippedKept;
  Skipped.resize(kSkippedKept);
  Skipped.push_back(Sprintf("…and %zu more", more));
}

json ProductionState::ToJSON() const {
  json j;
  j["title"] = Title;
  j["package_at"] = PackageAt.RFC3339();
  j["package_of"] = PackageOf;
  j["cuts"] = textMap(Cuts);
  j["footage"] = textMap(Footage);
  // This key and footage_wait are written only when they hold something; readMap gives an empty
  // map for an absent key, so the state reads back the same.
  if (!FootageFiles.empty()) j["footage_files"] = textMap(FootageFiles);
  if (!FootageWait.empty()) {
    json wait = json::object();
    for (const auto& [id, t] : FootageWait) wait[std::to_string(id)] = t.RFC3339();
    j["footage_wait"] = wait;
  }
  return j;
}

ProductionState ProductionState::FromJSON(const json& j) {
  ProductionState p;
  if (!j.is_object()) return p;
  ReadField(j, "title", p.Title);
  p.PackageAt = GetTime(j, "package_at");
  ReadField(j, "package_of", p.PackageOf);
  p.Cuts = readMap<std::string>(j, "cuts", readText);
  p.Footage = readMap<std::string>(j, "footage", readText);
  p.FootageFiles = readMap<std::string>(j, "footage_files", readText);
  p.FootageWait = readMap<Time>(j, "footage_wait", readTime);
  return p;
}

json BackupState::ToJSON() const {
  json j;
  j["scripts"] = textMap(Scripts);
  json prods = json::object();
  for (const auto& [id, p] : Productions) prods[std::to_string(id)] = p.ToJSON();
  j["productions"] = prods;
  j["last_run"] = LastRun.RFC3339();
  j["last_ok"] = LastOK.RFC3339();
  j["last_error"] = LastError;
  // No summary is written as null, which FromJSON leaves as an empty optional because it accepts
  // only an object.
  j["summary"] = Summary ? Summary->ToJSON() : json(nullptr);
  j["root"] = Root;
  return j;
}

BackupState BackupState::FromJSON(const json& j) {
  BackupState s;
  if (!j.is_object()) return s;
  ReadField(j, "root", s.Root);
  s.Scripts = readMap<std::string>(j, "scripts", readText);
  // The reader here gives a value for whatever it finds, so a production whose value is not an
  // object stays in the map under its id with empty fields.
  s.Productions = readMap<ProductionState>(
      j, "productions",
      [](const json& v) -> std::optional<ProductionState> { return ProductionState::FromJSON(v); });
  s.LastRun = GetTime(j, "last_run");
  s.LastOK = GetTime(j, "last_ok");
  ReadField(j, "last_error", s.LastError);
  if (const json* sum = Member(j, "summary"); sum != nullptr && sum->is_object())
    s.Summary = BackupSummary::FromJSON(*sum);
  return s;
}

json BackupState::Brief() const {
  json j;
  j["last_run"] = LastRun.RFC3339();
  j["last_ok"] = LastOK.RFC3339();
  j["last_error"] = LastError;
  j["summary"] = Summary ? Summary->ToJSON() : json(nullptr);
  return j;
}

BackupState LoadBackupState(const fs::path& dir) {
  std::ifstream in(dir / kBackupStateFile, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  auto j = ParseJSON(text.str());
  // With an empty state nothing counts as mirrored, so the next footage mirror fetches its files
  // again instead of failing.
  if (!j) return {};
  return BackupState::FromJSON(*j);
}

Status SaveBackupState(const fs::path& dir, const BackupState& state) {
  auto text = DumpJSON(state.ToJSON(), 2);
  // Text that cannot be produced ends the save here, before the file on disk is touched.
  if (!text) return Fail(text.error());
  return writeFileAtomic(dir / kBackupStateFile, *text + "\n", 0600);
}

}  // namespace vornak
