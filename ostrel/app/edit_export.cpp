/*
 * Turns queue items into an FCPXML edit and writes it where the user picks. PrepareEditExport
 * filters the items and renders the whole document in memory; App::exportEdit then asks for a file
 * and hands the text to SaveEditExport, which settles the final name through ExportFileName before
 * writing. Building comes first, so a selection with nothing to export is refused before a dialog
 * opens.
 */
#include "ostrel/app/edit_export.h"

#include <filesystem>
#include <set>

#include "core/base/text.h"
#include "core/base/timefmt.h"
#include "core/files/names.h"
#include "core/timeline/fcpxml_export.h"
#include "ostrel/app/app.h"
#include "platform/atomic_file.h"
#include "platform/file_status.h"

namespace vornak {

Result<EditExport> PrepareEditExport(const std::vector<Item>& items, const std::vector<std::string>& ids,
                                     bool proxies) {
  std::set<std::string> chosen(ids.begin(), ids.end());
  std::vector<ExportClip> kept;
  std::string event;
  for (const Item& it : items) {
    if (!chosen.empty() && !chosen.contains(it.ID)) continue;
    if (!it.Info) continue;
    if (proxies && (it.ProxyPath.empty() || !FileExists(it.ProxyPath))) continue;
    // Tested before the push, so the first clip kept names the event, whatever the order of ids:
    // {"c", "b"} with b earlier in the queue takes b's production.
    if (kept.empty()) event = it.Production;
    kept.push_back(ExportClip{it.Title(), it.CardLabel, it.Path, it.ProxyPath, it.Info});
  }
  if (event.empty()) event = kOstrelTitle;
  if (kept.empty())
    return Fail(proxies ? "none of these clips have a proxy on this computer yet"
                        : "none of these clips have been read yet — add them and let Ostrel read them first");
  auto doc = ExportFCPXML(kept, event, proxies);
  if (!doc) return Fail(doc.error());
  // The first ten characters of an RFC 3339 time are the date, as in 2026-05-01.
  std::string today = Time::Now().RFC3339Local().substr(0, 10);
  return EditExport{std::move(*doc), int64_t(kept.size()), SafeFolderName(event) + " - " + today + ".fcpxml"};
}

std::string ExportFileName(std::string_view chosen) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is taken
  // as the last element.
  std::string_view last = chosen.substr(chosen.find_last_of('/') + 1);
  size_t dot = last.find_last_of('.');
  bool fcpxml = dot != std::string_view::npos && ToLower(last.substr(dot)) == ".fcpxml";
  return fcpxml ? std::string(chosen) : std::string(chosen) + ".fcpxml";
}

Result<std::string> SaveEditExport(std::string_view chosen, std::string_view document) {
  const char* kCould = "could not save the export";
  std::string path = ExportFileName(chosen);
  // Only a folder the user already has: a mistyped one is not made on the way.
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // A bare name such as "edit.fcpxml" has an empty parent and skips this check; it is written
  // relative to the working directory.
  if (!folder.empty() && !std::filesystem::is_directory(folder, ec))
    return Fail(Sprintf("%s: the folder %s does not exist", kCould, folder.c_str()));
  // A folder the user chose: a "<name>.tmp" there may be theirs.
  if (auto w = writeFileAtomic(path, document, 0644, TempName::kUnique); !w)
    return Fail(Wrap(w.error(), kCould));
  return path;
}

Result<std::optional<json>> App::exportEdit(const std::vector<std::string>& ids, bool proxies) {
  auto ex = PrepareEditExport(q_->Snapshot(), ids, proxies);
  if (!ex) return Fail(ex.error());
  if (!opt_.host) return std::optional<json>();
  auto chosen = dialogs_.Run(
      [&] { return opt_.host->SaveFile(kExportDialogTitle, ex->Suggested, "FCPXML", "*.fcpxml"); });
  if (!chosen) return Fail(chosen.error());
  // An empty answer means the user cancelled, which is a null result and not an error.
  if (chosen->empty()) return std::optional<json>();
  auto path = SaveEditExport(*chosen, ex->Document);
  if (!path) return Fail(path.error());
  (void)opt_.host->OpenPath(*path);
  return std::optional<json>(json{{"clips", ex->Clips}, {"path", *path}});
}

}  // namespace vornak
