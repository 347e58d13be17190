// Making a folder and its missing parents.
#pragma once

#include <filesystem>

#include "core/base/error.h"

namespace vornak {

// Creates `dir` and every missing folder above it with `mode` (before the umask). Folders that
// already exist keep their owner and permissions: a team folder set up as 2770 stays 2770.
// Fails ("create folder <path>: not a directory") when a part of the path is a file.
Status MakeDirs(const std::filesystem::path& dir, unsigned mode);

}  // namespace vornak
