// Which folders a walk through a card or a disk leaves out. Pure; any thread.
#pragma once

#include <string_view>

namespace vornak {

// Windows' own folders at a volume's root, "$RECYCLE.BIN" and "System Volume Information" (in
// any letter case): they hold deleted files and the system's indexes, never a user's footage.
bool IsSystemFolder(std::string_view name);

// Whether a walk looking for footage leaves the folder out: a hidden one (its name starts with
// "."; cameras and computers keep their trash and indexes there) or a system one.
bool SkippedFolder(std::string_view name);

}  // namespace vornak
