// What the backup remembers between runs: the change mark of every script, cut and mirrored
// footage file it holds, when each production was last packaged, and how the last run went.
// It lives in "backup-state.json" in the desktop program's data folder; an item is recorded only
// once its files are on disk, so a run that stops part-way resumes with what it did not finish.
//
// Plain values; the owner guards them (the desktop controller publishes copies to its pages).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/timefmt.h"

namespace vornak {

inline constexpr const char* kBackupStateFile = "backup-state.json";
// Skipped lines kept in a summary before "…and %d more".
inline constexpr size_t kSkippedKept = 50;

struct BackupSummary {
  int64_t Scripts = 0;
  int64_t Packages = 0;
  int64_t Cuts = 0;
  int64_t Footage = 0;
  int64_t FootageBytes = 0;
  int64_t Waiting = 0;
  std::vector<std::string> Skipped;

  json ToJSON() const;
  static BackupSummary FromJSON(const json& j);
  // Keeps the first 50 lines and adds "…and %d more" for the rest.
  void CapSkipped();
};

struct ProductionState {
  std::string Title;
  Time PackageAt;
  std::string PackageOf;                   // updated_at "|" cuts_updated_at at that package
  std::map<int64_t, std::string> Cuts;     // cut id → updated_at
  std::map<int64_t, std::string> Footage;  // file version id → updated_at
  // file version id → the name its copy has in "Footage": a render trusts a backed-up proxy only
  // for the version the mirror wrote under that name.
  std::map<int64_t, std::string> FootageFiles;
  std::map<int64_t, Time> FootageWait;  // file version id → when it was not ready yet

  json ToJSON() const;
  static ProductionState FromJSON(const json& j);
};

struct BackupState {
  // The backup folder this state describes: a run into another folder starts afresh, since
  // nothing recorded here is in that folder.
  std::string Root;
  std::map<int64_t, std::string> Scripts;  // script id → updated_at
  std::map<int64_t, ProductionState> Productions;
  Time LastRun;
  Time LastOK;
  std::string LastError;
  std::optional<BackupSummary> Summary;

  json ToJSON() const;
  static BackupState FromJSON(const json& j);
  // The record the desktop state shows: last_run, last_ok, last_error, summary.
  json Brief() const;
};

// The state in `dir`, or an empty one when the file is missing or does not decode.
BackupState LoadBackupState(const std::filesystem::path& dir);
// Writes the state (two-space indent, owner only) under a temporary name, flushed, and renames
// it over the old file, so a power cut leaves the old state or the new one.
Status SaveBackupState(const std::filesystem::path& dir, const BackupState& state);

}  // namespace vornak
