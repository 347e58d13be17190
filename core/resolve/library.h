// Finding camera originals for a render: the path recorded when the clip was added (OriginalAt),
// or a file of the same name (and size, and camera card when known) somewhere under the library
// folders (Library), and the resolver that chooses each asset's footage in the order the render
// wants it: original, library, a proxy already on disk, a download when one is offered.
//
// A Library indexes its folders once, on the first Find; Find may be called from any thread (the
// index is guarded by mu_). One Library per render.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/render/model.h"

namespace vornak {

// The asset's recorded original path when it still names a file of the recorded size (any size
// when none was recorded).
std::optional<std::string> OriginalAt(const RenderAsset& asset);

class Library {
 public:
  explicit Library(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}

  // A file named like the asset's original_filename (ignoring case) under the roots: of the
  // recorded size when one is known, preferring one inside a folder named after the asset's card.
  // Without a recorded size the name must be unique. Nothing when no file qualifies.
  std::optional<std::string> Find(const RenderAsset& asset);

 private:
  void index();  // requires mu_

  const std::vector<std::filesystem::path> roots_;
  std::mutex mu_;
  bool indexed_ = false;                                   // guarded by mu_
  std::map<std::string, std::vector<std::string>> files_;  // lower-cased name → paths; guarded by mu_
};

// "the camera original is not on this computer and there is no copy in your backup — connect the
// drive, or connect to the internet"
extern const Error ErrFootageOffline;

// Where a render looks for each asset's footage, in order.
struct FootageSearch {
  Library* library = nullptr;                    // camera originals; may be null
  std::vector<std::filesystem::path> proxyDirs;  // folders holding proxies under their safe names
  // Fetches the asset's proxy when it is nowhere on disk; null when offline.
  std::function<Result<MediaSource>(const Context&, const RenderAsset&)> download;
};

// The resolver a render plans with: the recorded original, an original in the library, a proxy
// of size above 0 in one of the proxy folders, a download, else ErrFootageOffline.
RenderResolver FootageResolver(FootageSearch search);

}  // namespace vornak
