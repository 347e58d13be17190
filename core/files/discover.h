// Finding camera footage on disk: the video files under a folder or card (Discover), and the
// files of given names under a folder, for finding originals that were moved (FindByName).
// Both skip hidden folders and the system's recycle folders; they read the file system only.
// Both leave out files whose path is not valid UTF-8: a clip's path travels as JSON text (the
// queue file, the page, the service), and one such path would make the whole queue unsavable.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace vornak {

// A video file found under a folder or card.
struct Found {
  std::string Path;     // full path
  std::string Root;     // the folder or card it was found under
  std::string RelPath;  // relative to Root
};

// Files below this size are thumbnails or side-cars, never footage.
inline constexpr uintmax_t kMinClipBytes = 65536;

// The video files at `path`: the file itself, or every video file of at least 64 KiB under the
// folder (sorted by relative path). An error only when the path cannot be read at all.
Result<std::vector<Found>> Discover(const std::filesystem::path& path);

struct NameMatch {
  std::string path;
  uintmax_t size = 0;
};

// Every file under `root` whose lower-cased name is in `names`, by that name. The walk stops after
// max_files files or at the deadline, whichever comes first.
std::map<std::string, std::vector<NameMatch>> FindByName(const std::filesystem::path& root,
                                                         const std::set<std::string>& names, size_t max_files,
                                                         std::chrono::steady_clock::time_point deadline);

}  // namespace vornak
