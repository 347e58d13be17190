// Where the running program lives, for finding the tools shipped beside it.
#pragma once

#include <filesystem>

namespace vornak {

// The folder that holds the running executable, or an empty path when it cannot be told.
std::filesystem::path ExecutableDir();

}  // namespace vornak
