// The FCPXML reader (DaVinci Resolve and Final Cut Pro exports, versions 1.0 to 1.13): the first
// project's primary storyline and what is connected to it. Pure; any thread.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/timeline/timeline.h"
#include "core/timeline/xnode.h"

namespace vornak::timeline {

// Reads the timeline under the root element `fcpxml`; text is the whole document as read (the
// editor's name is looked for in it).
Result<Timeline> parseFCPXML(xnode root, std::string_view text);

}  // namespace vornak::timeline
