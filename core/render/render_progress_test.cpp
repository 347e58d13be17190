#include "core/render/render_progress.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

// The one place a render's progress becomes the text of the job list and the terminal.
TEST(RenderProgress, EachPhaseHasItsText) {
  const struct {
    RenderStep step;
    const char* text;
  } cases[] = {
      {{.Phase = RenderPhase::kFetchingCut}, "Fetching the cut…"},
      {{.Phase = RenderPhase::kFinding}, "Finding your footage…"},
      {{.Phase = RenderPhase::kDownloading, .Asset = "A001C001"}, "Downloading A001C001…"},
      {{.Phase = RenderPhase::kPreparing, .Asset = "A001C001", .Percent = 12},
       "Vornak is preparing A001C001 (12%)…"},
      {{.Phase = RenderPhase::kRendering, .Step = 2, .Steps = 5, .Fraction = 0.4},
       "Rendering (step 2 of 5)…"},
      {{.Phase = RenderPhase::kDone, .Fraction = 1}, "Done"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.step.Text(), c.text);
}

}  // namespace
}  // namespace vornak
