/*
 * Empties and refills the folder of the given version, then deletes its siblings under ui. Files
 * are written one by one and the first failure stops the copying; that error is held in `written`
 * until the old folders have been dealt with, and only then returned.
 */
#include "core/bridge/extract_ui.h"

#include "core/base/text.h"
#include "platform/file.h"

namespace vornak {

namespace fs = std::filesystem;

namespace {
Status WriteOwnerOnly(const fs::path& p, std::string_view bytes) {
  auto file = File::Create(p, 0600);
  if (!file) return Fail(Wrap(file.error(), "open " + p.string()));
  if (auto w = file->Write(bytes); !w) return Fail(Wrap(w.error(), "write " + p.string()));
  // Closing is checked too, since a delayed write error may only show up here.
  if (auto c = file->Close(); !c) return Fail(Wrap(c.error(), "write " + p.string()));
  return {};
}
}  // namespace

Result<fs::path> ExtractUI(const fs::path& data_dir, const std::string& version,
                           const std::vector<EmbeddedFile>& files) {
  fs::path ui = data_dir / "ui";
  fs::path target = ui / version;
  std::error_code ec;
  fs::remove_all(target, ec);
  fs::create_directories(target, ec);
  if (ec) return Fail(Sprintf("create %s: %s", target.c_str(), ec.message().c_str()));
  fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace, ec);

  Status written;
  for (const EmbeddedFile& f : files) {
    fs::path rel = fs::path(std::string(f.path)).lexically_normal();
    // Normalising leaves .. only at the front of a relative path, so the first element decides:
    // img/../a.js becomes a.js and is kept, img/../../a.js becomes ../a.js and is skipped.
    if (rel.is_absolute() || rel.empty() || *rel.begin() == "..") continue;  // never outside the folder
    fs::path dest = target / rel;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) {
      written = Fail(Sprintf("create %s: %s", dest.parent_path().c_str(), ec.message().c_str()));
      break;
    }
    written = WriteOwnerOnly(dest, f.bytes);
    if (!written) break;
  }
  for (const auto& entry : fs::directory_iterator(ui, ec)) {
    if (entry.path().filename() != version) fs::remove_all(entry.path(), ec);
  }
  if (!written) return Fail(written.error());
  return target;
}

}  // namespace vornak
