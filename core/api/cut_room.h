// The service requests of the Cut Room: for a timeline import, which clips (by source id) a
// production already holds and rebuilding an edit from them; for the desktop program, a
// production's cuts, one cut and its render model, the footage a render or the backup downloads
// (FetchCutProxy, the mirror list and links). They go through the service Client (tokens,
// refresh, error mapping). No state of their own; any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/state_word.h"

namespace vornak {

// Where the service is with a clip's media. Any word but these (kOther) means it is still at work.
enum class MediaStatusKind {
  kReady,   // "ready": processed, or prepared for download
  kFailed,  // "failed": the service could not process the clip
  kError,   // "error": the service could not prepare the download
  kOther,   // any other word: still at work
};

inline constexpr std::array<KindWord<MediaStatusKind>, 3> kMediaStatusWords = {{
    {MediaStatusKind::kReady, "ready"},
    {MediaStatusKind::kFailed, "failed"},
    {MediaStatusKind::kError, "error"},
}};

using MediaStatus = StateWord<MediaStatusKind, kMediaStatusWords>;

// A clip version the production holds; ready once the service has processed it.
struct SourceVersion {
  int64_t VersionID = 0;
  MediaStatus Status = MediaStatusKind::kOther;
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

// One cut of a production's list ("list": `projects`).
struct CutListing {
  int64_t ID = 0;
  std::string Title, UpdatedAt;
};
Result<std::vector<CutListing>> ListCuts(const Context& ctx, Client& client, int64_t production);
// One cut ("get": `project`), exactly as the service returned it.
Result<json> GetCut(const Context& ctx, Client& client, int64_t production, int64_t cut);
// The cut's render model ("render_model": `model`), exactly as the service returned it; an error
// when the reply has none.
Result<json> CutRenderModel(const Context& ctx, Client& client, int64_t production, int64_t cut);

// One footage file of a production's mirror list ("mirror_list": `files`). Only VersionID,
// FileName and UpdatedAt drive the mirror; the rest is carried as the service sends it.
struct MirrorFile {
  int64_t VersionID = 0;
  std::string Kind, Title, FileName, SourceID, OriginalFilename;
  int64_t OriginalSize = 0;
  double Duration = 0;
  std::string UpdatedAt;
};
Result<std::vector<MirrorFile>> MirrorList(const Context& ctx, Client& client, int64_t production);
// The download address of one footage file ("mirror_url": `file`); downloadable when Status is
// ready and URL is not empty.
struct MirrorLink {
  MediaStatus Status = MediaStatusKind::kOther;
  std::string URL;
};
Result<MirrorLink> MirrorURL(const Context& ctx, Client& client, int64_t production, int64_t version);

// How FetchCutProxy waits between polls: the wall clock for its deadline and a wait that ends
// early (false) when the context does. Empty members: the real clock and Context::Sleep. Tests
// give a clock that moves without waiting.
struct PollClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<bool(const Context&, std::chrono::steady_clock::duration)> sleep;
};

// "Vornak is still preparing this clip — try the render again in a few minutes"
extern const Error ErrStillPreparing;

// Downloads the proxy of footage version `version` of cut `cut` to `dest` for a render: asks
// "media" every 5 seconds (passing the service's percent to `percent`) until the file is ready,
// for at most 15 minutes; then a link to the service itself is downloaded signed in (only
// "/api/prod_cut_room.php", at most 200 MiB) and any other link as a public download.
Status FetchCutProxy(const Context& ctx, Client& client, int64_t production, int64_t cut, int64_t version,
                     const std::filesystem::path& dest, const std::function<void(double)>& percent,
                     const PollClock& clock = {});

// Whether a download link points at the service itself: its host is the service's domain or a
// subdomain, or it begins with `site` + "/".
bool serviceLink(const std::string& url, const std::string& site);

}  // namespace vornak
