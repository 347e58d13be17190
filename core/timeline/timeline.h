// Reading an editor's exported timeline (FCPXML from DaVinci Resolve or Final Cut Pro, XMEML from
// Premiere Pro or Final Cut Pro 7) into one flat record: the video clips that point at media
// files, each with its source range and its place on the sequence, and warnings for what was left
// out. The timeline import rebuilds the edit on the service from it.
//
// Reading is a pure function of the file; any thread may call it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"

namespace vornak {

struct TimelineClip {
  int64_t Track = 1;    // 1 for the main picture, 2 for a cutaway
  std::string Path;     // the media file (see fileURLToPath for its separators)
  double In = 0;        // seconds into the media file where the clip begins
  double Out = 0;       // In plus the clip's duration
  double SeqStart = 0;  // seconds from the start of the sequence where the clip is placed
  std::string Name;     // the clip's name in the timeline (may be empty in XMEML)
};

struct Timeline {
  std::string Name;                   // the project's or sequence's name, else the file name
  std::string App;                    // "resolve", "fcp" or "premiere"
  std::vector<TimelineClip> Clips;    // sorted by track, then by position
  std::vector<std::string> Warnings;  // sentences about what was left out
};

// Reads a timeline file, or a bundle folder holding "Info.fcpxml". At most 64 MiB are read.
Result<Timeline> ParseTimeline(const std::string& path);

namespace timeline {
// ParseTimeline after the file is read: text is the document, documentName the name of the file it
// came from (for a timeline that names itself nothing).
Result<Timeline> parseTimelineText(std::string_view text, std::string_view documentName);
}  // namespace timeline

}  // namespace vornak
