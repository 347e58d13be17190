// Whether two folder paths, which may not exist yet, name one folder, by the file system's own
// rule: letter case counts, except below a folder whose file system ignores it (a FAT or exFAT
// card or disk). Reads the file system; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace vornak {

// The same folder: the same existing folder (by identity), or the same names below the same
// nearest existing folder, compared without case only where that folder's file system ignores
// case. Both paths are cleaned ("." and ".." resolved, repeated and trailing separators) first.
bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// A text that is equal for two paths of one folder: the cleaned path, lower-cased when the file
// system that holds it (or would hold it) ignores case. For lists, where comparing every pair
// would be too slow; it does not see through links as SameFolder does.
std::string FolderKey(const std::filesystem::path& p);

}  // namespace vornak
