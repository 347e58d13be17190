// Writing the proxy program's clips as an FCPXML 1.9 edit for a desktop editor (DaVinci Resolve,
// Final Cut Pro, Premiere Pro): one asset per clip, pointing at the camera file or at its proxy,
// with the clip's frame rate, picture size, start timecode and sound, and one event that lists
// the clips (with their card as a keyword), not placed on a timeline.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/media/media_info.h"

namespace vornak {

// One clip to export.
struct ExportClip {
  std::string Name;               // "C0001 · A001": the camera file's name, and its card when it has one
  std::string CardLabel;          // written as a keyword over the whole clip; none when empty
  std::string Path;               // the camera file
  std::string ProxyPath;          // the proxy made of it; may be empty
  std::optional<MediaInfo> Info;  // what the probe found; a clip without it is left out
};

// The document, as UTF-8 text. Clips without a probe result or without the file they should point
// at (the proxy when `proxies`, else the camera file) are left out; when none is left the error
// is "none of these clips have been read yet".
Result<std::string> ExportFCPXML(const std::vector<ExportClip>& clips, std::string_view eventName,
                                 bool proxies);

// The frame count of a timecode "hh:mm:ss:ff" (any of ":", ";" and "." between the fields) at
// `fps` rounded to whole frames (below 1: 25). The count is the nominal one: a drop-frame
// timecode is counted as if no frame numbers were dropped. 0 for text that is not four whole
// numbers, or whose count would not fit.
int64_t TimecodeFrames(std::string_view timecode, double fps);

}  // namespace vornak
