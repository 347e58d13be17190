/*
 * Picks the media a render reads for an asset, stopping at the first source that can serve it.
 * FootageResolver returns a function that holds the search settings and runs OriginalAt,
 * Library::Find, namedProxy and DownloadedProxy in turn on each call. The library index maps
 * lower-cased file names to paths; it outlives the disk state it was read from, so Find checks its
 * candidates on disk again. File names alone do not prove ownership of a proxy, so
 * SharedProxyNames and namedProxy build their keys alike, with SafeFileName and then NameKey, and
 * compare version numbers.
 */
#include "core/resolve/library.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/files/names.h"
#include "core/files/walk_rule.h"

namespace vornak {

namespace fs = std::filesystem;

const Error ErrFootageOffline = NewSentinel(
    "the camera original is not on this computer and there is no copy in your backup — connect the drive, or "
    "connect to the internet");

namespace {

// A wantSize below 1 means the size is unknown, and then even an empty regular file passes.
bool IsFile(const fs::path& p, int64_t wantSize) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
  if (wantSize < 1) return true;
  const auto size = fs::file_size(p, ec);
  return !ec && int64_t(size) == wantSize;
}

// When file_size fails it returns the largest uintmax_t, which passes the > 0 test, so the closing
// !ec is what rejects that case.
bool nonEmptyFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && fs::file_size(p, ec) > 0 && !ec;
}

