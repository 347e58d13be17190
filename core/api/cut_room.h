// The service requests of a timeline import: which clips (by source id) a production already
// holds, and rebuilding an edit from them in the production's Cut Room. They go through the
// service Client (tokens, refresh, error mapping). No state of their own; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"

namespace vornak {

// A clip version the production holds; Status "ready" once the service has processed it.
struct SourceVersion {
  int64_t VersionID = 0;
  std::string Status;
};

// The clips of `source_ids` the production holds, by source id.
Result<std::map<std::string, SourceVersion>> SourceLookup(const Context& ctx, Client& client,
                                                          int64_t production,
                                                          const std::vector<std::string>& source_ids);

// What the Cut Room made of an import.
struct RebuiltEdit {
  int64_t ProjectID = 0;
  std::string URL;
  int64_t Clips = 0, Cutaways = 0;
  std::vector<std::string> Warnings;
};

// Rebuilds the edit: `clips` as the queue file keeps them. An APIError with status 409 while the
// service is still processing some of the clips.
Result<RebuiltEdit> ImportTimeline(const Context& ctx, Client& client, int64_t production,
                                   const std::string& name, const std::string& source_app, json clips);

}  // namespace vornak
