// Finding ffmpeg and ffprobe, which the programs ship beside their executables. FindTools runs
// once at start; the Tools it returns are plain values passed to every media operation.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.h"

namespace vornak {

struct Tools {
  std::string FFmpeg;   // full path of ffmpeg, empty when not found
  std::string FFprobe;  // full path of ffprobe, empty when not found
};

// "FFmpeg is missing from this installation — reinstall the app"
extern const Error ErrToolsMissing;

// Looks for each tool in the "ffmpeg" folder beside the executable, then beside the executable
// itself, then on PATH. The Status fails with ErrToolsMissing when either tool was not found;
// the paths that were found are returned all the same.
std::pair<Tools, Status> FindTools();

// FindTools over a given executable folder (empty: none) and search path (as $PATH).
std::pair<Tools, Status> FindToolsIn(const std::filesystem::path& exe_dir, std::string_view search_path);

}  // namespace vornak
