// Getting footage into the queue (pickers, drops, the card-name step) and tidying it afterwards
// (sending local proxies, retrying, relinking moved originals).
#include <algorithm>
#include <set>

#include "core/base/random.h"
#include "core/base/text.h"
#include "core/files/card_label.h"
#include "core/files/discover.h"
#include "ostrel/app/app.h"

namespace vornak {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const char* const kChooseProduction = "choose the production these clips belong to first";

// Makes paths written with either slash and in different letter case comparable as plain text.
std::string LowerSlashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return ToLower(s);
}

// A trailing slash leaves a path without a filename, so "/media/A001/" takes the name from its
// parent path and gives "A001". A bare root such as "/" has no name at all and is returned as it
// is.
std::string NameOf(const std::string& path) {
  fs::path p = fs::path(path).lexically_normal();
  if (p.has_filename()) return p.filename().string();
  return p.parent_path().filename().string().empty() ? path : p.parent_path().filename().string();
}
}  // namespace

json PendingAdd::ToJSON() const {
  json found = json::array();
  for (const auto& f : Found)
    found.push_back(json{{"Path", f.Path}, {"Root", f.Root}, {"RelPath", f.RelPath}});
  return json{{"token", Token}, {"paths", Paths},         {"Found", found},
              {"clips", Clips}, {"suggested", Suggested}, {"where", Where}};
}

// First half of adding footage: scans the paths and parks the result under a new token, without
// touching the queue. confirmAdd does the adding once the user has settled the card name.
Result<PendingAdd> App::prepareAdd(const std::vector<std::string>& paths) {
  if (!SignedIn()) return Fail("sign in to Vornak before adding footage");
  if (!production(q_->GetSettings().Production)) return Fail(kChooseProduction);
  PendingAdd add;
  // Keyed by lower-cased path, so a clip reached twice, say through a folder and its subfolder, is
  // listed and counted once.
  std::set<std::string> seen;
  for (const auto& p : paths) {
    auto found = Discover(p);
    // One path that cannot be scanned does not stop the others; the user hears of it only when
    // nothing was found in any of them.
    if (!found) continue;
    for (auto& f : *found)
      if (seen.insert(ToLower(f.Path)).second) add.Found.push_back(std::move(f));
  }
  if (add.Found.empty()) {
    std::string names;
    for (const auto& p : paths) names += (names.empty() ? "" : ", ") + NameOf(p);
    return Fail("no video files were found in " + names);
  }
  add.Token = NewPageToken();
  add.Paths = paths;
  add.Clips = int64_t(add.Found.size());
  // The card name is suggested from the first path alone, even when several were given.
  add.Suggested = paths.empty() ? "" : CardLabel(paths[0]);
  add.Where = paths.size() == 1 ? NameOf(paths[0]) : Sprintf("%zu files", paths.size());
  // Taken only to store the result, so the scan above, which may be slow, does not hold up other
  // users of mu_.
  std::lock_guard lock(mu_);
  pending_[add.Token] = add;
  return add;
}

// Second half of adding footage. The token works once: it is removed before the other checks, so a
// repeated confirmation cannot add the same clips twice and is told to add the footage again.
Result<json> App::confirmAdd(const std::string& token, const std::string& name) {
  PendingAdd add;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(token);
    if (it == pending_.end()) return Fail("add the footage again");
    add = std::move(it->second);
    pending_.erase(it);
  }
  // Read afresh, since the chosen production may have changed between prepareAdd and this call.
  Settings s = q_->GetSettings();
  auto prod = production(s.Production);
  if (!prod) return Fail(kChooseProduction);
  std::string card = TrimSpace(name);
  if (card.empty()) card = add.Suggested;
  // At most 100 characters, never cutting one in two.
  size_t chars = 0, cut = 0;
  for (; cut < card.size(); ++cut) {
    // UTF-8 continuation bytes look like 10xxxxxx and are not counted. The loop stops on the first
    // byte of the 101st character, so 150 two-byte characters, 300 bytes, are cut at byte 200.
    if ((static_cast<unsigned char>(card[cut]) & 0xC0) != 0x80 && chars++ == 100) break;
  }
  card.resize(cut);
  // A remembered folder that does not belong to this production is replaced by 0.
  int64_t folder = folderIn(prod->id, s.FolderID) ? s.FolderID : 0;
  auto [added, errors, saved] = q_->AddTo(add.Found, card, prod->id, prod->title, folder, s.AssetType);
  if (opt_.pipeline && !opt_.pipeline->Running()) opt_.pipeline->Start();
  if (s.Mode == ProxyModeKind::kAutomatic) {
    if (!q_->ActiveAutomation(prod->id)) emit("rc_offer", json{{"production_id", prod->id}});
  }
  // Comes before the check on the save, because the clips are in the queue either way and the page
  // should show them.
  push();
  if (!saved) {
    return Fail(
        Wrap(saved.error(),
             "the clips were added, but Ostrel could not save its list of work, so they would be lost "
             "when it closes"));
  }
  int64_t unreadable = int64_t(errors.size());
  // Whatever was neither added nor unreadable counts as skipped: of 10 clips found, 7 added and 1
  // unreadable leave 2.
  return json{{"added", added},
              {"skipped", add.Clips - added - unreadable},
              {"unreadable", unreadable},
              {"card", card},
              {"production", prod->title}};
}

