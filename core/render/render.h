// Rendering a cut to a film: plan the model, then run ffmpeg stage by stage — each picture track
// in parts to lossless files and joined, the sound mixed in chunks to float WAV files, and a final
// run that stacks the tracks over black, mixes and limits the sound and encodes the preset. The
// film is written beside its target as "<target>.part<ext>" and moved onto the target at the end;
// the work folder is removed whatever happens, and so is an unfinished film.
//
// Render runs on the caller's thread (a render job's task) and calls `progress` there. Several
// renders may run at once, each with its own work folder.
#pragma once

#include <functional>
#include <string>

#include "core/base/context.h"
#include "core/media/tools.h"
#include "core/render/model.h"

namespace vornak {

// A message ("Rendering (step 2 of 5)…") and the overall fraction done, 0 to 1.
using RenderProgress = std::function<void(const std::string& message, double fraction)>;

Result<RenderReport> Render(const Context& ctx, const Tools& tools, const RenderModel& model,
                            const RenderResolver& resolve, const RenderProgress& progress,
                            RenderSettings settings);

}  // namespace vornak
