// Making folders: a folder with its missing parents, or one new folder of a fresh name.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.h"

namespace vornak {

// Creates `dir` and every missing folder above it with `mode` (before the umask). Folders that
// already exist keep their owner and permissions: a team folder set up as 2770 stays 2770.
// Fails ("create folder <path>: not a directory") when a part of the path is a file.
Status MakeDirs(const std::filesystem::path& dir, unsigned mode);

// Something already has the name MakeNewDir was asked for.
extern const Error ErrNameTaken;

// Creates the one folder `dir` with `mode` (before the umask); its parent must exist. Never
// takes over what is there: fails with ErrNameTaken when the name is taken. Other failures carry
// the system's reason alone ("permission denied"); the caller names the folder.
Status MakeNewDir(const std::filesystem::path& dir, unsigned mode);

// Creates a new folder in `parent`, named `prefix` followed by random characters, with `mode`
// (before the umask), and returns its path. A name that turns out to be taken is replaced by
// another, so two callers never share a folder. Failures carry the system's reason alone.
Result<std::filesystem::path> MakeUniqueDir(const std::filesystem::path& parent, std::string_view prefix,
                                            unsigned mode);

}  // namespace vornak