// A drop has no request to answer, so both the refusal and the pending add reach the page as
// events.
void App::Dropped(const std::string& path) {
  auto add = prepareAdd({path});
  if (!add) {
    emit("toast", json{{"kind", "warn"}, {"text", friendly(add.error())}});
    return;
  }
  emit("pending", add->ToJSON());
}

json App::makeAndUpload(const std::vector<std::string>& ids) {
  std::set<std::string> chosen(ids.begin(), ids.end());
  // An empty list of ids stands for all items, here as in the export.
  auto in_set = [&](const std::string& id) { return chosen.empty() || chosen.contains(id); };
  int64_t sent = 0, retried = 0;
  if (!q_->GetSettings().LocalOnly) {
    std::map<std::string, bool> set;
    for (const Item& it : q_->Snapshot())
      if (it.Stage == StageKind::kLocal && in_set(it.ID)) set[it.ID] = true;
    // SendLocal is called only with a selection that holds at least one id.
    if (!set.empty()) sent = q_->SendLocal(&set);
  }
  std::set<std::string> failed;
  // Works on a fresh snapshot, taken after the sending, and gathers the ids before the first Retry
  // changes the queue.
  for (const Item& it : q_->Snapshot())
    if (it.Stage == StageKind::kFailed && in_set(it.ID)) failed.insert(it.ID);
  for (const auto& id : failed) {
    q_->Retry(id);
    ++retried;
  }
  if (opt_.pipeline && !opt_.pipeline->Running()) opt_.pipeline->Start();
  push();
  return json{{"sent", sent}, {"retried", retried}};
}

Result<std::optional<json>> App::relink() {
  std::vector<Item> missing;
  auto items = q_->Snapshot();
  std::error_code ec;
  // The error_code form does not throw: a path that cannot be checked, as on an unplugged drive,
  // simply counts as missing.
  for (const Item& it : items)
    if (!fs::exists(it.Path, ec)) missing.push_back(it);
  if (missing.empty()) return json{{"relinked", 0}, {"missing", 0}, {"checked", int64_t(items.size())}};
  if (!opt_.host) return std::nullopt;
  auto picked = dialogs_.Run([&] {
    return opt_.host->PickFolder(
        "Where are the camera originals now? Choose the drive or folder that holds them", "");
  });
  if (!picked) return Fail(picked.error());
  const std::string& root = *picked;
  if (root.empty()) return std::nullopt;

  std::set<std::string> names;
  for (const Item& it : missing) names.insert(ToLower(fs::path(it.Path).filename().string()));
  // The search is keyed by lower-cased file name and gets a deadline 90 seconds from now, so a
  // huge drive cannot keep the request waiting without end.
  auto candidates = FindByName(root, names, 500000, std::chrono::steady_clock::now() + 90s);

  int64_t relinked = 0;
  q_->Update([&](QueueData& d) {
    for (auto& item : d.Items) {
      std::error_code ec2;
      // Checked again inside the update, because the dialog and the search take time and an
      // original may be back in place by now.
      if (fs::exists(item->Path, ec2)) continue;
      auto found = candidates.find(ToLower(fs::path(item->Path).filename().string()));
      if (found == candidates.end()) continue;
      std::string rel = LowerSlashes(item->RelPath);
      std::string taken;
      for (const NameMatch& c : found->second) {
        // A name alone is not enough, since cards reuse names such as C0001.MP4; the size must
        // match as well.
        if (int64_t(c.size) != item->Size) continue;
        // The first of the right size, unless a later one sits under the clip's own folders.
        if (taken.empty() || LowerSlashes(c.path).ends_with(rel)) taken = c.path;
      }
      if (taken.empty()) continue;
      item->Path = taken;
      ++relinked;
    }
  });
  (void)q_->Save();
  push();
  int64_t checked = int64_t(missing.size());
  // Here checked counts the clips that were missing at the start, so 5 missing with 3 relinked
  // answers missing 2. With nothing missing, the early return above reports the whole queue as
  // checked.
  return json{{"relinked", relinked}, {"missing", checked - relinked}, {"checked", checked}};
}

}  // namespace vornak
