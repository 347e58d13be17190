// Volumes and free space. On Linux a "volume root" is a mount point, found through
// /proc/self/mountinfo; labels come from libblkid, else /dev/disk/by-label. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vornak {

// True when the path is the root of a mounted file system.
bool IsMountPoint(const std::filesystem::path& p);

// The label of the file system mounted at `root`, or empty when it has none or cannot be read.
std::string VolumeLabel(const std::filesystem::path& root);

// Free bytes available to this user on the volume holding `path`; nullopt when unknown (callers
// then skip their free-space check).
std::optional<uint64_t> FreeSpace(const std::filesystem::path& path);

// Whether names in the folder at `path` are looked up without regard to case: FAT and exFAT, as
// cards and many external disks are formatted, and case-folding folders. A path that does not
// exist yet is judged by its nearest existing parent. False when it cannot be told.
bool IgnoresCase(const std::filesystem::path& path);

}  // namespace vornak
