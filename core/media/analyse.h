// Shot and sound marks measured on a proxy before upload: where the picture cuts, and where the
// sound is loud, suddenly loud or quiet. The marks are Event records kept on the queue item and
// sent to the service with the clip's details. Analysis may fail without holding the clip back.
// No shared state; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/media/event.h"
#include "core/media/media_info.h"
#include "core/media/tools.h"

namespace vornak {

struct Analysis {
  std::vector<Event> Sound;  // "loud_sustained", "quiet", "loud_onset", by start time (at most 400)
  std::vector<Event> Shots;  // "cut"
};

// Decodes the proxy twice with Tools::FFmpeg (picture, then sound unless `info` says there is
// none) in a scratch folder "vnko-analyse-*" under the temporary folder, removed however this
// ends. One run failing is not an error: its marks are just missing. Fails with the
// cancellation, or "could not measure shots and sound (picture: …[; sound: …])" when no run
// succeeded, or the scratch folder's error.
Result<Analysis> Analyse(const Context& ctx, const Tools& tools, const std::filesystem::path& proxy,
                         const std::optional<MediaInfo>& info);

// One measuring window's RMS level of the first sound track.
struct LoudnessSample {
  double Time = 0;   // seconds
  double Level = 0;  // dB; -120 for digital silence
  friend bool operator==(const LoudnessSample&, const LoudnessSample&) = default;
};

// The samples in ffmpeg's printed metadata (ametadata=mode=print of astats' Overall.RMS_level).
std::vector<LoudnessSample> parseLoudness(std::string_view text);

// Sound marks from evenly spaced samples: loud and quiet stretches of at least 3 s, and sudden
// jumps in level. Mark ends are cut back to `duration` when it is above 0 (0: unknown).
std::vector<Event> classifyLoudness(const std::vector<LoudnessSample>& samples, double duration);

// Shot marks from the scene detector's printed metadata (lavfi.scd.time): one "cut" per change,
// changes within half a second of the last kept one dropped.
std::vector<Event> parseCuts(std::string_view text);

}  // namespace vornak
