// Setting a file's times, as a copy takes its original's.
#pragma once

#include <filesystem>

#include "core/base/timefmt.h"

namespace vornak {

// Sets the file's access and modification times, both to `t`. False when the system refused.
bool SetFileTimes(const std::filesystem::path& path, const Time& t);

}  // namespace vornak
