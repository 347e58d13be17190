// Finding a timeline's media on this computer: a clip whose file is not where the timeline says
// (the edit was cut on another computer, or the card was copied to another drive) is looked for
// by its file name, ignoring letter case, in the folders the user points at. Camera names repeat
// on every card (C0001.MP4), so when a name is found in several places the one whose folders
// match the timeline's own path (the card's folder, the camera's folders) is taken; places that
// stay tied are never guessed between.
//
// Only regular files are media: a FIFO or a device would block whoever reads it. The walk stays
// on the search folders' own trees (folder links are not followed: a link to "/" would walk the
// whole system), leaves out hidden and system folders, reads each folder once per call (a search
// folder given twice or lying inside another is not walked again), runs only when some media is
// missing, and stops when ctx is cancelled. Any thread; no locks.
#pragma once

#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/timeline/timeline.h"

namespace vornak {

struct MediaSearch {
  std::vector<std::string> Missing;    // found nowhere, in clip order
  std::vector<std::string> Ambiguous;  // found in several places the timeline's folders do not tell apart
};

// Rewrites the path of every clip whose media was found in a search folder, and returns the
// media paths still missing or ambiguous. Fails only when ctx is cancelled.
Result<MediaSearch> LocateMedia(const Context& ctx, Timeline& timeline,
                                const std::vector<std::string>& search_folders);

// The distinct media paths of the clips, in clip order.
std::vector<std::string> MediaPaths(const Timeline& timeline);

// The file name of a media path, with both "\" and "/" taken as separators.
std::string MediaFileName(std::string_view path);

// Whether `path` is media this computer can read: a regular file (links followed).
bool IsMediaFile(const std::string& path);

}  // namespace vornak
