// Finding camera originals for a render: the path recorded when the clip was added (OriginalAt),
// or a file of the same name (and size, and camera card when known) somewhere under the library
// folders (Library), and the resolver that chooses each asset's footage in the order the render
// wants it: original, library, a proxy already on disk, a download when one is offered.
//
// A Library indexes its folders once, on the first Find; Find may be called from any thread (the
// index is guarded by mu_, and a walk stops when the caller's render is cancelled). One Library
// per render.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/render/model.h"

namespace vornak {

// The asset's recorded original path when it still names a file of the recorded size (any size
// when none was recorded).
std::optional<std::string> OriginalAt(const RenderAsset& asset);

class Library {
 public:
  // `roots` are searched; `excluded` folders (the backup's, which hold proxies and cut files,
  // never camera originals) are left out wherever they lie. Roots inside other roots are walked
  // once, so every file is one candidate.
  explicit Library(std::vector<std::filesystem::path> roots,
                   std::vector<std::filesystem::path> excluded = {});

  // A file named like the asset's original_filename (ignoring case) under the roots: of the
  // recorded size when one is known, preferring one inside a folder named after the asset's card.
  // Without a recorded size the name must be unique. Nothing when no file qualifies, or when `ctx`
  // is cancelled during the walk (the index is then built again by the next Find).
  std::optional<std::string> Find(const Context& ctx, const RenderAsset& asset);

 private:
  void index(const Context& ctx);  // requires mu_

  std::vector<std::filesystem::path> roots_;
  std::set<std::filesystem::path> excluded_;
  std::mutex mu_;
  bool indexed_ = false;                                   // guarded by mu_
  std::map<std::string, std::vector<std::string>> files_;  // lower-cased name → paths; guarded by mu_
};

// "the camera original is not on this computer and there is no copy in your backup — connect the
// drive, or connect to the internet"
extern const Error ErrFootageOffline;

// Proxies kept under their safe names in one folder (the backup's "Footage", or a folder given to
// `vornak render`). Names are not footage: two clips of two cards can both be "C0001.mp4", so a
// file is the asset's only when the mirror recorded the asset's version under that name, or,
// with nothing recorded for the name, when no other asset of the cut would use it.
struct NamedProxies {
  std::filesystem::path dir;                 // empty: none
  std::map<std::string, int64_t> versionOf;  // NameKey of a file name → the version written there
  std::set<std::string> shared;              // NameKeys more than one footage version would use
};

// The NameKeys of the proxy names that more than one footage version of the model would use.
std::set<std::string> SharedProxyNames(const RenderModel& model);

// Where a proxy downloaded for renders is kept: one folder per footage version, so no two assets
// share a file whatever their names.
std::filesystem::path DownloadedProxy(const std::filesystem::path& dir, const RenderAsset& asset);

// Where a render looks for each asset's footage, in order.
struct FootageSearch {
  Library* library = nullptr;  // camera originals; may be null
  NamedProxies named;
  std::filesystem::path downloaded;  // proxies downloaded earlier (DownloadedProxy); empty: none
  // Fetches the asset's proxy when it is nowhere on disk; null when offline.
  std::function<Result<MediaSource>(const Context&, const RenderAsset&)> download;
};

// The resolver a render plans with: the recorded original, an original in the library, a named
// proxy that is the asset's, one downloaded earlier (each of size above 0), a download, else
// ErrFootageOffline. A cancelled render gets its cancellation.
RenderResolver FootageResolver(FootageSearch search);

}  // namespace vornak
