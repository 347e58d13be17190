#include "core/backup/backup_run.h"

#include <algorithm>
#include <vector>

#include "core/api/cut_room.h"
#include "core/api/download.h"
#include "core/api/errors.h"
#include "core/backup/mirror.h"
#include "core/base/text.h"
#include "core/files/backup_layout.h"
#include "core/files/names.h"
#include "platform/atomic_file.h"
#include "platform/disk.h"
#include "platform/file_lock.h"
#include "platform/make_dirs.h"

namespace vornak {
namespace fs = std::filesystem;

const Error ErrBackupRunning = NewSentinel("a backup is already running");

namespace {

constexpr int64_t kMaxScript = 64LL * 1024 * 1024;
constexpr int64_t kMaxPackage = 4LL * 1024 * 1024 * 1024;
constexpr const char* kCutFormat = "Vornak cut backup 1";
// Below this much free space the backup folder counts as full: the run stops rather than skip
// every item that follows.
constexpr uint64_t kLeastFreeSpace = 1024 * 1024;
constexpr const char* kTryAgain = " — will try again next time";

const Error errStateNotSaved = NewSentinel("could not save the backup state");

struct ManifestScript {
  int64_t id = 0;
  std::string title, updated_at;
};
struct ManifestProduction {
  int64_t id = 0;
  std::string title, updated_at, cuts_updated_at;
  bool is_owner = false;
};

int64_t statusOf(const Error& err) {
  const APIError* api = As<APIError>(err);
  return api != nullptr ? api->Status : 0;
}

bool statusIn(const Error& err, std::initializer_list<int64_t> statuses) {
  int64_t s = statusOf(err);
  return std::find(statuses.begin(), statuses.end(), s) != statuses.end();
}

bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The cut's backup file in `cuts`, whatever title it was saved under.
std::optional<fs::path> cutFile(const fs::path& cuts, int64_t id);

// A package saved in `packages`.
bool hasPackage(const fs::path& packages) {
  std::error_code ec;
  for (fs::directory_iterator it(packages, ec), end; !ec && it != end; it.increment(ec))
    if (ToLower(it->path().filename().string()).ends_with(".vornak") && isFile(it->path())) return true;
  return false;
}

// Temporaries of package downloads that never finished (each package name carries its minute, so
// none is ever written again): ours start with "."; older builds wrote "<name>.vornak.part".
void removeStalePackageParts(const fs::path& packages) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(packages, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.ends_with(kPartSuffix) && (name.starts_with(".") || ToLower(name).ends_with(".vornak.part")))
      stale.push_back(it->path());
  }
  for (const fs::path& p : stale) fs::remove(p, ec);
}

// The objects of a reply's list member; anything else in the list is left out.
std::vector<json> listOf(const json& reply, std::string_view key) {
  std::vector<json> out;
  const json* list = reply.is_object() ? Member(reply, key) : nullptr;
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& v : *list)
    if (v.is_object()) out.push_back(v);
  return out;
}

// "2026-03-14 0915": the local date and time of a package, which sorts in date order.
std::string packageStamp(const Time& t) {
  std::string local = t.RFC3339Local();  // 2026-03-14T09:15:…
  return local.substr(0, 10) + " " + local.substr(11, 2) + local.substr(14, 2);
}

// The cut backup file's name ends with this, whatever the cut's title was when it was saved.
std::string cutSuffix(int64_t id) { return Sprintf(" (%lld).json", (long long)id); }

