// "Export for editing…": the queue's clips written as an FCPXML edit (core/timeline's
// ExportFCPXML) and saved where the user chooses. The page's `exportEdit` (App::exportEdit) and
// the command-line tool's `vornak export` share these steps, so both keep the same clips, name the
// file alike and fail with the same words.
//
// Pure functions of their inputs apart from the file checks and the save; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/queue/item.h"

namespace vornak {

inline constexpr const char* kExportDialogTitle =
    "Export for editing (FCPXML for Resolve, Final Cut Pro or Premiere Pro)";

// An export built in memory, before the save dialog opens.
struct EditExport {
  std::string Document;   // the FCPXML text
  int64_t Clips = 0;      // clips written
  std::string Suggested;  // "The Long Shore - 2026-05-01.fcpxml"
};

// Builds the edit of the items whose ids are listed (every item when `ids` is empty), in queue
// order: those that have been read, and with `proxies` only those whose proxy is on this
// computer. The event is named after the first clip's production.
Result<EditExport> PrepareEditExport(const std::vector<Item>& items, const std::vector<std::string>& ids,
                                     bool proxies);

// The name the export is saved under: the chosen one, with ".fcpxml" added when it does not end
// so in any letter case ("edit.xml" -> "edit.xml.fcpxml", "Edit.FCPXML" stays).
std::string ExportFileName(std::string_view chosen);

// Writes the document under ExportFileName(chosen), whole or not at all (an existing file is
// replaced only by a complete new one); the path written, or "could not save the export: …".
Result<std::string> SaveEditExport(std::string_view chosen, std::string_view document);

}  // namespace vornak
