// The footage mirror of a backup run: a copy of every footage file of a production in its
// backup folder ("Footage"), fetched from the download addresses the service hands out and
// refreshed when the service says a file changed. A file counts as mirrored when its change mark
// is recorded and the file is on disk; files the service is still preparing, refused or that
// failed are not recorded and are tried again next run.
//
// Two files whose safe names are one name (ignoring case and Unicode form) would land on one path: the first
// keeps the name and the others are reported as skipped lines, never recorded, so the state never claims a
// file the folder does not hold. The state records which version each name holds (`FootageFiles`): a render
// trusts a backed-up proxy only for that version.
//
// Runs on the backup run's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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
  // Whether a failure must end the run (and with what), as opposed to leaving out one file.
  std::function<std::optional<Error>(const Error&, const std::string& item)> fatal;
};

// Mirrors one production's footage. Errors are the list's failure or one that `fatal` says ends the
// run; refusals, files not ready and one file's failure are not errors.
Status mirrorFootage(const MirrorRun& m);

}  // namespace vornak
