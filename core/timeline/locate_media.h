// Finding a timeline's media on this computer: a clip whose file is not where the timeline says
// (the edit was cut on another computer, or the card was copied to another drive) is looked for
// by its file name, ignoring letter case, in the folders the user points at.
//
// The walk may cover a whole drive: it reads each folder once per call (a search folder given
// twice or lying inside another, and folder links that lead back up, are not walked again), only
// when some media is missing, and stops when ctx is cancelled. Any thread; no locks.
#pragma once

#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/timeline/timeline.h"

namespace vornak {

// Rewrites the path of every clip whose media was found in a search folder, and returns the
// media paths still missing, in clip order. Fails only when ctx is cancelled.
Result<std::vector<std::string>> LocateMedia(const Context& ctx, Timeline& timeline,
                                             const std::vector<std::string>& search_folders);

// The distinct media paths of the clips, in clip order.
std::vector<std::string> MediaPaths(const Timeline& timeline);

// The file name of a media path, with both "\" and "/" taken as separators.
std::string MediaFileName(std::string_view path);

}  // namespace vornak
