// Handing things to the user's desktop: folders and files in the file manager, addresses in the
// browser. Any thread; helper programs are reaped in the background. OpenFolder and RevealFile
// wait a moment (at most a few seconds) to see whether the desktop could do it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace vornak {

// Opens the folder in the desktop's file manager; "that folder no longer exists" when it is gone,
// "could not open <folder> in a file manager: …" when xdg-open cannot be started or gives up.
Status OpenFolder(const std::filesystem::path& path);

// Shows the file selected in the desktop's file manager (FileManager1 over D-Bus, its address
// percent-encoded); where no file manager offers that, opens the file's folder; fails as
// OpenFolder does when neither could be done.
Status RevealFile(const std::filesystem::path& file);

// Opens a web address in the desktop's browser; fails when there is no graphical session.
Status OpenInBrowser(const std::string& url);

// Starts a program without waiting for it (stdin from /dev/null, working folder `cwd` when
// given); its exit is collected in the background so it never lingers as a zombie.
Status StartDetached(const std::string& program, const std::vector<std::string>& args,
                     const std::filesystem::path& cwd = {});

}  // namespace vornak
