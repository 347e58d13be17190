// Which ffmpeg option reads a filter graph from a file: newer ffmpeg (libavfilter 10 and later)
// spells it "-/filter_complex", older ones "-filter_complex_script". Asked of the installed
// ffmpeg once per program run; any thread (the first caller decides, the others wait for it).
#pragma once

#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/media/tools.h"

namespace vornak::render {

std::string filterOption(const Context& ctx, const Tools& tools);

// The option for ffmpeg's "-version" text; the older option when the text says nothing usable.
std::string filterOptionFor(std::string_view versionText);

}  // namespace vornak::render
