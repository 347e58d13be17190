// What the file system says about a path without opening it: whether something is there, and a
// file's size and modification time (together they tell a changed clip from the one seen before).
// Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/error.h"

namespace vornak {

struct FileStatus {
  int64_t Size = 0;             // bytes
  int64_t ModifiedSeconds = 0;  // last change of the contents, whole seconds since 1970 (UTC)
  // Which file this is and how it stands, as finely as the system tells: equal for the same file
  // unchanged, different once it is replaced or rewritten, even with its size and modification
  // time put back (the system's own change time cannot be set back). Compared, never read.
  std::string Version;
};

// The status of the file at `path` (links followed). The error's text is the system's reason
// alone ("no such file or directory"); the caller names the path.
Result<FileStatus> StatFile(const std::filesystem::path& path);

// Whether anything is at `path` now. Reads no metadata and builds no path object: callers ask
// this for thousands of paths at a time.
bool FileExists(const std::string& path);

}  // namespace vornak
