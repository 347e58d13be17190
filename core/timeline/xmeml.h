// The XMEML reader (Final Cut Pro 7 XML, as Premiere Pro exports it, versions 1 to 5): the first
// sequence's video tracks, the first as the main picture and the others as cutaways.
// Pure; any thread.
#pragma once

#include "core/base/error.h"
#include "core/timeline/timeline.h"
#include "core/timeline/xnode.h"

namespace vornak::timeline {

// Reads the timeline under the root element `xmeml`.
Result<Timeline> parseXMEML(xnode root);

// Frames per second of an element's `rate` child (NTSC rates run 1000/1001 slower), or 0 when it
// gives none.
double xmRate(xnode element);

}  // namespace vornak::timeline