// The folder as the walk will name it, so that roots and exclusions compare as paths.
fs::path canonicalFolder(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// Compares whole path components, not characters: /a/lib2 is not within /a/lib, while /a/lib is
// within itself.
bool within(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

}  // namespace

Library::Library(std::vector<fs::path> roots, std::vector<fs::path> excluded) {
  for (const fs::path& e : excluded)
    if (!e.empty()) excluded_.insert(canonicalFolder(e));
  std::vector<fs::path> canonical;
  for (const fs::path& r : roots)
    if (!r.empty()) canonical.push_back(canonicalFolder(r));
  // A root inside another (or named twice) would list its files twice and make every name there
  // look ambiguous.
  for (size_t i = 0; i < canonical.size(); ++i) {
    // Of two equal roots the earlier stays: with {lib, lib}, i = 0 fails the j < i test and is
    // kept, and i = 1 meets j = 0 and is dropped.
    bool inner = false;
    for (size_t j = 0; j < canonical.size() && !inner; ++j)
      inner = i != j && within(canonical[i], canonical[j]) && (canonical[i] != canonical[j] || j < i);
    if (!inner) roots_.push_back(canonical[i]);
  }
}

std::optional<std::string> OriginalAt(const RenderAsset& asset) {
  const std::string path = TrimSpace(asset.OriginalPath);
  if (path.empty() || !IsFile(path, asset.OriginalSize)) return std::nullopt;
  return path;
}

void Library::index(const Context& ctx) {
  files_.clear();
  for (const fs::path& root : roots_) {
    // The walk below compares only the subfolders it meets with excluded_, so a root that is
    // itself in or under an excluded folder has to be caught here.
    if (std::any_of(excluded_.begin(), excluded_.end(), [&](const fs::path& e) { return within(root, e); }))
      continue;
    // Depth first in name order, so that "the first match" is the same on every run.
    std::vector<fs::path> pending = {root};
    while (!pending.empty()) {
      // Leaves indexed_ false and no partial list behind, so the next Find starts the walk afresh.
      if (ctx.Done()) {
        files_.clear();
        return;
      }
      const fs::path dir = std::move(pending.back());
      pending.pop_back();
      std::error_code ec;
      std::vector<fs::directory_entry> entries;
      // A folder that cannot be opened sets ec and adds nothing; the walk goes on with the others.
      for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
      std::sort(entries.begin(), entries.end(),
                [](const auto& a, const auto& b) { return a.path() < b.path(); });
      std::vector<fs::path> subdirs;
      for (const fs::directory_entry& e : entries) {
        const std::string name = e.path().filename().string();
        std::error_code sec;
        // Linked folders are not entered, which keeps a link cycle from trapping the walk; a link
        // to a regular file still counts as a file.
        if (e.is_directory(sec) && !e.is_symlink(sec)) {
          if (!SkippedFolder(name) && !excluded_.contains(e.path())) subdirs.push_back(e.path());
        } else if (e.is_regular_file(sec)) {
          const std::string ext = LowerExt(name);
          if (videoExts.contains(ext) || imageExts.contains(ext))
            files_[ToLower(name)].push_back(e.path().string());
        }
      }
      // Pushed in reverse because the vector is popped from its end: A, B, C go in as C, B, A, and
      // A is walked next.
      pending.insert(pending.end(), subdirs.rbegin(), subdirs.rend());
    }
  }
  indexed_ = true;
}

std::optional<std::string> Library::Find(const Context& ctx, const RenderAsset& asset) {
  if (asset.OriginalFilename.empty()) return std::nullopt;
  std::string name = asset.OriginalFilename;
  std::replace(name.begin(), name.end(), '\\', '/');
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  name = ToLower(name.substr(name.find_last_of('/') + 1));
  // Copied under the lock so that the disk checks below run without holding it.
  std::vector<std::string> candidates;
  {
    std::lock_guard lock(mu_);
    if (!indexed_) index(ctx);
    if (auto it = files_.find(name); it != files_.end()) candidates = it->second;
  }
  // The slashes on both sides demand a full folder name: card A001 matches /a001/ but not /a0012/.
  const std::string card = asset.Card.empty() ? "" : "/" + ToLower(SafeName(asset.Card)) + "/";
  std::optional<std::string> first;
  for (const std::string& path : candidates) {
    if (!IsFile(path, asset.OriginalSize)) continue;
    if (!card.empty()) {
      std::string lower = ToLower(path);
      std::replace(lower.begin(), lower.end(), '\\', '/');
      if (lower.find(card) != std::string::npos) return path;
    }
    // The count is of indexed names, before the disk checks, so two entries stay ambiguous even if
    // one file has since gone.
    if (!first && (asset.OriginalSize > 0 || candidates.size() == 1)) first = path;
  }
  return first;
}

std::set<std::string> SharedProxyNames(const RenderModel& model) {
  std::map<std::string, std::set<int64_t>> versions;
  for (const RenderAsset& a : model.Assets)
    if (!TrimSpace(a.ProxyFile).empty()) versions[NameKey(SafeFileName(a.ProxyFile))].insert(a.VersionID);
  std::set<std::string> shared;
  for (const auto& [key, ids] : versions)
    if (ids.size() > 1) shared.insert(key);
  return shared;
}

fs::path DownloadedProxy(const fs::path& dir, const RenderAsset& asset) {
  return dir / std::to_string(asset.VersionID) / SafeFileName(asset.ProxyFile);
}

namespace {

// The named proxy of the asset, when the folder holds one that is known to be its footage.
std::optional<fs::path> namedProxy(const NamedProxies& named, const RenderAsset& asset) {
  if (named.dir.empty() || TrimSpace(asset.ProxyFile).empty()) return std::nullopt;
  const std::string name = SafeFileName(asset.ProxyFile);
  const std::string key = NameKey(name);
  auto recorded = named.versionOf.find(key);
  // A recorded version outranks the shared set: a name recorded for version 7 is refused to
  // version 8 even when nobody shares it.
  const bool ours =
      recorded != named.versionOf.end() ? recorded->second == asset.VersionID : !named.shared.contains(key);
  if (!ours || !nonEmptyFile(named.dir / name)) return std::nullopt;
  return named.dir / name;
}

}  // namespace

RenderResolver FootageResolver(FootageSearch search) {
  return [search = std::move(search)](const Context& ctx, const RenderAsset& asset) -> Result<MediaSource> {
    if (auto p = OriginalAt(asset)) return MediaSource{*p, false};
    if (search.library)
      if (auto p = search.library->Find(ctx, asset)) return MediaSource{*p, false};
    // A cancelled walk makes Find return nothing, just like a miss; without this check the render
    // would go on to a proxy or a download.
    if (auto err = ctx.Err()) return Fail(*err);
    if (auto p = namedProxy(search.named, asset)) return MediaSource{p->string(), true};
    if (!search.downloaded.empty() && asset.VersionID > 0) {
      const fs::path p = DownloadedProxy(search.downloaded, asset);
      if (nonEmptyFile(p)) return MediaSource{p.string(), true};
    }
    if (search.download) return search.download(ctx, asset);
    return Fail(ErrFootageOffline);
  };
}

}  // namespace vornak