std::optional<fs::path> cutFile(const fs::path& cuts, int64_t id) {
  std::error_code ec;
  for (fs::directory_iterator it(cuts, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(cutSuffix(id)) && isFile(it->path())) return it->path();
  return std::nullopt;
}

// One run: the state, the summary and the options, with the steps that end it.
class Runner {
 public:
  Runner(const Context& ctx, Client& client, BackupState& state, const BackupOptions& opt)
      : ctx_(ctx), client_(client), state_(state), opt_(opt) {}

  Result<BackupSummary> Go();

 private:
  Time now() const { return opt_.now ? opt_.now() : Time::Now(); }
  void report(const std::string& line) const {
    if (opt_.progress) opt_.progress(line);
  }
  Status save() {
    auto s = SaveBackupState(opt_.data_dir, state_);
    if (s && opt_.saved) opt_.saved(state_);
    return s;
  }
  // Ends the run with `err`: kept as last_error with the summary so far.
  Result<BackupSummary> stop(const Error& err) {
    state_.LastError = err.Message();
    summary_.CapSkipped();
    state_.Summary = summary_;
    (void)save();
    return std::unexpected(err);
  }
  // Saves after an item; a state that cannot be saved ends the run (the disk is gone or full).
  Status saveItem() {
    if (auto s = save(); !s) return Fail(WrapAs(s.error(), errStateNotSaved));
    return {};
  }

  Status checkFolder();
  // Whether an item's failure must end the run, and with what: the run was cancelled, the service
  // cannot be reached, the user is signed out, or the backup folder no longer takes files. Any
  // other failure belongs to its item alone: a skipped line, and the run goes on.
  std::optional<Error> fatal(const Error& err, const std::string& item);
  void skip(const std::string& item, const Error& err) {
    summary_.Skipped.push_back(item + ": " + err.Message() + kTryAgain);
  }
  Status scripts(const std::vector<ManifestScript>& list);
  Status production(const ManifestProduction& p);
  Status package(const ManifestProduction& p, ProductionState& ps, const fs::path& folder);
  Status cuts(const ManifestProduction& p, ProductionState& ps, const fs::path& folder);
  Result<bool> saveCut(const ManifestProduction& p, const json& project, int64_t cut_id,
                       const fs::path& folder, const std::string& item);
  Result<int64_t> download(std::string_view method, std::string_view path, const Query& query,
                           const Query& form, const fs::path& dest, int64_t max, bool empty_ok = false) {
    return client_.DownloadTo(ctx_, method, path, query, form, dest, max, empty_ok);
  }

  const Context& ctx_;
  Client& client_;
  BackupState& state_;
  const BackupOptions& opt_;
  BackupSummary summary_;
};

// The folder must be there and take files before anything is fetched, so that a run with
// nothing new to fetch does not call a folder it cannot write to backed up.
Status Runner::checkFolder() {
  std::error_code ec;
  if (fs::exists(opt_.root, ec) && !fs::is_directory(opt_.root, ec))
    return Fail(Sprintf("the backup folder %s is a file, not a folder", Quote(opt_.root.string()).c_str()));
  if (auto made = MakeDirs(opt_.root, 0755); !made)
    return Fail(Wrap(made.error(),
                     Sprintf("the backup folder %s cannot be used", Quote(opt_.root.string()).c_str())));
  fs::path probe = opt_.root / ".vornak-backup-check";
  if (auto w = writeFileAtomic(probe, "", 0644); !w)
    return Fail(Wrap(
        w.error(), Sprintf("the backup folder %s cannot be written to", Quote(opt_.root.string()).c_str())));
  fs::remove(probe, ec);
  return {};
}

std::optional<Error> Runner::fatal(const Error& err, const std::string& item) {
  if (auto cancelled = ctx_.Err()) return *cancelled;
  if (Is(err, errStateNotSaved)) return err;
  if (Is(err, ErrUnreachable) || Is(err, ErrSignedOut)) return Wrap(err, item);
  if (As<APIError>(err) != nullptr) return std::nullopt;
  // Not the service's answer: perhaps the disk. A name the folder cannot take is the item's;
  // a folder that takes nothing, or is full, ends the run.
  if (auto ok = checkFolder(); !ok) return ok.error();
  if (auto free = FreeSpace(opt_.root); free && *free < kLeastFreeSpace)
    return Wrap(err, Sprintf("the backup folder %s is full", Quote(opt_.root.string()).c_str()));
  return std::nullopt;
}

Status Runner::scripts(const std::vector<ManifestScript>& list) {
  int n = 0;
  for (const auto& s : list) {
    ++n;
    if (auto err = ctx_.Err()) return Fail(*err);
    std::string safe = SafeName(s.title);
    fs::path folder = opt_.root / "Scripts" / Sprintf("%s (%lld)", safe.c_str(), (long long)s.id);
    auto recorded = state_.Scripts.find(s.id);
    if (recorded != state_.Scripts.end() && recorded->second == s.updated_at &&
        isFile(folder / (safe + ".fountain")) && isFile(folder / (safe + ".fdx")))
      continue;
    report(Sprintf("Scripts: %s (%d of %d)", s.title.c_str(), n, int(list.size())));
    bool left = false;
    for (const char* format : {"fountain", "fdx"}) {
      auto got = download("GET", "/modules/export.php", {{"id", std::to_string(s.id)}, {"format", format}},
                          {}, folder / (safe + "." + format), kMaxScript, true);
      if (got) continue;
      left = true;
      if (statusIn(got.error(), {302, 303, 403, 404})) {
        summary_.Skipped.push_back("Script " + s.title + ": not available to this account");
        break;
      }
      if (auto end = fatal(got.error(), "Script " + s.title)) return Fail(*end);
      skip("Script " + s.title, got.error());
      break;
    }
    if (left) continue;
    state_.Scripts[s.id] = s.updated_at;
    summary_.Scripts++;
    if (auto saved = saveItem(); !saved) return saved;
  }
  return {};
}

Status Runner::package(const ManifestProduction& p, ProductionState& ps, const fs::path& folder) {
  std::string mark = p.updated_at + "|" + p.cuts_updated_at;
  auto interval = opt_.package_interval > std::chrono::seconds(0) ? opt_.package_interval
                                                                  : std::chrono::seconds(kPackageInterval);
  Time t = now();
  fs::path packages = folder / "Packages";
  // A folder without any package gets one now, whatever the state says was saved before.
  if (!p.is_owner ||
      ((mark == ps.PackageOf || (!ps.PackageAt.IsZero() && t.point() - ps.PackageAt.point() < interval)) &&
       hasPackage(packages)))
    return {};
  report("Productions: packaging " + p.title + "…");
  removeStalePackageParts(packages);
  Query form{{"id", std::to_string(p.id)}};
  auto got = download("POST", "/api/vornak_export.php", {}, form, packages / (packageStamp(t) + ".vornak"),
                      kMaxPackage);
  if (!got) {
    if (statusIn(got.error(), {403, 404})) {
      summary_.Skipped.push_back(p.title + ": only the owner can package it");
      return {};
    }
    if (auto end = fatal(got.error(), p.title + ": package")) return Fail(*end);
    summary_.Skipped.push_back(p.title + ": package failed (" + got.error().Message() + ")");
    return {};
  }
  ps.PackageAt = t;
  ps.PackageOf = mark;
  summary_.Packages++;
  prunePackages(packages, opt_.keep_packages > 0 ? opt_.keep_packages : kPackagesKept);
  return saveItem();
}

// Writes the cut's backup file. Ok with false when its render model could not be had this time
// (the service had trouble): the cut is then not recorded, and an older file, which may hold a
// model, is kept.
Result<bool> Runner::saveCut(const ManifestProduction& p, const json& project, int64_t cut_id,
                             const fs::path& folder, const std::string& item) {
  const fs::path cuts = folder / "Cuts";
  auto model = CutRenderModel(ctx_, client_, p.id, cut_id);
  // Only the service's refusal (or an empty model) means the cut has no render information;
  // trouble that may pass fetches the model again next run.
  const bool modelLater = !model && !IsRefusal(model.error());
  if (modelLater) {
    if (auto end = fatal(model.error(), item)) return Fail(*end);
    summary_.Skipped.push_back(item + ": no render information yet (" + model.error().Message() + ")" +
                               kTryAgain);
    if (cutFile(cuts, cut_id)) return false;
  }
  json file;
  file["format"] = kCutFormat;
  file["production"] = p.title;
  file["production_id"] = p.id;
  file["project"] = project;
  if (model && !model->empty()) file["render_model"] = *model;
  // Whole seconds: the RFC 3339 text then has no fraction.
  file["saved_at"] = Time(std::chrono::floor<std::chrono::seconds>(now().point())).RFC3339();
  auto text = DumpJSON(file, 2);
  if (!text) return Fail(text.error());
  std::string name = SafeName(GetString(project, "title")) + cutSuffix(cut_id);
  if (auto w = writeFileAtomic(cuts / name, *text + "\n", 0644); !w) return Fail(w.error());
  // A renamed cut leaves no older file of the same cut behind: renders and the cut list would
  // take whichever sorted first.
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(cuts, ec)) {
    std::string other = f.path().filename().string();
    if (other != name && other.ends_with(cutSuffix(cut_id)) && f.is_regular_file(ec))
      fs::remove(f.path(), ec);
  }
  return !modelLater;
}

