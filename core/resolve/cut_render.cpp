/*
 * Renders one cut: gets its render model from the service or, when that is out of reach, from a
 * JSON file in the backup folder, then gives Render a resolver that looks for each asset's
 * footage. RenderCut needs the model before anything else, since the title, the backup's footage
 * folder and the shared proxy names come from it. Where the model came from then decides whether
 * the search may download and whether the report carries the offline warning.
 */
#include "core/resolve/cut_render.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "core/api/errors.h"
#include "core/backup/backup_state.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/files/backup_layout.h"
#include "core/files/names.h"
#include "core/resolve/font.h"
#include "core/resolve/library.h"

namespace vornak {

namespace fs = std::filesystem;

const Error ErrCutNotBackedUp =
    NewSentinel("this cut is not in your backup yet — connect to the internet to render it");

namespace {

// The entries of `dir` whose names end with `suffix`, in name order; none when it cannot be read.
std::vector<fs::path> entriesEndingWith(const fs::path& dir, const std::string& suffix) {
  std::vector<fs::path> out;
  std::error_code ec;
  // The error_code forms keep a missing folder from throwing; an error midway ends the walk with
  // the names found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(suffix)) out.push_back(it->path());
  // Directory order is unspecified; sorting makes a caller that takes the first match pick the
  // same one each time.
  std::sort(out.begin(), out.end());
  return out;
}

// Which version the footage mirror wrote under each file name of the production's "Footage", when
// the backup state describes this backup folder.
std::map<std::string, int64_t> mirroredVersions(const fs::path& data_dir, const fs::path& backup_root,
                                                int64_t production) {
  std::map<std::string, int64_t> out;
  const BackupState state = LoadBackupState(data_dir);
  // Versions recorded for another backup folder say nothing about the files in this one. The
  // comparison is of text only: "/b/./x" equals "/b/x", but a link to the same folder does not.
  if (state.Root.empty() || fs::path(state.Root).lexically_normal() != backup_root.lexically_normal())
    return out;
  auto p = state.Productions.find(production);
  if (p == state.Productions.end()) return out;
  // Turns version → name around, so that a file name can be asked for its version. If two versions
  // have the same name key, the one visited last stays.
  for (const auto& [version, name] : p->second.FootageFiles) out[NameKey(name)] = version;
  return out;
}

}  // namespace

Result<RenderModel> backupRenderModel(const fs::path& backup_root, int64_t production, int64_t cut) {
  if (backup_root.empty()) return Fail("there is no backup folder");
  // Folder and file are found by id, whatever title stands before it. The space and bracket belong
  // to the match: " (5)" does not match a name ending in " (15)".
  const std::string prodSuffix = Sprintf(" (%lld)", static_cast<long long>(production));
  const std::string cutSuffix = Sprintf(" (%lld).json", static_cast<long long>(cut));
  std::optional<fs::path> found;
  for (const fs::path& prod : entriesEndingWith(backup_root / "Productions", prodSuffix)) {
    auto cuts = entriesEndingWith(prod / "Cuts", cutSuffix);
    // More than one folder may end with the production's id; one without this cut is passed over.
    if (!cuts.empty()) {
      found = cuts.front();
      break;
    }
  }
  if (!found) return Fail("this cut was not found in your backup");
  std::ifstream in(*found, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A failed open sets failbit without eofbit, so it is reported here and not as missing render
  // information below.
  if (!in.good() && !in.eof()) return Fail(Sprintf("could not read %s", found->c_str()));
  const Error noModel("the backup of this cut has no render information");
  auto record = ParseJSON(text.str());
  if (!record || !record->is_object()) return Fail(noModel);
  const json* model = Member(*record, "render_model");
  if (model == nullptr || !model->is_object()) return Fail(noModel);
  auto decoded = RenderModel::FromJSON(*model);
  if (!decoded) return Fail(noModel);
  return decoded;
}

Result<SourcedModel> renderModel(const Context& ctx, Client& client, bool online, const fs::path& backup_root,
                                 int64_t production, int64_t cut) {
  if (online) {
    auto got = CutRenderModel(ctx, client, production, cut);
    if (got) {
      auto model = RenderModel::FromJSON(*got);
      // A reply that arrived but does not decode ends here; the backup is not tried.
      if (!model) return Fail(model.error());
      return SourcedModel{std::move(*model), "vornak"};
    }
    // The service said no (a missing cut, no access): the backup must not hide that. Trouble that
    // may pass (a 5xx, 429, a redirect, no reply) is an outage: the backup serves.
    if (IsRefusal(got.error()) || IsCancellation(got.error())) return Fail(got.error());
  }
  auto backed = backupRenderModel(backup_root, production, cut);
  // The backup's own reason is dropped, so callers have a single sentinel to test for.
  if (!backed) return Fail(ErrCutNotBackedUp);
  return SourcedModel{std::move(*backed), "backup"};
}

Result<RenderReport> RenderCut(const Context& ctx, Client& client, const CutRenderOptions& options,
                               int64_t production, int64_t cut, const RenderProgress& progress,
                               const std::function<void(const std::string& title)>& titled) {
  auto report = [&](const RenderStep& step) {
    if (progress) progress(step);
  };
  report({.Phase = RenderPhase::kFetchingCut});
  auto got = renderModel(ctx, client, options.online, options.backupRoot, production, cut);
  if (!got) return Fail(got.error());
  const RenderModel& model = got->model;
  // Not the same as options.online being false: an outage while online also gives a backup model.
  const bool fromBackup = got->source == "backup";
  if (titled) titled(model.Title);

  // The backup holds proxies and cut files, never camera originals: a library root that contains
  // it must not count its copies as originals.
  std::vector<fs::path> roots(options.libraryRoots.begin(), options.libraryRoots.end());
  std::vector<fs::path> excluded;
  if (!options.backupRoot.empty()) excluded.push_back(options.backupRoot / "Productions");
  Library library(std::move(roots), std::move(excluded));
  const fs::path proxies = options.dataDir / "proxies" / std::to_string(production);
  FootageSearch search;
  // The search points at this function's Library, and the download callback below captures locals
  // by reference, so the resolver must not be used after RenderCut returns.
  search.library = &library;
  search.downloaded = proxies;
  if (!options.backupRoot.empty()) {
    search.named.dir = ProductionFolder(options.backupRoot, model.ProductionID, model.Production) / "Footage";
    // A name alone cannot tell two assets with the same proxy name apart; the recorded versions
    // can. An empty map leaves a shared name matching nothing.
    search.named.versionOf = mirroredVersions(options.dataDir, options.backupRoot, model.ProductionID);
    search.named.shared = SharedProxyNames(model);
  }
  // A model from the backup means the service cannot be reached: nothing to download from.
  if (options.online && !fromBackup) {
    search.download = [&](const Context& c, const RenderAsset& asset) -> Result<MediaSource> {
      report({.Phase = RenderPhase::kDownloading, .Asset = asset.Name});
      const fs::path dest = DownloadedProxy(proxies, asset);
      auto fetched = FetchCutProxy(
          c, client, production, cut, asset.VersionID, dest,
          [&](double percent) {
            // The percentage is cut, not rounded: 12.5 is reported as 12.
            report(
                {.Phase = RenderPhase::kPreparing, .Asset = asset.Name, .Percent = int(std::trunc(percent))});
          },
          options.clock);
      if (!fetched) return Fail(fetched.error());
      return MediaSource{dest.string(), true};
    };
  }

  RenderSettings settings;
  settings.Preset = options.preset;
  settings.OutPath = options.outPath;
  // Renders running at the same time need different work names, or they would share this folder.
  settings.WorkDir = (options.dataDir / "render-work" / options.workName).string();
  settings.LUTDir = options.lutDir;
  // A missing font does not stop the render here; the empty path is passed on.
  settings.FontFile = findFont().value_or("");
  settings.Probes = options.probes;
  auto rendered = Render(ctx, options.tools, model, FootageResolver(std::move(search)), progress, settings);
  if (!rendered) return rendered;
  if (fromBackup) rendered->Warnings.push_back(kFromBackupWarning);
  return rendered;
}

}  // namespace vornak
