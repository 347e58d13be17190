// The cut list the desktop program shows: the cuts kept in the backup folder (which can be
// rendered without a connection) merged with the cuts the service lists now. Shared by the
// desktop program's `cuts` request and `vornak cuts`.
//
// No state of its own; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/base/context.h"
#include "core/base/json.h"

namespace vornak {

struct CutSummary {
  int64_t ProdID = 0;
  std::string Production;
  int64_t ProjectID = 0;
  std::string Title;
  std::string UpdatedAt;  // the service's text, passed through
  bool Offline = false;   // a render model of the cut is in the backup

  json ToJSON() const;
};

// The cuts in the backup folder that carry a render model, newest first (text order of
// updated_at). Files that cannot be read or decoded are left out.
std::vector<CutSummary> backupCuts(const std::filesystem::path& root);

// The backed-up cuts, replaced by the service's rows for the cuts it lists (keeping `offline`)
// when `client` is given; a production or a list the service cannot give leaves the backup's
// rows. Newest first; equal times put the higher cut id first.
std::vector<CutSummary> CutList(const Context& ctx, Client* client, const std::filesystem::path& root);

}  // namespace vornak
