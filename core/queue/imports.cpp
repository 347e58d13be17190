// The Processor's timeline imports: queueing a timeline's media and its edit, and sending edits
// whose clips have all reached the service.
#include <algorithm>
#include <map>
#include <set>

#include "core/api/cut_room.h"
#include "core/api/errors.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/files/card_label.h"
#include "core/queue/processor.h"
#include "core/timeline/locate_media.h"
#include "platform/file_status.h"

namespace vornak {

namespace fs = std::filesystem;

// Marks the one failure of QueueTimeline in which everything was queued in memory but not written;
// callers can tell it from a refusal.
const Error ErrImportNotSaved = NewSentinel(
    "the timeline was queued, but Ostrel could not save its list of work, so the import would be "
    "lost when Ostrel closes");

namespace {

constexpr auto kImportWait = std::chrono::seconds(30);
constexpr int64_t kMostImportWaits = 240;  // about two hours of 30 s waits

// A media file of the timeline, with its fingerprint.
struct Media {
  // sourceID ties the parts together: the service is asked about it, the queue item carries it as
  // its ID, and the import's clips refer to it.
  std::string path, name, cardLabel, sourceID;
};

// Runs before anything is queued, so a cancel or one unreadable file gives up the whole timeline
// without leaving a trace in the queue.
Result<std::vector<Media>> fingerprint(const Context& ctx, const Timeline& timeline) {
  std::vector<Media> out;
  for (const std::string& path : MediaPaths(timeline)) {
    if (auto err = ctx.Err()) return Fail(*err);
    Media m{path, fs::path(path).filename().string(), CardLabel(fs::path(path).parent_path()), {}};
    auto id = SourceID(path, m.cardLabel, m.name);
    // The file's name goes in front, as the user may have hundreds of media files and must learn
    // which one failed.
    if (!id) return Fail(Error(Sprintf("%s: %s", m.name.c_str(), id.error().Message().c_str()), id.error()));
    m.sourceID = *id;
    out.push_back(std::move(m));
  }
  return out;
}

// An error that is not an answer from the service, such as a lost connection, matches no status.
bool isStatus(const Error& err, int64_t status) {
  const APIError* api = As<APIError>(err);
  return api != nullptr && api->Status == status;
}

// The queue's entry for each clip of the import: the newest item of its production with its
// source id (a clip imported again after it failed has a new entry beside the failed one).
std::vector<const Item*> clipEntries(const TimelineImport& imp, const std::vector<Item>& items) {
  // A set, because several clips of an edit may be cut from the same source.
  std::set<std::string> ids;
  for (const ImportClip& c : imp.Clips) ids.insert(c.SourceID);
  std::map<std::string, const Item*> newest;
  // Later items overwrite earlier ones, and new items are appended, so the last match is the
  // newest. The pointers lead into the caller's items, which must outlive the result.
  for (const Item& item : items)
    if (item.ProductionID == imp.ProductionID && ids.contains(item.ID)) newest[item.ID] = &item;
  std::vector<const Item*> out;
  for (const auto& [id, item] : newest) out.push_back(item);
  return out;
}

}  // namespace

// Unfinished clips come first: proxies kept here are mentioned only once nothing else is under
// way, and the import's own detail only when neither applies. A source without a queue entry
// counts for neither.
std::string ImportWaitReason(const TimelineImport& imp, const std::vector<Item>& items) {
  int64_t working = 0, local = 0;
  for (const Item* item : clipEntries(imp, items)) {
    working += !Finished(item->Stage);
    local += item->Stage == StageKind::kLocal;
  }
  if (working > 0) return Sprintf("Waiting for %lld of its clips to reach Vornak", (long long)working);
  if (local > 0) {
    return Sprintf("%lld of its clips are proxies kept on this computer; upload them to send the edit",
                   (long long)local);
  }
  return imp.Detail;
}

// Checks, fingerprints and the service lookup all come before the first change to the queue, so a
// refusal there leaves it untouched. The result is the number of media files newly queued and the
// number already held or queued.
Result<std::pair<int64_t, int64_t>> Processor::QueueTimeline(const Context& ctx, const Timeline& edit,
                                                             int64_t production_id,
                                                             const std::string& production_title) {
  if (q_ == nullptr) return Fail("the clip pipeline is not ready");
  if (!client_.Tokens()) return Fail(ErrSignedOut);
  // What the service would refuse only after every upload is mended or refused now.
  Timeline timeline = edit;
  // Works on the copy, so the caller's edit stays as it was. The checks below must see the mended
  // copy, and its warnings end up in the import.
  for (std::string& w : FitForService(timeline)) timeline.Warnings.push_back(std::move(w));
  if (timeline.Clips.empty()) return Fail("every clip of this edit lies before the start of the sequence");
  if (auto fits = CheckImportSize(timeline); !fits) return Fail(fits.error());
  auto media = fingerprint(ctx, timeline);
  if (!media) return Fail(media.error());

  std::vector<std::string> ids;
  for (const Media& m : *media) ids.push_back(m.sourceID);
  auto held = SourceLookup(ctx, client_, production_id, ids);
  // A 404 is taken as "none of these are held", so every file is queued; any other error ends the
  // attempt.
  if (!held && !isStatus(held.error(), 404)) return Fail(held.error());
  const std::map<std::string, SourceVersion> found = held ? *held : std::map<std::string, SourceVersion>{};

  int64_t queued = 0, already = 0;
  std::optional<Error> failure;
  for (const Media& m : *media) {
    // Nothing to upload, so no item is made. heldBack looks only at sources that have an entry and
    // will not wait for this one.
    if (found.contains(m.sourceID)) {
      ++already;
      continue;
    }
    auto st = StatFile(m.path);
    if (!st) {
      // Leaves the loop instead of returning, because items added in earlier rounds still need the
      // save and the notice below.
      failure = Error(Sprintf("%s: %s", m.name.c_str(), st.error().Message().c_str()), st.error());
      break;
    }
    q_->Update([&](QueueData& d) {
      // A failed item does not count, so importing again gives the clip a fresh entry. The same
      // file queued for another production does not count either.
      bool there = std::any_of(d.Items.begin(), d.Items.end(), [&](const std::shared_ptr<Item>& i) {
        return i->ID == m.sourceID && i->ProductionID == production_id && i->Stage != StageKind::kFailed;
      });
      if (there) {
        ++already;
        return;
      }
      auto item = std::make_shared<Item>();
      item->ID = m.sourceID;
      item->ProductionID = production_id;
      item->Production = production_title;
      item->Path = m.path;
      item->RelPath = m.name;
      item->CardLabel = m.cardLabel;
      item->Size = st->Size;
      item->Stage = StageKind::kQueued;
      item->Status = {StatusKind::kWaiting};
      item->AddedAt = Time::Now();
      d.Items.push_back(std::move(item));
      d.ItemsNeverHeld = false;
      ++queued;
    });
  }
  if (failure) {
    // The clips queued so far stay queued (and are kept in the file); no import is made.
    (void)q_->Save();
    changed();
    return Fail(*failure);
  }

  // Clips name their media by path, the import by source id. A path missing from this map would
  // silently get an empty id.
  std::map<std::string, std::string> idOf;
  for (const Media& m : *media) idOf[m.path] = m.sourceID;
  TimelineImport imp;
  imp.ID = NewRecordID();
  imp.ProductionID = production_id;
  imp.Production = production_title;
  // Names travel as JSON text: one with bytes that are not UTF-8 would make the queue unsavable.
  imp.Name = ValidUTF8Text(timeline.Name);
  imp.App = timeline.App;
  imp.Status = ImportStatusKind::kWaiting;
  imp.Detail = "Waiting for the clips to reach Vornak";
  for (const std::string& w : timeline.Warnings) imp.Warnings.push_back(ValidUTF8Text(w));
  imp.AddedAt = Time::Now();
  for (const TimelineClip& c : timeline.Clips) {
    imp.Clips.push_back({c.Track, idOf[c.Path], RoundMillis(c.In), RoundMillis(c.Out),
                         RoundMillis(c.SeqStart), ValidUTF8Text(c.Name)});
  }
  // Added after its items: a pass that came between would otherwise find an import without
  // entries, take it as ready and send it before its clips.
  q_->Update([&](QueueData& d) { d.Imports.push_back(std::move(imp)); });
  Status saved = q_->Save();
  changed();
  // The items and the import stay in memory even when the save fails.
  if (!saved) return Fail(WrapAs(saved.error(), ErrImportNotSaved));
  return std::pair{queued, already};
}

// One local-only clip is enough to leave an import out, since it waits for the user and not for
// the worker. An import without entries counts as waiting, and so does one still pausing until
// NextTry.
bool Processor::importsWaiting() const {
  if (q_ == nullptr) return false;
  const auto imports = q_->Snapshot2Imports();
  const auto items = q_->Snapshot();
  return std::any_of(imports.begin(), imports.end(), [&](const TimelineImport& imp) {
    if (imp.Status != ImportStatusKind::kWaiting) return false;
    const auto entries = clipEntries(imp, items);
    return std::none_of(entries.begin(), entries.end(),
                        [](const Item* i) { return i->Stage == StageKind::kLocal; });
  });
}

// Finds the import by id because callers hold copies from a snapshot, and those copies do not
// change. If it has been removed meanwhile, nothing is altered.
void Processor::setImport(const std::string& id, const std::function<void(TimelineImport&)>& change) {
  q_->Update([&](QueueData& d) {
    for (TimelineImport& imp : d.Imports)
      if (imp.ID == id) change(imp);
  });
  (void)q_->Save();
  changed();
}

// Returns true while any entry has yet to reach the service. A failed clip also fails the import,
// as waiting would never end; only the first one found is named.
bool Processor::heldBack(const TimelineImport& imp) {
  const auto items = q_->Snapshot();
  bool held = false;
  for (const Item* entry : clipEntries(imp, items)) {
    const Item& item = *entry;
    if (InVornak(item.Stage)) continue;
    held = true;
    if (item.Stage == StageKind::kFailed) {
      const std::string detail = "A clip failed to upload (" + fs::path(item.Path).filename().string() +
                                 "). Retry it, then import the timeline again.";
      setImport(imp.ID, [&](TimelineImport& i) {
        i.Status = ImportStatusKind::kFailed;
        i.Detail = detail;
      });
      break;
    }
  }
  return held;
}

// Sends one import and records the outcome. stop becomes true only when going on with further
// imports is pointless: signed out or cancelled.
void Processor::sendImport(const Context& ctx, const TimelineImport& imp, bool& stop) {
  // Each outcome below must replace this status: runImports picks up only kWaiting, so an import
  // left at kImporting would not be tried again by it.
  setImport(imp.ID, [](TimelineImport& i) {
    i.Status = ImportStatusKind::kImporting;
    i.Detail = "Rebuilding the timeline in the Cut Room";
  });
  json clips = json::array();
  for (const ImportClip& c : imp.Clips) clips.push_back(c.ToJSON());
  auto rebuilt = ImportTimeline(ctx, client_, imp.ProductionID, imp.Name, imp.App, std::move(clips));
  if (rebuilt) {
    setImport(imp.ID, [&](TimelineImport& i) {
      i.Status = ImportStatusKind::kDone;
      i.ProjectURL = rebuilt->URL;
      i.Detail = Sprintf("In the Cut Room: %lld clips, %lld cutaways", (long long)rebuilt->Clips,
                         (long long)rebuilt->Cutaways);
      for (const std::string& w : rebuilt->Warnings) i.Warnings.push_back(ValidUTF8Text(w));
    });
    return;
  }
  const Error& err = rebuilt.error();
  // A 409 means the clips have arrived but are still being processed, so it is a wait and not a
  // failure.
  if (isStatus(err, 409)) {
    setImport(imp.ID, [](TimelineImport& i) {
      i.Attempts += 1;
      i.NextTry = Time(Time::Now().point() + kImportWait);
      // The count includes this answer: the 240th still waits another 30 s, 7200 s in all, and the
      // 241st gives up.
      if (i.Attempts > kMostImportWaits) {
        i.Status = ImportStatusKind::kFailed;
        i.Detail = "Vornak took too long to process the clips. Import the timeline again later.";
      } else {
        i.Status = ImportStatusKind::kWaiting;
        i.Detail = "Waiting for Vornak to finish processing the clips";
      }
    });
  } else if (Is(err, ErrSignedOut) || ctx.Done()) {
    // Attempts and NextTry are left alone, so an interruption uses up none of the waits and the
    // import is due at once.
    setImport(imp.ID, [](TimelineImport& i) {
      i.Status = ImportStatusKind::kWaiting;
      i.Detail = "Waiting to continue";
    });
    stop = true;
  } else {
    setImport(imp.ID, [&](TimelineImport& i) {
      i.Status = ImportStatusKind::kFailed;
      i.Detail = err.Message();
    });
  }
}

// One pass over a snapshot; an import added meanwhile is left for the next pass. Only being signed
// out is reported as a failure, a cancel is not.
Status Processor::runImports(const Context& ctx) {
  if (q_ == nullptr) return {};
  for (const TimelineImport& imp : q_->Snapshot2Imports()) {
    if (imp.Status != ImportStatusKind::kWaiting || Time::Now() < imp.NextTry) continue;
    if (ctx.Done()) return {};
    // Comes before the sign-in check, so an import that could not be sent yet anyway does not
    // raise a sign-in error.
    if (heldBack(imp)) continue;
    // Signed out, nothing can be sent: the import stays as it is until the next start.
    if (!client_.Tokens()) return Fail(ErrSignedOut);
    bool stop = false;
    sendImport(ctx, imp, stop);
    // A cancel takes precedence, so stopping the worker is not mistaken for a lost sign-in.
    if (stop) return ctx.Done() ? Status{} : Fail(ErrSignedOut);
  }
  return {};
}

}  // namespace vornak
