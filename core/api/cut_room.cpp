/*
 * Turns Cut Room requests into typed results. The GET requests share one path: cutRoomGet names
 * the action and production, the Client sends the request, and member checks that the needed part
 * of the reply is there before it is read. SourceLookup and ImportTimeline send a JSON body
 * through productionCall instead. FetchCutProxy repeats the same kind of GET until the clip is
 * ready, then lets serviceLink decide between a signed-in and a public download.
 */
#include "core/api/cut_room.h"

#include <algorithm>
#include <cmath>

#include "core/api/prod_media.h"
#include "core/api/site.h"
#include "core/base/text.h"
#include "core/base/url.h"

namespace vornak {

// One shared value, so callers can tell this timeout from other failures with Is instead of
// comparing text.
const Error ErrStillPreparing =
    NewSentinel("Vornak is still preparing this clip — try the render again in a few minutes");

namespace {
constexpr std::string_view kProdRoughCut = "/api/prod_rough_cut.php";
constexpr std::string_view kProdCutRoom = "/api/prod_cut_room.php";
constexpr auto kPollGap = std::chrono::seconds(5);
constexpr auto kPrepareLimit = std::chrono::minutes(15);
constexpr int64_t kMostServiceProxy = 209715200;  // 200 MiB

// GET of a Cut Room action for one production, with more query members.
Result<json> cutRoomGet(const Context& ctx, Client& client, const char* action, int64_t production,
                        Query more = {}) {
  // `more` is the function's own copy; action and production are written last, so they win over
  // equal keys passed in.
  more["action"] = action;
  more["prod_id"] = std::to_string(production);
  json reply;
  if (auto s = client.Call(ctx, "GET", kProdCutRoom, more, nullptr, &reply); !s) return Fail(s.error());
  // Callers look up keys in the result without checking its type, so a list, a plain value or null
  // has to end here.
  if (!reply.is_object()) return Fail("Vornak sent an unexpected reply");
  return reply;
}

// A member that must be an object (or a list) in a reply.
Result<json> member(const json& reply, const char* key, bool list) {
  const json* v = Member(reply, key);
  // A member of the wrong type counts as missing: with `list` true, an object under `projects` is
  // refused, while an empty list passes.
  if (v == nullptr || (list ? !v->is_array() : !v->is_object()))
    return Fail(Sprintf("Vornak sent an unexpected reply: %s is missing", key));
  // Returned as a copy, so it does not depend on the caller's `reply`.
  return *v;
}

}  // namespace

Result<std::vector<CutListing>> ListCuts(const Context& ctx, Client& client, int64_t production) {
  auto reply = cutRoomGet(ctx, client, "list", production);
  if (!reply) return Fail(reply.error());
  auto projects = member(*reply, "projects", true);
  if (!projects) return Fail(projects.error());
  std::vector<CutListing> out;
  for (const auto& p : *projects) {
    // A malformed entry is dropped without failing the request, so the result can be shorter than
    // `projects`.
    if (!p.is_object()) continue;
    out.push_back({GetInt(p, "id"), GetString(p, "title"), GetString(p, "updated_at")});
  }
  return out;
}

Result<json> GetCut(const Context& ctx, Client& client, int64_t production, int64_t cut) {
  auto reply = cutRoomGet(ctx, client, "get", production, {{"id", std::to_string(cut)}});
  if (!reply) return Fail(reply.error());
  return member(*reply, "project", false);
}

Result<json> CutRenderModel(const Context& ctx, Client& client, int64_t production, int64_t cut) {
  auto reply = cutRoomGet(ctx, client, "render_model", production, {{"id", std::to_string(cut)}});
  if (!reply) return Fail(reply.error());
  return member(*reply, "model", false);
}

Result<std::vector<MirrorFile>> MirrorList(const Context& ctx, Client& client, int64_t production) {
  auto reply = cutRoomGet(ctx, client, "mirror_list", production);
  if (!reply) return Fail(reply.error());
  auto files = member(*reply, "files", true);
  if (!files) return Fail(files.error());
  std::vector<MirrorFile> out;
  for (const auto& f : *files) {
    if (!f.is_object()) continue;
    MirrorFile m;
    ReadField(f, "version_id", m.VersionID);
    ReadField(f, "kind", m.Kind);
    ReadField(f, "title", m.Title);
    ReadField(f, "file_name", m.FileName);
    ReadField(f, "source_id", m.SourceID);
    ReadField(f, "original_filename", m.OriginalFilename);
    ReadField(f, "original_size", m.OriginalSize);
    ReadField(f, "duration", m.Duration);
    ReadField(f, "updated_at", m.UpdatedAt);
    out.push_back(std::move(m));
  }
  return out;
}

Result<MirrorLink> MirrorURL(const Context& ctx, Client& client, int64_t production, int64_t version) {
  auto reply = cutRoomGet(ctx, client, "mirror_url", production, {{"version_id", std::to_string(version)}});
  if (!reply) return Fail(reply.error());
  auto file = member(*reply, "file", false);
  if (!file) return Fail(file.error());
  // A file that is not ready is still a success here; callers must look at Status and URL before
  // downloading.
  return MirrorLink{MediaStatus::FromWord(GetString(*file, "status")), GetString(*file, "url")};
}

bool serviceLink(const std::string& url, const std::string& site) {
  if (url.starts_with(site + "/")) return true;
  auto u = ParseURL(url);
  if (!u) return false;
  const std::string domain = kServiceDomain;
  // The leading dot demands a whole label, so "cdn.vornak.app" matches and "evilvornak.app" does
  // not.
  return u->host == domain || u->host.ends_with("." + domain);
}

Status FetchCutProxy(const Context& ctx, Client& client, int64_t production, int64_t cut, int64_t version,
                     const std::filesystem::path& dest, const std::function<void(double)>& percent,
                     const PollClock& clock) {
  // Either clock function may be empty, and calling an empty std::function throws, so each has its
  // own fallback.
  auto now = [&] { return clock.now ? clock.now() : std::chrono::steady_clock::now(); };
  auto sleep = [&](std::chrono::steady_clock::duration d) {
    return clock.sleep ? clock.sleep(ctx, d) : ctx.Sleep(d);
  };
  // Set once before the first request, so time spent on requests counts towards the limit as well
  // as the waits.
  const auto deadline = now() + kPrepareLimit;
  std::string url;
  for (;;) {
    auto reply = cutRoomGet(ctx, client, "media", production,
                            {{"id", std::to_string(cut)}, {"version_id", std::to_string(version)}});
    if (!reply) return Fail(reply.error());
    auto file = member(*reply, "file", false);
    if (!file) return Fail(file.error());
    const MediaStatus status = MediaStatus::FromWord(GetString(*file, "status"));
    if (status == MediaStatusKind::kError) return Fail("Vornak could not prepare this clip for download");
    if (status == MediaStatusKind::kReady) {
      url = GetString(*file, "url");
      break;
    }
    // Checked after the reply, so a clip that turns ready on a late poll is still taken. At
    // exactly 900 s the loop waits once more, and the request at 905 s is the one that gives up.
    if (now() > deadline) return Fail(ErrStillPreparing);
    // The service's number, whatever it is, is shown as a percentage.
    if (percent) {
      const double p = GetNumber(*file, "percent");
      // std::clamp would let NaN through, so non-finite numbers become 0 first; 250 is passed on
      // as 100 and -5 as 0.
      percent(std::isfinite(p) ? std::clamp(p, 0.0, 100.0) : 0.0);
    }
    // A wait that ended early is reported with the context's own error, or as a cancellation if
    // the context has none.
    if (!sleep(kPollGap)) return Fail(ctx.Err().value_or(ErrCancelled));
  }
  if (url.empty()) return Fail("Vornak did not return a download link");
  auto parsed = ParseURL(url);
  if (!parsed) return Fail("Vornak returned a download link that could not be read");
  if (serviceLink(url, client.Site())) {
    if (parsed->path != kProdCutRoom) return Fail("Vornak returned an unexpected download link");
    // Only the link's query is reused; its host is not passed on and the path is the constant.
    auto got =
        client.DownloadTo(ctx, "GET", kProdCutRoom, DecodeQuery(parsed->query), {}, dest, kMostServiceProxy);
    if (!got) return Fail(got.error());
    return {};
  }
  auto got = client.downloadPublic(ctx, url, dest);
  if (!got) return Fail(got.error());
  return {};
}

Result<std::map<std::string, SourceVersion>> SourceLookup(const Context& ctx, Client& client,
                                                          int64_t production,
                                                          const std::vector<std::string>& source_ids) {
  json body;
  body["prod_id"] = production;
  body["source_ids"] = source_ids;
  json reply;
  if (auto s =
          productionCall(ctx, client, kProdRoughCut, "source_lookup", production, std::move(body), &reply);
      !s)
    return Fail(s.error());
  std::map<std::string, SourceVersion> out;
  // Unlike the list requests, a missing or non-object `found` gives an empty map, not an error,
  // the same result as when none of the clips is held.
  if (const json* found = Member(reply, "found"); found && found->is_object()) {
    for (const auto& [id, v] : found->items()) {
      if (!v.is_object()) continue;
      out[id] = {GetInt(v, "version_id"), MediaStatus::FromWord(GetString(v, "status"))};
    }
  }
  return out;
}

Result<RebuiltEdit> ImportTimeline(const Context& ctx, Client& client, int64_t production,
                                   const std::string& name, const std::string& source_app, json clips) {
  json body;
  body["prod_id"] = production;
  body["name"] = name;
  body["source_app"] = source_app;
  // `clips` is moved into the body, and the body into productionCall below, so neither may be read
  // afterwards.
  body["clips"] = std::move(clips);
  json reply;
  if (auto s =
          productionCall(ctx, client, kProdCutRoom, "import_timeline", production, std::move(body), &reply);
      !s)
    return Fail(s.error());
  RebuiltEdit out;
  out.ProjectID = GetInt(reply, "project_id");
  out.URL = GetString(reply, "url");
  out.Clips = GetInt(reply, "clips");
  out.Cutaways = GetInt(reply, "cutaways");
  // Warnings are optional: without a list there are none, and entries that are not strings are
  // skipped, so they cannot fail an import that succeeded.
  if (const json* w = Member(reply, "warnings"); w && w->is_array())
    for (const json& e : *w)
      if (e.is_string()) out.Warnings.push_back(e.get<std::string>());
  return out;
}

}  // namespace vornak
