/*
 * Picks one sentence by phase and fills in only the fields that phase uses; Fraction is never
 * shown.
 */
#include "core/render/render_progress.h"

#include "core/base/text.h"

namespace vornak {

std::string RenderStep::Text() const {
  switch (Phase) {
    case RenderPhase::kFetchingCut:
      return "Fetching the cut…";
    case RenderPhase::kFinding:
      return "Finding your footage…";
    case RenderPhase::kDownloading:
      return "Downloading " + Asset + "…";
    case RenderPhase::kPreparing:
      return Sprintf("Vornak is preparing %s (%d%%)…", Asset.c_str(), Percent);
    case RenderPhase::kRendering:
      return Sprintf("Rendering (step %d of %d)…", Step, Steps);
    case RenderPhase::kDone:
      return "Done";
  }
  // Reached only if Phase holds a value outside the enumerators, since every case returns.
  return {};
}

}  // namespace vornak
