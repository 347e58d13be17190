// Reading a clip with ffprobe into the MediaInfo the queue keeps for it (and the render plan
// reads). No shared state; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/media/media_info.h"
#include "core/media/tools.h"

namespace vornak {

// Runs Tools::FFprobe on the clip and reads its report (ProbeReport). Fails with
// "could not read <file name> as video" when ffprobe cannot run or rejects the file (that error
// also wraps the cancellation when the context was cancelled), and as ProbeReport otherwise.
Result<MediaInfo> Probe(const Context& ctx, const Tools& tools, const std::filesystem::path& clip);

// The first half of Probe: ffprobe's JSON report on the clip, failing as Probe does when ffprobe
// cannot run or rejects the file. For callers that read more of the report than MediaInfo keeps.
Result<std::string> ProbeOutput(const Context& ctx, const Tools& tools, const std::filesystem::path& clip);

// The second half of Probe: ffprobe's JSON report (-show_format -show_streams) read into a
// MediaInfo. The first picture stream that is not cover art gives the picture details; the
// timecode comes from the streams kept, then the container; the recording time is given in UTC.
// Fails with the JSON decoder's error, "<file name> has no picture" or
// "<file name> has no readable duration".
Result<MediaInfo> ProbeReport(std::string_view report_json, std::string_view file_name);

// "30000/1001" → {30000, 1001}; {0, 0} unless the text is two positive whole numbers and a "/".
std::pair<int64_t, int64_t> parseRate(std::string_view text);

}  // namespace vornak
