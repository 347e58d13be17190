// Small files a render writes into its work folder (filter scripts, title texts, concat lists):
// readable by this user only, since titles and paths may be private.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.h"

namespace vornak::render {

// Writes `data` to `path` with permissions 0600, replacing what was there.
Status writeWorkFile(const std::filesystem::path& path, std::string_view data);

}  // namespace vornak::render
