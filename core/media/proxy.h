// Making a clip's proxy: a small H.264/AAC MP4 that keeps the camera file's aspect, first sound
// track, metadata and start timecode, so the service and editing programs can match it back to
// the original. No shared state; any thread (the progress callback runs on the calling thread).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/media/media_info.h"
#include "core/media/tools.h"

namespace vornak {

// Encodes `source` into `proxy` at `height` lines (never above the clip's own height) with the
// x264 constant-rate factor `quality`, calling `progress` with fractions 0..1 as it goes (only
// when info.Duration is known).
//
// ffmpeg writes to "<proxy>.part.mp4", which is renamed to `proxy` only when the encode is
// complete: the proxy path never holds half a proxy. On failure nothing is left at either path,
// and the error is "proxy encode failed: <the last 400 bytes of ffmpeg's error output>", the
// cancellation (ffmpeg killed), or the start or rename error.
Status MakeProxy(const Context& ctx, const Tools& tools, const std::filesystem::path& source,
                 const MediaInfo& info, const std::filesystem::path& proxy, int height, int quality,
                 const std::function<void(double)>& progress = {});

// The proxy height and x264 quality of a preset (the queue's setting): 540 gives (540, 26),
// 1080 gives (1080, 23), anything else (720, 24).
struct ProxyPreset {
  int Height = 720;
  int Quality = 24;
};
ProxyPreset PresetFor(int64_t preset);

// The output height MakeProxy uses: `height`, or the clip's own height rounded down to an even
// number when that is known and smaller (proxies are never scaled up).
int proxyHeight(const MediaInfo& info, int height);

// The ffmpeg arguments MakeProxy runs, writing to `output`.
std::vector<std::string> proxyArgs(const std::filesystem::path& source, const MediaInfo& info,
                                   const std::filesystem::path& output, int height, int quality);

}  // namespace vornak
