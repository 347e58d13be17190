// The proxy program's persistent work list ("queue.json"): clips, timeline imports, rough-cut
// orders and settings. One per run, created by LoadQueue, shared by reference by the
// controller, the clip pipeline and the import and rough-cut tasks.
//
// Thread-safety: every field is guarded by mu_. Readers take copies (Snapshot, GetSettings);
// changes go through Update, which runs a function under the lock (it must not call back into
// the queue). Saves are serialised by save_mu_, which is held across encoding, writing and
// renaming so that a later state is never overwritten by an earlier one.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/files/discover.h"
#include "core/queue/automation.h"
#include "core/queue/item.h"
#include "core/queue/timeline_import.h"

namespace vornak {

// What the queue holds; reached only through Queue::Update.
struct QueueData {
  std::vector<std::shared_ptr<Item>> Items;  // in the order added
  bool ItemsNeverHeld = true;                // written as `null` until the first clip is added
  std::vector<TimelineImport> Imports;       // in the order queued
  std::vector<Automation> Autos;             // rough-cut orders, in the order made
  vornak::Settings Settings;
};

// kReadOnly: the file is read, never written (a dry run); Save then writes nothing.
enum class QueueAccess { kReadWrite, kReadOnly };

// What AddTo did: the clips added, one error per file that could not be read, and whether the
// queue file holds them (when it does not, they are lost once the program ends).
struct AddOutcome {
  int Added = 0;
  std::vector<Error> Errors;
  Status Saved;
};

// An import the program stopped in the middle of sending is failed on load with this sentence:
// whether the service rebuilt the edit cannot be known.
inline constexpr const char* kImportInterrupted =
    "Ostrel stopped while this timeline was being sent. Check the production's Cut Room; if the edit "
    "is not there, import the timeline again.";

class Queue {
 public:
  // Reads "queue.json" in dir. Never fails: a missing file gives an empty queue, and so does one
  // that cannot be read, which the first save sets aside (DamagedCopy) instead of overwriting.
  static std::unique_ptr<Queue> LoadQueue(const std::filesystem::path& dir,
                                          QueueAccess access = QueueAccess::kReadWrite);

  // Writes the queue file. The first save after loading a file that could not be read renames
  // that file to DamagedCopy first, and fails without writing when it cannot.
  Status Save();
  // Where a queue file that could not be read is kept ("queue.json.damaged", or
  // "queue.json.<n>.damaged" when that name is taken); empty when the file was read.
  std::filesystem::path DamagedCopy() const;
  std::vector<Item> Snapshot() const;
  // Copies of the timeline imports, in queue order.
  std::vector<TimelineImport> Snapshot2Imports() const;
  vornak::Settings GetSettings() const;
  // Copies of the rough-cut automations, in queue order.
  std::vector<Automation> Automations() const;
  // Appends an automation and saves.
  Status AddAutomation(Automation a);
  // The first automation of the production, in queue order, that is neither done nor cancelled,
  // and not failed unless it can be retried.
  std::optional<Automation> ActiveAutomation(int64_t production_id) const;
  void Update(const std::function<void(QueueData&)>& fn);

  // Adds one item per found file that is not already queued for that production. Returns the
  // number added and one error per file that could not be read ("<rel path>: <cause>").
  AddOutcome AddTo(const std::vector<Found>& found, const std::string& card_label, int64_t production_id,
                   const std::string& production_title, int64_t folder_id, const std::string& asset_type);
  // Drops done, duplicate and local items and done or failed imports (failed items stay: they
  // can be retried), then saves.
  Status RemoveFinished();
  // Puts failed items with this id back in line at the stage where they stopped, then saves.
  void Retry(const std::string& id);
  // Turns "local" items (all, or those whose id maps to true) into items waiting to upload.
  int SendLocal(const std::map<std::string, bool>* ids = nullptr);

  const std::filesystem::path& FilePath() const { return path_; }
  // The file's text for the current state (what Save writes).
  Result<std::string> Encode() const;

 private:
  Queue(std::filesystem::path p, QueueAccess access) : path_(std::move(p)), access_(access) {}
  // The first free "<file>.damaged" name beside the queue file.
  std::filesystem::path freeDamagedName() const;

  const std::filesystem::path path_;
  const QueueAccess access_;
  mutable std::mutex mu_;
  QueueData data_;  // guarded by mu_
  mutable std::mutex save_mu_;
  bool damaged_ = false;               // guarded by save_mu_: the file on disk could not be read
  std::filesystem::path damagedCopy_;  // guarded by save_mu_
};

inline std::unique_ptr<Queue> LoadQueue(const std::filesystem::path& dir,
                                        QueueAccess access = QueueAccess::kReadWrite) {
  return Queue::LoadQueue(dir, access);
}

// The clip's fingerprint: SHA-1 over "vornak-source-v1|<card>|<rel path>|<size>|<mtime>|" and the
// first 4 MiB of the file, as 40 lower-case hex digits. Stable across computers for the same
// card, different for two cards holding files of the same name and size.
Result<std::string> SourceID(const std::filesystem::path& path, const std::string& card_label,
                             const std::string& rel_path);

}  // namespace vornak
