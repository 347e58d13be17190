// How far a render is, as a value: what it is doing, which ffmpeg step of how many, the footage it
// waits for, and the share of the whole render done. Callers decide on these; the text users see
// is made from them in one place (Text).
#pragma once

#include <functional>
#include <string>

namespace vornak {

enum class RenderPhase {
  kFetchingCut,  // "Fetching the cut…": the cut's render model from the service or the backup
  kFinding,      // "Finding your footage…": every asset resolved and probed
  kDownloading,  // "Downloading A001C001…": a proxy the render needs
  kPreparing,    // "Vornak is preparing A001C001 (12%)…": the service makes that proxy first
  kRendering,    // "Rendering (step 2 of 5)…": one ffmpeg run of the render
  kDone,         // "Done": the film has its name
};

struct RenderStep {
  RenderPhase Phase = RenderPhase::kFinding;
  int Step = 0, Steps = 0;  // kRendering: the run under way (from 1) and how many there are
  std::string Asset;        // kDownloading, kPreparing: the footage's name
  int Percent = 0;          // kPreparing: how far the service is with the proxy
  double Fraction = 0;      // of the whole render, 0 to 1

  std::string Text() const;
  friend bool operator==(const RenderStep&, const RenderStep&) = default;
};

// Called on the render's thread at every change of step and as ffmpeg reports frames.
using RenderProgress = std::function<void(const RenderStep&)>;

}  // namespace vornak
