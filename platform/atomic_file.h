// Writing a file so that readers never see half of it: the bytes go to "<path>.tmp", are flushed
// to the disk, and the temporary file is renamed over the old one (an atomic replace on POSIX, so
// a crash at any moment leaves either the old file or the new one).
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.h"

namespace vornak {

// Which temporary name the bytes go to first. kFixed: "<path>.tmp", replacing one left by a crash
// (the program's own files, in its own folder). kUnique: a name no file has yet
// ("<path>.tmp-<random>"), for a folder the user chose, where "<path>.tmp" may be theirs.
enum class TempName { kFixed, kUnique };

// mode: the new file's permission bits (before the umask).
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644,
                       TempName temp = TempName::kFixed);

}  // namespace vornak
