// The proxy program's page folder (index.html, app.css, app.js and the pictures), compiled into
// the program; the entry writes it to disk with ExtractUI at every start. Read-only; any thread.
#pragma once

#include <vector>

#include "core/base/embedded.h"

const std::vector<EmbeddedFile>& OstrelPages();
