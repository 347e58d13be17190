// One backup run: asks the service what exists and when each thing last changed, fetches what
// changed since the last run into the backup folder, and records it in the BackupState:
//
//   <root>/Scripts/<title> (<id>)/<title>.fountain and .fdx
//   <root>/Productions/<title> (<id>)/Packages/<YYYY-MM-DD HHMM>.vornak   (owned productions; five kept)
//   <root>/Productions/<title> (<id>)/Cuts/<cut title> (<cut id>).json    (cut backup files)
//   <root>/Productions/<title> (<id>)/Footage/<file>                      (the footage mirror)
//
// Titles pass through SafeName, so nothing the service names can leave the folder. Every file
// is written under a temporary name, flushed and renamed into place; the state is saved after
// every item, so a run that stops (cancelled, offline, power cut) keeps what it finished and the
// next run resumes with the rest.
//
// RunBackup works on the caller's thread on the state it is given; `saved` hands a copy to
// whoever shows it. One run at a time per data folder: a second gets ErrBackupRunning and leaves
// the state as it is.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/api/client.h"
#include "core/backup/backup_state.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/timefmt.h"

namespace vornak {

inline constexpr std::chrono::hours kPackageInterval{20};
inline constexpr int kPackagesKept = 5;
// Held in the data folder by the run in progress.
inline constexpr const char* kBackupLockFile = "backup.lock";

// "a backup is already running": another run (this program's or another process's) holds the data
// folder's backup lock.
extern const Error ErrBackupRunning;

struct BackupOptions {
  std::filesystem::path data_dir;  // where "backup-state.json" lives
  std::filesystem::path root;      // the backup folder
  bool mirror_footage = false;
  std::chrono::seconds package_interval{0};  // 0 or less: 20 hours
  int keep_packages = 0;                     // 0 or less: 5
  std::function<void(const std::string&)> progress;
  // After every save of the state, with what was saved.
  std::function<void(const BackupState&)> saved;
  std::function<Time()> now;  // empty: the system clock
};

// Runs one backup; the summary (also stored in the state) and the error that stopped the run,
// which is also kept as the state's last_error (except ErrBackupRunning).
Result<BackupSummary> RunBackup(const Context& ctx, Client& client, BackupState& state,
                                const BackupOptions& opt);

// Deletes the oldest ".vornak" packages (by name, which is date order) until `keep` remain.
void prunePackages(const std::filesystem::path& folder, int keep);

}  // namespace vornak