Status Runner::cuts(const ManifestProduction& p, ProductionState& ps, const fs::path& folder) {
  auto listed = ListCuts(ctx_, client_, p.id);
  if (!listed) {
    if (statusIn(listed.error(), {402, 403, 404, 409, 503}) && !ctx_.Done()) return {};
    if (auto end = fatal(listed.error(), "Cuts of " + p.title)) return Fail(*end);
    skip("Cuts of " + p.title, listed.error());
    return {};
  }
  for (const auto& c : *listed) {
    if (c.ID < 1) continue;
    auto recorded = ps.Cuts.find(c.ID);
    if (recorded != ps.Cuts.end() && recorded->second == c.UpdatedAt && cutFile(folder / "Cuts", c.ID))
      continue;
    if (auto err = ctx_.Err()) return Fail(*err);
    const std::string item = "Cuts: " + p.title + " · " + c.Title;
    report(item);
    auto project = GetCut(ctx_, client_, p.id, c.ID);
    if (project && GetInt(*project, "id") != c.ID)
      project = Fail(Sprintf("Vornak sent an unexpected reply for the cut %s", Quote(c.Title).c_str()));
    if (!project) {
      if (statusIn(project.error(), {403, 404}) && !ctx_.Done()) continue;
      if (auto end = fatal(project.error(), item)) return Fail(*end);
      skip(item, project.error());
      continue;
    }
    auto saved = saveCut(p, *project, c.ID, folder, item);
    if (!saved) {
      if (auto end = fatal(saved.error(), item)) return Fail(*end);
      skip(item, saved.error());
      continue;
    }
    if (!*saved) continue;
    ps.Cuts[c.ID] = c.UpdatedAt;
    summary_.Cuts++;
    if (auto done = saveItem(); !done) return done;
  }
  return {};
}

