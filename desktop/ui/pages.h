// The desktop program's page folder (index.html, app.css, the script modules and the pictures),
// compiled into the program; the entry writes it to disk with ExtractUI at every start.
// Read-only; any thread.
#pragma once

#include <vector>

#include "core/base/embedded.h"

const std::vector<EmbeddedFile>& DesktopPages();
