// The footage mirror of a backup run: a copy of every footage file of a production in its
// backup folder ("Footage"), fetched from the download addresses the service hands out and
// refreshed when the service says a file changed. A file counts as mirrored when its change mark
// is recorded and the file is on disk; files the service is still preparing, refused or that
// failed are not recorded and are tried again next run.
//
// Two files whose safe names are equal would land on one path: the first keeps the name and the
// others are reported as skipped lines, never recorded, so the state never claims a file the
// folder does not hold. (A render looks a backed-up proxy up by that same safe name.)
//
// Runs on the backup run's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/api/client.h"
#include "core/backup/backup_state.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vornak {

struct MirrorRun {
  const Context& ctx;
  Client& client;
  int64_t production_id;
  const std::string& title;
  const std::filesystem::path& folder;  // the production's backup folder
  ProductionState& state;
  BackupSummary& summary;
  const std::function<void(const std::string&)>& progress;
  std::function<Status()> save;  // saves the backup state after a file
  std::function<Time()> now;     // empty: the system clock
};

// Mirrors one production's footage. Errors end the backup run; refusals and files not ready are
// not errors.
Status mirrorFootage(const MirrorRun& m);

}  // namespace vornak
