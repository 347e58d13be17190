// Rendering a cut of the service: the render model from the service (or, without it, from the
// user's backup), each asset's footage found in the order the render wants it (the recorded
// original, the library, a backed-up or earlier-downloaded proxy, a proxy downloaded now), and the
// render itself. The desktop program's render job and `vornak render --cut` both run RenderCut.
//
// RenderCut runs on its caller's thread (a job's task) and calls its callbacks there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/api/cut_room.h"
#include "core/base/context.h"
#include "core/media/tools.h"
#include "core/render/model.h"
#include "core/render/render.h"

namespace vornak {

// "this cut is not in your backup yet — connect to the internet to render it"
extern const Error ErrCutNotBackedUp;
// "Rendered from your last backup of this cut (you were offline)."
inline constexpr const char* kFromBackupWarning =
    "Rendered from your last backup of this cut (you were offline).";

// The backed-up model of a cut: the first (in name order) of backup_root / "Productions" /
// "* (<production>)" / "Cuts" / "* (<cut>).json", its `render_model`. Not found, a read error, or
// "the backup of this cut has no render information".
Result<RenderModel> backupRenderModel(const std::filesystem::path& backup_root, int64_t production,
                                      int64_t cut);

// Where a model came from: "vornak" (the service) or "backup".
struct SourcedModel {
  RenderModel model;
  std::string source;
};

// The service's model when `online`; a refusal of the service (its APIError) is returned as it
// is, while any other failure (no connection) and being offline fall back to the backup, whose
// failure is ErrCutNotBackedUp.
Result<SourcedModel> renderModel(const Context& ctx, Client& client, bool online,
                                 const std::filesystem::path& backup_root, int64_t production, int64_t cut);

struct CutRenderOptions {
  Tools tools;
  RenderPreset preset;
  std::string outPath;
  std::filesystem::path dataDir;     // the program's data folder: "proxies", "render-work"
  std::string workName;              // the render's work folder under "render-work" (the job id)
  std::filesystem::path backupRoot;  // the backup_root setting
  std::vector<std::string> libraryRoots;
  std::string lutDir;
  bool online = false;
  std::shared_ptr<ProbeCache> probes;  // footage reports kept between renders; may be none
  PollClock clock;                     // FetchCutProxy's waits (tests)
};

// The render of one cut: progress as "Fetching the cut…", the download messages and Render's;
// `titled` is told the cut's title once the model is known.
Result<RenderReport> RenderCut(const Context& ctx, Client& client, const CutRenderOptions& options,
                               int64_t production, int64_t cut, const RenderProgress& progress,
                               const std::function<void(const std::string& title)>& titled);

}  // namespace vornak
