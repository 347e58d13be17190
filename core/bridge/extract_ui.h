// Writing the pages compiled into the program to disk, where the window serves them from:
// <data>/ui/<version>/, rewritten at every start; other versions' folders are removed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/embedded.h"
#include "core/base/error.h"

namespace vornak {

// Returns the page folder; on failure the error of the first file that could not be written.
Result<std::filesystem::path> ExtractUI(const std::filesystem::path& data_dir, const std::string& version,
                                        const std::vector<EmbeddedFile>& files);

}  // namespace vornak
