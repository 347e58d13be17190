/*
 * Keeps the lists of clips, timeline imports and automations in memory and mirrors them to one
 * JSON file. Loading reads that file leniently and turns work that was interrupted into a state
 * that can go on or be reported. Methods such as AddTo and Retry edit the lists under mu_, let go
 * of it, and then call Save, which takes save_mu_ and reaches mu_ again through Encode; Update
 * leaves the save to its caller. The order matters: std::mutex is not recursive, so calling Save
 * or Encode with mu_ held can deadlock.
 */
#include "core/queue/queue.h"

#include <fstream>
#include <sstream>

#include "core/api/site.h"
#include "core/base/text.h"
#include "platform/atomic_file.h"

namespace vornak {

// Takes no lock, as nobody else can hold the queue before it is returned. The defaults go in
// first, so that a missing file or a missing "settings" object leaves them standing.
std::unique_ptr<Queue> Queue::LoadQueue(const std::filesystem::path& dir, QueueAccess access) {
  std::unique_ptr<Queue> q(new Queue(dir / "queue.json", access));
  QueueData& d = q->data_;
  d.Settings.Site = kDefaultSite;
  d.Settings.Preset = 720;

  std::error_code ec;
  // The link itself is looked at, not its target, so a dangling link counts as there and is set
  // aside later. A failed lookup, such as a denied permission, is not "not_found" either and also
  // counts as there.
  const bool there =
      std::filesystem::symlink_status(q->path_, ec).type() != std::filesystem::file_type::not_found;
  std::ifstream in(q->path_, std::ios::binary);
  std::stringstream text;
  if (in) text << in.rdbuf();
  auto parsed = ParseJSON(text.str());
  // A missing file is no damage, hence the test of there. A file holding [1,2,3] parses but is no
  // object, so it counts as damaged just like a cut-off one.
  if (there && (!in || !parsed || !parsed->is_object())) {
    q->damaged_ = true;
    q->damagedCopy_ = q->freeDamagedName();
  }
  if (parsed && parsed->is_object()) {
    const json& j = *parsed;
    if (const json* items = Member(j, "items"); items && items->is_array()) {
      // Cleared even for an empty array, so that a file with [] is saved back as [] and not as
      // null.
      d.ItemsNeverHeld = false;
      for (const json& e : *items) {
        if (!e.is_object()) continue;
        auto item = std::make_shared<Item>();
        item->FromJSON(e);
        d.Items.push_back(std::move(item));
      }
    }
    if (const json* imports = Member(j, "imports"); imports && imports->is_array()) {
      for (const json& e : *imports) {
        if (!e.is_object()) continue;
        TimelineImport imp;
        imp.FromJSON(e);
        d.Imports.push_back(std::move(imp));
      }
    }
    if (const json* autos = Member(j, "automations"); autos && autos->is_array()) {
      for (const json& e : *autos) {
        if (!e.is_object()) continue;
        Automation a;
        a.FromJSON(e);
        d.Autos.push_back(std::move(a));
      }
    }
    if (const json* s = Member(j, "settings"); s && s->is_object()) d.Settings.FromJSON(*s);
  }
  // Whatever was running when the program ended runs no more. The stage is kept, so a reserved
  // clip saved at 50% comes back as reserved, waiting, with progress 0.
  for (auto& item : d.Items) {
    if (!Finished(item->Stage)) {
      item->Status = {StatusKind::kWaiting};
      item->Progress = 0;
    }
  }
  // Whether the service rebuilt an edit whose sending was cut off cannot be known; sending it
  // again could make it twice, and left "importing" nothing would ever move it on.
  for (TimelineImport& imp : d.Imports) {
    if (imp.Status != ImportStatusKind::kImporting) continue;
    imp.Status = ImportStatusKind::kFailed;
    imp.Detail = kImportInterrupted;
  }
  // A stored empty site has replaced the default by now, so it is put back.
  if (d.Settings.Site.empty()) d.Settings.Site = kDefaultSite;
  return q;
}

std::filesystem::path Queue::freeDamagedName() const {
  std::error_code ec;
  // The first try gives "queue.json.damaged", the second "queue.json.2.damaged". A dangling link
  // under a name counts as taken.
  for (int n = 1;; ++n) {
    std::filesystem::path p = path_;
    p += n == 1 ? ".damaged" : "." + std::to_string(n) + ".damaged";
    if (std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::not_found) return p;
  }
}

// Waits for a running save to end. The name is set at load, before the rename, so a path returned
// here need not exist yet.
std::filesystem::path Queue::DamagedCopy() const {
  std::lock_guard save(save_mu_);
  return damagedCopy_;
}

Result<std::string> Queue::Encode() const {
  json j;
  {
    std::lock_guard lock(mu_);
    // Both conditions are needed: a clip pushed through Update without clearing the flag must
    // still be written, and a list emptied later is written as [] because the flag is false by
    // then.
    if (data_.ItemsNeverHeld && data_.Items.empty()) {
      j["items"] = nullptr;
    } else {
      json items = json::array();
      for (const auto& item : data_.Items) items.push_back(item->ToJSON());
      j["items"] = std::move(items);
    }
    if (!data_.Imports.empty()) {
      json imports = json::array();
      for (const TimelineImport& imp : data_.Imports) imports.push_back(imp.ToJSON());
      j["imports"] = std::move(imports);
    }
    if (!data_.Autos.empty()) {
      json autos = json::array();
      for (const Automation& a : data_.Autos) autos.push_back(a.ToJSON());
      j["automations"] = std::move(autos);
    }
    j["settings"] = data_.Settings.ToJSON();
  }
  // The text is made from the local j after mu_ is released, so other threads do not wait for the
  // formatting.
  return DumpJSON(j, 1);
}

Status Queue::Save() {
  if (access_ == QueueAccess::kReadOnly) return {};
  std::lock_guard save(save_mu_);
  // The free name is looked up again, since the one found at load may have been taken in the
  // meantime.
  if (damaged_) {
    // The user's file is never written over: it may still hold their list.
    damagedCopy_ = freeDamagedName();
    std::error_code ec;
    std::filesystem::rename(path_, damagedCopy_, ec);
    // A failed rename matters only while the file is still there. If it was removed after loading,
    // nothing can be lost and the save goes on. On failure damaged_ stays true, so the next save
    // tries again.
    if (ec && std::filesystem::exists(path_)) {
      return Fail(
          Sprintf("the work list %s could not be read and could not be set aside as %s (%s); "
                  "nothing was written over it",
                  path_.string().c_str(), damagedCopy_.filename().string().c_str(), ec.message().c_str()));
    }
    damaged_ = false;
  }
  auto text = Encode();
  if (!text) return Fail(text.error());
  return writeFileAtomic(path_, *text, 0600);
}

std::vector<Item> Queue::Snapshot() const {
  std::lock_guard lock(mu_);
  std::vector<Item> out;
  out.reserve(data_.Items.size());
  // Copies the items themselves; copying the vector would hand out shared pointers to items that
  // others change under the lock.
  for (const auto& item : data_.Items) out.push_back(*item);
  return out;
}

std::vector<TimelineImport> Queue::Snapshot2Imports() const {
  std::lock_guard lock(mu_);
  return data_.Imports;
}

Settings Queue::GetSettings() const {
  std::lock_guard lock(mu_);
  return data_.Settings;
}

std::vector<Automation> Queue::Automations() const {
  std::lock_guard lock(mu_);
  return data_.Autos;
}

// When the save fails, the automation still stays in memory and a later save can write it.
Status Queue::AddAutomation(Automation a) {
  {
    std::lock_guard lock(mu_);
    data_.Autos.push_back(std::move(a));
  }
  return Save();
}

std::optional<Automation> Queue::ActiveAutomation(int64_t production_id) const {
  std::lock_guard lock(mu_);
  for (const Automation& a : data_.Autos) {
    if (a.ProductionID != production_id) continue;
    // Statuses not ruled out here count as active, including kOther, which stands for a word this
    // program does not know.
    if (a.Status == AutoStatusKind::kDone || a.Status == AutoStatusKind::kCancelled) continue;
    if (a.Status == AutoStatusKind::kFailed && !a.Retryable) continue;
    return a;
  }
  return std::nullopt;
}

void Queue::Update(const std::function<void(QueueData&)>& fn) {
  std::lock_guard lock(mu_);
  fn(data_);
}

AddOutcome Queue::AddTo(const std::vector<Found>& found, const std::string& card_label, int64_t production_id,
                        const std::string& production_title, int64_t folder_id,
                        const std::string& asset_type) {
  int added = 0;
  std::vector<Error> errors;
  for (const Found& f : found) {
    // The fingerprint reads the file, so it is made before mu_ is taken. The lock is then held for
    // one file at a time.
    auto id = SourceID(f.Path, card_label, f.RelPath);
    if (!id) {
      errors.push_back(Error(f.RelPath + ": " + id.error().Message(), id.error()));
      continue;
    }
    std::error_code ec;
    auto size = std::filesystem::file_size(f.Path, ec);
    std::lock_guard lock(mu_);
    bool queued = false;
    // Check and append share one lock, so two calls at once cannot both add a clip. A file listed
    // twice in found is caught too, as its first item is already in the list. Finished items block
    // a new one as well; failed ones do not.
    for (const auto& item : data_.Items) {
      if (item->ID == *id && item->ProductionID == production_id && item->Stage != StageKind::kFailed)
        queued = true;
    }
    if (queued) continue;
    auto item = std::make_shared<Item>();
    item->ID = *id;
    item->ProductionID = production_id;
    item->Production = production_title;
    item->Path = f.Path;
    item->RelPath = f.RelPath;
    item->CardLabel = card_label;
    item->FolderID = folder_id;
    item->AssetType = asset_type;
    // A size that cannot be read is stored as 0 and does not stop the clip from being added.
    item->Size = ec ? 0 : int64_t(size);
    item->Stage = StageKind::kQueued;
    item->Status = {StatusKind::kWaiting};
    item->AddedAt = Time::Now();
    data_.Items.push_back(std::move(item));
    data_.ItemsNeverHeld = false;
    ++added;
  }
  Status saved = Save();  // the caller reports a failure: the adds would be lost at exit
  return {added, std::move(errors), std::move(saved)};
}

Status Queue::RemoveFinished() {
  {
    std::lock_guard lock(mu_);
    // Goes by known end states, so an item whose stage is kOther stays.
    std::erase_if(data_.Items, [](const std::shared_ptr<Item>& i) {
      return InVornak(i->Stage) || i->Stage == StageKind::kLocal;
    });
    // A failed import cannot be sent again (a new import of the timeline makes a new record).
    std::erase_if(data_.Imports, [](const TimelineImport& imp) {
      return imp.Status == ImportStatusKind::kDone || imp.Status == ImportStatusKind::kFailed;
    });
  }
  return Save();
}

void Queue::Retry(const std::string& id) {
  {
    std::lock_guard lock(mu_);
    for (auto& item : data_.Items) {
      // The same clip may be listed for several productions under one id; all its failed items are
      // put back.
      if (item->ID != id || item->Stage != StageKind::kFailed) continue;
      item->Error.clear();
      item->Attempts = 0;
      item->Status = {StatusKind::kWaiting};
      // Without a recorded stage the item starts over at kQueued. ResumeStage itself is left set.
      item->Stage = item->ResumeStage.value_or(StageKind::kQueued);
    }
  }
  (void)Save();
}

int Queue::SendLocal(const std::map<std::string, bool>* ids) {
  int changed = 0;
  {
    std::lock_guard lock(mu_);
    for (auto& item : data_.Items) {
      if (item->Stage != StageKind::kLocal) continue;
      if (ids) {
        auto it = ids->find(item->ID);
        // An id mapped to false is treated like one that is absent; a null map selects all local
        // items.
        if (it == ids->end() || !it->second) continue;
      }
      item->Stage = StageKind::kProxied;
      item->Status = {StatusKind::kWaiting};
      item->Progress = 0;
      ++changed;
    }
  }
  (void)Save();
  return changed;
}

}  // namespace vornak
