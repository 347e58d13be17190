// Writing a file so that readers never see half of it: the bytes go to "<path>.tmp", are flushed
// to the disk, and the temporary file is renamed over the old one (an atomic replace on POSIX, so
// a crash at any moment leaves either the old file or the new one).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.h"

namespace vornak {

// mode: the new file's permission bits (before the umask).
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

}  // namespace vornak
