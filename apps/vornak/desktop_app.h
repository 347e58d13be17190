// The desktop program's controller without a window, for the subcommands that do what its jobs
// and requests do (`vornak backup`, `vornak cuts`): the same settings, session and state files.
#pragma once

#include <memory>

#include "apps/vornak/command.h"
#include "core/base/error.h"
#include "desktop/app/app.h"

namespace vornak::cli {

// The controller over DesktopDataDir, for the site ChooseSite gives, with the connection
// checked (so `online` is known as the window would know it).
Result<std::unique_ptr<desktop::App>> OpenDesktop(const ArgReader& a);

}  // namespace vornak::cli
