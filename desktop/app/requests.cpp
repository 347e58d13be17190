// The page's requests. Pages of the service's site reach only the site-allowed ones (the bridge
// refuses the rest); everything else is for the program's own pages. Requests that start long
// work check their input, start a job and return it at once.
#include <algorithm>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/backup/cut_list.h"
#include "core/base/text.h"
#include "core/files/card_label.h"
#include "core/files/names.h"
#include "core/offload/offload.h"
#include "core/render/lut_name.h"
#include "core/render/model.h"
#include "desktop/app/app.h"
#include "platform/atomic_file.h"
#include "platform/make_dirs.h"

namespace vornak::desktop {
namespace fs = std::filesystem;

namespace {

// 67,108,864 bytes; a LUT of exactly that size still passes.
constexpr int64_t kMaxLut = 64 * 1024 * 1024;
const std::set<std::string> kAppPages = {"jobs", "render", "backup", "card", "settings"};

// Local date and time in strftime's form.
std::string localTime(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Room for the two formats used here, 15 and 10 characters long. When the text does not fit,
  // strftime leaves the buffer undefined, so a longer format needs a larger one.
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Strict readers for the requests whose decoding errors count: a key of the wrong type fails.
Status readInt(const json& params, const char* key, int64_t& out) {
  // A missing or null key succeeds and leaves `out` at the caller's default. So do parameters that
  // are not an object, which is why callers run decodable first.
  const json* v = params.is_object() ? Member(params, key) : nullptr;
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_number_integer()) return Fail(Sprintf("%s must be a whole number", Quote(key).c_str()));
  out = v->get<int64_t>();
  return {};
}
Status readText(const json& params, const char* key, std::string& out) {
  const json* v = params.is_object() ? Member(params, key) : nullptr;
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return Fail(Sprintf("%s must be a text", Quote(key).c_str()));
  out = v->get<std::string>();
  return {};
}
Status readList(const json& params, const char* key, std::vector<std::string>& out) {
  const json* v = params.is_object() ? Member(params, key) : nullptr;
  if (v == nullptr || v->is_null()) return {};
  // On failure `out` may already hold the entries before the bad one: ["a", 1] leaves "a" in it.
  // Callers must drop the list when the status is a failure.
  auto bad = Fail(Sprintf("%s must be a list of texts", Quote(key).c_str()));
  if (!v->is_array()) return bad;
  for (const auto& e : *v) {
    if (!e.is_string()) return bad;
    out.push_back(e.get<std::string>());
  }
  return {};
}
Status decodable(const json& params) {
  if (params.is_null() || params.is_object()) return {};
  return Fail("the request's parameters must be a JSON object");
}

}  // namespace

// Requests are tried from top to bottom, and the trust check in the middle divides them: those
// above it answer a site page too, those below it only the program's own. Where a new request is
// placed therefore decides who may call it.
DispatchResult App::dispatch(const std::string& method, const json& params, Trust trust) {
  auto value = [](json v) -> DispatchResult { return std::optional<Answer>(std::move(v)); };
  auto from = [&](Result<json> r) -> DispatchResult {
    if (!r) return Fail(r.error());
    return value(std::move(*r));
  };
  auto getText = [&](const char* key) { return params.is_object() ? GetString(params, key) : std::string(); };

  // Any trusted page.
  if (method == "hello") return value(state(trust));
  if (method == "jobs") {
    json list = json::array();
    for (const auto& j : jobs_->List()) list.push_back(j.ToJSON());
    return value(list);
  }
  if (method == "render") {
    int64_t prod = 0, project = 0;
    // Wrong types, missing keys and numbers below 1 end in the same message; a missing key keeps
    // its 0 and so fails the range check.
    if (!decodable(params) || !readInt(params, "prod_id", prod) || !readInt(params, "project_id", project) ||
        prod < 1 || project < 1) {
      return Fail("save the cut first");
    }
    navigate(Sprintf("%s#render/%lld/%lld", HomeURL().c_str(), (long long)prod, (long long)project));
    return value(true);
  }
  if (method == "openApp") {
    std::string page = getText("page");
    // An unlisted page name becomes "home", so text sent by a site page does not reach the address
    // unchecked.
    navigate(HomeURL() + "#" + (kAppPages.contains(page) ? page : "home"));
    return value(true);
  }
  if (method == "chooseLut") return from(chooseLut());
  if (method == "openOstrel") return from(openOstrel());

  if (trust != Trust::kApp) return Fail("not allowed");

  if (method == "cuts") return value(listCuts());
  if (method == "signIn") {
    beginSignIn();
    return value(true);
  }
  if (method == "presets") {
    json list = json::array();
    for (const auto& p : RenderPresets())
      list.push_back(
          {{"ID", p.ID}, {"Label", p.Label}, {"Ext", p.Ext}, {"Height", p.Height}, {"Video", p.Video}});
    return value(list);
  }
  if (method == "refresh") {
    checkOnline();
    return value(state(Trust::kApp));
  }
  if (method == "signOut") {
    signOut();
    return value(true);
  }
  if (method == "offload") return from(offload(params));
  if (method == "openSite") {
    std::string path = getText("path");
    // The path is appended straight to the site's address. Without its leading slash it would run
    // on from the host name, so ".example" would name another host.
    bool odd =
        !path.starts_with("/") || path.starts_with("//") || path.find_first_of("\\\r\n") != std::string::npos;
    navigate(opt_.site + (odd ? "/student/dashboard.php" : path));
    return value(true);
  }
  if (method == "settings") {
    if (auto d = decodable(params); !d) return Fail(d.error());
    auto [s, saved] = updateSettings(params);
    if (!saved) return Fail(saved.error());
    return value(s.ToJSON());
  }
  if (method == "backupNow") {
    auto job = startBackup();
    if (!job) return Fail(job.error());
    return value(job->ToJSON());
  }
  if (method == "cancelJob") {
    // A finished job that is still listed gives true here; false means the list does not hold the
    // ID.
    if (!jobs_->Cancel(getText("id"))) return Fail("that job has finished");
    return value(true);
  }
  if (method == "cardLabel") return value(CardLabel(getText("path")));
  if (method == "openOutput") return from(openOutput(params));
  if (method == "pickFolder") {
    auto path = dialogs_.Run([&] {
      return opt_.host ? opt_.host->PickFolder(getText("title"), getText("start")) : std::string();
    });
    if (!path) return Fail(path.error());
    return value(json{{"path", *path}});
  }
  if (method == "renderSave") return from(renderSave(params));
  if (method == "openOffline") {
    navigate(opt_.site + "/offline.html");
    return value(true);
  }
  if (method == "renderStart") {
    std::string preset, out;
    int64_t prod = 0, project = 0;
    // The braces run every reader, in this order, before the loop looks at a result. The first
    // failure listed is reported, so parameters that are not an object get decodable's message.
    for (auto st :
         {decodable(params), readInt(params, "prod_id", prod), readInt(params, "project_id", project),
          readText(params, "preset", preset), readText(params, "out_path", out)}) {
      if (!st) return Fail(st.error());
    }
    return from(startRender(prod, project, preset, out));
  }
  return Fail("unknown request " + Quote(method));
}

// Copies a picked LUT into the LUT folder and answers with its name there, which can differ from
// the picked file's. An empty name means nothing was picked.
Result<json> App::chooseLut() {
  std::string dir = settings().LutDir;
  if (dir.empty()) return Fail("choose a LUT folder in Settings");
  auto picked = dialogs_.Run(
      [&] { return opt_.host ? opt_.host->PickFile("Choose a LUT", "Cube LUTs", "*.cube") : std::string(); });
  if (!picked) return Fail(picked.error());
  const std::string& chosen = *picked;
  if (chosen.empty()) return json{{"name", ""}};
  std::string base = fs::path(chosen).filename().string();
  auto dot = base.rfind('.');
  if (dot == std::string::npos || ToLower(base.substr(dot)) != ".cube") return Fail("choose a .cube LUT");
  // Only a plain file: a folder fails the read, and a FIFO would block it.
  std::error_code ec;
  auto st = fs::status(chosen, ec);
  // `ec` is tested twice because file_size sets it anew after status did.
  if (ec || !fs::is_regular_file(st) || fs::file_size(chosen, ec) > uint64_t(kMaxLut) || ec)
    return Fail("that LUT could not be read");
  std::string name = SafeFileName(base);
  // A name that LUTName refuses is replaced by one made from the time, such as "LUT
  // 20240131-093005.cube".
  if (!render::LUTName(name)) name = "LUT " + localTime("%Y%m%d-%H%M%S") + ".cube";
  if (auto made = MakeDirs(dir, 0755); !made) return Fail(made.error());
  fs::path dest = fs::path(dir) / name;
  // Copied unless it already is that very file (by identity: on most disks LUTS and luts are two
  // folders, and warm.cube in the one is not the LUT in the other).
  if (!fs::equivalent(chosen, dest, ec)) {
    std::ifstream in(chosen, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (!in.good() && !in.eof()) return Fail("that LUT could not be read");
    // Flushed under a temporary name and renamed over the old LUT in one step, so a failure at
    // any point leaves the old LUT or the new one.
    if (auto w = writeFileAtomic(dest, content.str(), 0644); !w) return Fail(w.error());
  }
  return json{{"name", name}};
}

json App::listCuts() {
  // Offline or signed out, CutList gets a null client and has only the backup folder to draw from.
  bool reach = online() && signedIn();
  json rows = json::array();
  for (const auto& c : CutList(ctx_, reach ? client_.get() : nullptr, settings().BackupRoot))
    rows.push_back(c.ToJSON());
  return rows;
}

// Only asks for a path and starts nothing. startRender checks the path it is given by itself:
// absolute, and with the preset's extension.
Result<json> App::renderSave(const json& params) {
  std::string preset = params.is_object() ? GetString(params, "preset") : "";
  std::string title = params.is_object() ? GetString(params, "title") : "";
  auto p = FindRenderPreset(preset);
  if (!p) return Fail("choose a format");
  std::string dir = settings().RenderDir;
  (void)MakeDirs(dir, 0755);
  // The title Trailer with the extension .mp4 suggests "Trailer 2024-01-31.mp4" in the render
  // folder.
  std::string suggested = (fs::path(dir) / (SafeName(title) + " " + localTime("%Y-%m-%d") + p->Ext)).string();
  auto path = dialogs_.Run([&] {
    return opt_.host ? opt_.host->SaveFile("Save the film", suggested, p->Label, "*" + p->Ext)
                     : std::string();
  });
  if (!path) return Fail(path.error());
  return json{{"path", *path}};
}

// The page names a job or one of three folders, not a path, so it cannot have a path of its own
// choosing opened. A job ID wins over a folder; an unknown one leaves the target empty and fails
// below.
Result<json> App::openOutput(const json& params) {
  std::string id = params.is_object() ? GetString(params, "id") : "";
  std::string folder = params.is_object() ? GetString(params, "folder") : "";
  std::string target;
  if (!id.empty()) {
    if (auto job = jobs_->Get(id)) target = job->Output;
  } else {
    Settings s = settings();
    if (folder == "backup") target = s.BackupRoot;
    if (folder == "luts") target = s.LutDir;
    if (folder == "renders") target = s.RenderDir;
    if (!target.empty()) (void)MakeDirs(target, 0755);
  }
  if (target.empty()) return Fail("nothing to open");
  if (auto opened = opt_.host ? opt_.host->OpenPath(target) : Status(); !opened) return Fail(opened.error());
  return json(true);
}

Result<json> App::openOstrel() {
  // With no program folder set the path stays empty, so the executable is not looked for relative
  // to the current directory.
  fs::path exe = opt_.exe_dir.empty() ? fs::path() : opt_.exe_dir / kOstrelExecutable;
  std::error_code ec;
  if (exe.empty() || !fs::is_regular_file(exe, ec)) {
    // Not being installed is an answer, not an error: the download page opens outside and the page
    // is told `installed` is false.
    if (opt_.host) (void)opt_.host->OpenExternal(opt_.site + "/pages/download.php#ostrel");
    return json{{"installed", false}};
  }
  if (auto started = opt_.host ? opt_.host->RunProgram(exe.string(), {}) : Status(); !started)
    return Fail(started.error());
  return json{{"installed", true}};
}

Result<json> App::offload(const json& params) {
  std::string source, card;
  std::vector<std::string> dests;
  for (auto st : {decodable(params), readText(params, "source", source), readText(params, "card", card),
                  readList(params, "dests", dests)}) {
    if (!st) return Fail(st.error());
  }
  auto absolute = [](const std::string& p) { return !p.empty() && fs::path(p).is_absolute(); };
  // all_of is true for an empty list, so having no destination at all is caught by the next check.
  if (!absolute(source) || !std::all_of(dests.begin(), dests.end(), absolute))
    return Fail("choose folders with the Browse buttons");
  if (TrimSpace(card).empty() || dests.empty()) return Fail("choose the card, its name and where to copy it");

  auto [job, ctx] = jobs_->New("offload", "Copying " + card);
  jobs_->SetOutput(job.ID, (fs::path(dests[0]) / SafeName(card)).string());
  std::string id = job.ID;
  // The task can outlive this call, so it holds copies of the request's values and of the job's
  // context.
  bool started = post([this, id, ctx, source, card, dests] {
    std::vector<fs::path> targets(dests.begin(), dests.end());
    auto record =
        Offload(ctx, source, card, targets,
                [this, &id](const std::string& rel, int64_t done, int64_t total, const std::string& phase) {
                  // A total of 0 reports 0 and avoids dividing by it; 512 of 2048 bytes reports
                  // 0.25.
                  jobs_->Progress(id, phase + " " + rel, total < 1 ? 0 : double(done) / double(total));
                });
    // The error goes on as it is, because Finish tells a cancelled job from a failed one by it.
    if (!record) return jobs_->Finish(id, Fail(record.error()));
    Status saved = addLibraryRoots(dests);
    (void)saved;  // the copies are proven either way; the folders can be added in Settings
    jobs_->Finish(id, {},
                  json{{"files", record->Files.size()},
                       {"bytes", record->Bytes},
                       {"size", HumanBytes(record->Bytes)},
                       {"copies", dests.size()}});
  });
  // The task was not taken on, so nothing else would finish the job; it would count as running for
  // good and not be pruned.
  if (!started) jobs_->Finish(id, Fail(ErrCancelled));
  // Read again because the task may already have moved the job on; the copy from New serves if the
  // list no longer holds it.
  auto now = jobs_->Get(id);
  return now ? now->ToJSON() : job.ToJSON();
}

}  // namespace vornak::desktop
