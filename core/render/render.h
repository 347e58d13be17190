// Rendering a cut to a film: plan the model, then run ffmpeg stage by stage — each picture track
// in parts to lossless files and joined, the sound mixed in chunks to float WAV files, and a final
// run that stacks the tracks over black, mixes and limits the sound and encodes the preset. The
// film is written beside its target as "<target>.<random>.part<ext>" and moved onto it at the end;
// the work folder is removed whatever happens, and so is an unfinished film.
//
// Render runs on the caller's thread (a render job's task) and calls `progress` there. Several
// renders may run at once, each with its own work folder.
#pragma once

#include "core/base/context.h"
#include "core/media/tools.h"
#include "core/render/model.h"
#include "core/render/render_progress.h"

namespace vornak {

Result<RenderReport> Render(const Context& ctx, const Tools& tools, const RenderModel& model,
                            const RenderResolver& resolve, const RenderProgress& progress,
                            RenderSettings settings);

}  // namespace vornak