Status Runner::production(const ManifestProduction& p) {
  ProductionState& ps = state_.Productions[p.id];
  fs::path folder = ProductionFolder(opt_.root, p.id, p.title);
  // A production renamed on the service keeps its backup: its folder takes the new name.
  if (!ps.Title.empty() && ps.Title != p.title) {
    fs::path old = ProductionFolder(opt_.root, p.id, ps.Title);
    std::error_code ec;
    if (old != folder && fs::is_directory(old, ec) && !fs::exists(folder, ec)) fs::rename(old, folder, ec);
  }
  ps.Title = p.title;
  if (auto s = package(p, ps, folder); !s) return s;
  if (auto s = cuts(p, ps, folder); !s) return s;
  if (opt_.mirror_footage) {
    MirrorRun m{ctx_,
                client_,
                p.id,
                p.title,
                folder,
                ps,
                summary_,
                opt_.progress,
                [this] { return saveItem(); },
                opt_.now,
                [this](const Error& err, const std::string& item) { return fatal(err, item); }};
    if (auto s = mirrorFootage(m); !s) {
      if (auto end = fatal(s.error(), "Footage for " + p.title)) return Fail(*end);
      skip("Footage for " + p.title, s.error());
    }
  }
  return {};
}

Result<BackupSummary> Runner::Go() {
  if (opt_.root.empty()) return Fail("choose a backup folder first");
  // What the state records is in the folder it was made for; another folder starts afresh. (A
  // state of an older build names none: what it records is checked against the files anyway.)
  const std::string root = opt_.root.lexically_normal().string();
  if (!state_.Root.empty() && state_.Root != root) {
    state_.Scripts.clear();
    state_.Productions.clear();
  }
  state_.Root = root;
  state_.LastRun = now();
  report("Checking what has changed…");
  if (auto ok = checkFolder(); !ok) return stop(ok.error());
  json manifest;
  if (auto got =
          client_.Call(ctx_, "GET", "/api/desktop/backup.php", {{"action", "manifest"}}, nullptr, &manifest);
      !got) {
    return stop(got.error());
  }
  std::vector<ManifestScript> scriptList;
  for (const auto& s : listOf(manifest, "scripts")) {
    ManifestScript m{GetInt(s, "id"), GetString(s, "title"), GetString(s, "updated_at")};
    if (m.id > 0) scriptList.push_back(std::move(m));
  }
  std::vector<ManifestProduction> prodList;
  for (const auto& p : listOf(manifest, "productions")) {
    ManifestProduction m{GetInt(p, "id"), GetString(p, "title"), GetString(p, "updated_at"),
                         GetString(p, "cuts_updated_at"), GetBool(p, "is_owner")};
    if (m.id > 0) prodList.push_back(std::move(m));
  }
  if (auto s = scripts(scriptList); !s) return stop(s.error());
  for (const auto& p : prodList) {
    if (auto err = ctx_.Err()) return stop(*err);
    if (auto s = production(p); !s) return stop(s.error());
  }
  summary_.CapSkipped();
  state_.LastOK = now();
  state_.LastError.clear();
  state_.Summary = summary_;
  if (auto saved = save(); !saved)
    return std::unexpected(Wrap(saved.error(), "could not save the backup state"));
  return summary_;
}

}  // namespace

void prunePackages(const fs::path& folder, int keep) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(folder, ec)) {
    std::string name = f.path().filename().string();
    std::error_code ec2;
    if (f.is_regular_file(ec2) && ToLower(name).ends_with(".vornak")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (size_t i = 0; i + size_t(std::max(keep, 0)) < names.size(); ++i) fs::remove(folder / names[i], ec);
}

Result<BackupSummary> RunBackup(const Context& ctx, Client& client, BackupState& state,
                                const BackupOptions& opt) {
  if (opt.root.empty()) return Fail("choose a backup folder first");
  // One run per data folder, whichever process starts it: the state and the temporaries are
  // shared. The other run owns the state meanwhile, so this one leaves it alone.
  if (auto made = MakeDirs(opt.data_dir, 0700); !made) return Fail(made.error());
  auto lock = FileLock::TryLock(opt.data_dir / kBackupLockFile);
  if (!lock) {
    if (Is(lock.error(), ErrLockHeld)) return Fail(ErrBackupRunning);
    return Fail(lock.error());
  }
  return Runner(ctx, client, state, opt).Go();
}

}  // namespace vornak
