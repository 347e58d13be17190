// Handing things to the user's desktop: opening a folder in the file manager. Any thread; the
// helper program runs detached and is reaped in the background.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace vornak {

// Opens the folder in the desktop's file manager; "that folder no longer exists" when it is gone.
Status OpenFolder(const std::filesystem::path& path);

// Opens a web address in the desktop's browser; fails when there is no graphical session.
Status OpenInBrowser(const std::string& url);

// Starts a program without waiting for it (stdin from /dev/null, working folder `cwd` when
// given); its exit is collected in the background so it never lingers as a zombie.
Status StartDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd = {});

}  // namespace vornak
