// Importing an editor's timeline: the three steps of the page's dialog (open, look in another
// folder, confirm). The sending happens later, on the clip pipeline.
#include <set>

#include "core/base/random.h"
#include "core/base/text.h"
#include "core/queue/processor.h"
#include "core/timeline/locate_media.h"
#include "ostrel/app/app.h"

namespace vornak {

namespace {
const char* const kChooseProduction = "choose the production this edit belongs to first";
const char* const kChooseTimeline = "choose the timeline again";

// The sentence for media found in several places that the timeline's folders do not tell apart.
std::string ambiguityWarning(const std::vector<std::string>& ambiguous) {
  // The example is taken from the front of the list, so callers must pass at least one path; both
  // check for that first.
  return Sprintf(
      "%zu media file(s) were found in more than one place and the timeline's folders do not tell which "
      "one it uses (for example %s); their clips were left out.",
      ambiguous.size(), MediaFileName(ambiguous.front()).c_str());
}

// An unknown id still gives words that fit into a sentence.
std::string AppName(const std::string& app) {
  if (app == "resolve") return "DaVinci Resolve";
  if (app == "fcp") return "Final Cut Pro";
  if (app == "premiere") return "Premiere Pro";
  return "your editor";
}
}  // namespace

// Returns shared ownership, so an import stays alive for a search in progress even after
// importConfirm has taken it out of the map.
std::shared_ptr<PendingImport> App::pendingImport(const std::string& token) {
  std::lock_guard lock(mu_);
  auto it = pendingImports_.find(token);
  return it == pendingImports_.end() ? nullptr : it->second;
}

DispatchResult App::importOpen() {
  // openTimeline makes the same two checks; making them here as well refuses the user before a
  // file picker opens.
  if (!SignedIn()) return Fail("sign in to Vornak before importing a timeline");
  if (!production(q_->GetSettings().Production)) return Fail(kChooseProduction);
  if (!opt_.host) return std::optional<json>();
  auto path = dialogs_.Run([&] {
    return opt_.host->PickFile("Choose a timeline exported from Resolve, Final Cut Pro or Premiere Pro",
                               "Timelines", "*.fcpxml;*.xml");
  });
  if (!path) return Fail(path.error());
  if (path->empty()) return std::optional<json>();
  auto summary = openTimeline(*path);
  if (!summary) return Fail(summary.error());
  return std::optional<json>(*summary);
}

Result<json> App::openTimeline(const std::string& path, const std::vector<std::string>& folders) {
  if (!SignedIn()) return Fail("sign in to Vornak before importing a timeline");
  if (!production(q_->GetSettings().Production)) return Fail(kChooseProduction);
  auto timeline = ParseTimeline(path);
  if (!timeline) {
    std::string reason = timeline.error().Message();
    // The sentence below adds its own full stop after the reason, so one at the end of the reason
    // would be doubled.
    if (reason.ends_with(".")) reason.pop_back();
    return Fail(
        Error(Sprintf("%s. In DaVinci Resolve use File → Export → Timeline… and choose FCPXML; in Premiere "
                      "Pro use File → Export → Final Cut Pro XML; in Final Cut Pro use File → Export XML",
                      reason.c_str()),
              timeline.error()));
  }
  // What the service would refuse is mended or refused before the user confirms anything.
  for (std::string& w : FitForService(*timeline)) timeline->Warnings.push_back(std::move(w));
  // Runs after FitForService, so the size is judged on the timeline as mended.
  if (auto fits = CheckImportSize(*timeline); !fits) return Fail(fits.error());
  auto pending = std::make_shared<PendingImport>();
  pending->Timeline = std::move(*timeline);
  pending->Folders = folders;
  const std::string token = NewPageToken();
  {
    std::lock_guard lock(mu_);
    // Stored before the search for media, under mu_ alone; the search then runs under the import's
    // own lock and leaves mu_ free.
    pendingImports_[token] = pending;
  }
  std::lock_guard work(pending->mu);
  return importSummary(token, *pending);
}

Result<json> App::importFind(const std::string& token) {
  auto pending = pendingImport(token);
  if (!pending) return Fail(kChooseTimeline);
  auto folder = dialogs_.Run([&] {
    // Without a window the answer is the same as a cancelled picker: no folder is added and the
    // summary is computed again.
    return opt_.host ? opt_.host->PickFolder("Folder or drive with the timeline's media", "") : std::string();
  });
  if (!folder) return Fail(folder.error());
  // Locked only after the dialog has closed, so an open picker does not block other work on this
  // import.
  std::lock_guard work(pending->mu);
  if (!folder->empty()) pending->Folders.push_back(*folder);
  return importSummary(token, *pending);
}

// Searches for the media and describes the outcome for the page. Callers hold pending.mu. No clips
// are dropped here: the user may still point to another folder, and importConfirm makes the final
// cut.
Result<json> App::importSummary(const std::string& token, PendingImport& pending) {
  auto search = LocateMedia(ctx_, pending.Timeline, pending.Folders);
  if (!search) return Fail(search.error());
  const std::vector<std::string>& missing = search->Missing;
  const Timeline& t = pending.Timeline;
  int64_t main = 0, cutaways = 0;
  // Track 1 is the main storyline; clips on other tracks count as cutaways.
  for (const TimelineClip& c : t.Clips) (c.Track == 1 ? main : cutaways) += 1;
  // A copy, so the ambiguity note goes into this answer only. Added to the timeline itself, it
  // would pile up with each importFind.
  std::vector<std::string> notes = t.Warnings;
  if (!search->Ambiguous.empty()) notes.push_back(ambiguityWarning(search->Ambiguous));
  json warnings = nullptr;
  // Without notes the field stays null instead of becoming an empty list.
  if (!notes.empty()) warnings = notes;
  auto chosen = production(q_->GetSettings().Production);
  json out;
  out["token"] = token;
  out["name"] = ValidUTF8Text(t.Name);
  out["app"] = AppName(t.App);
  out["main"] = main;
  out["cutaways"] = cutaways;
  out["media"] = int64_t(MediaPaths(t).size());
  out["missing"] = int64_t(missing.size());
  out["example"] = missing.empty() ? std::string() : MediaFileName(missing.front());
  out["warnings"] = std::move(warnings);
  out["production"] = chosen ? chosen->title : std::string();
  return out;
}

// Takes the import out of the map, drops the clips whose media is not settled, and queues the
// rest. The token is spent even when a later check refuses, and the timeline must then be opened
// again.
Result<json> App::importConfirm(const std::string& token) {
  std::shared_ptr<PendingImport> pending;
  {
    std::lock_guard lock(mu_);
    auto it = pendingImports_.find(token);
    if (it == pendingImports_.end()) return Fail(kChooseTimeline);
    pending = std::move(it->second);
    pendingImports_.erase(it);
  }
  std::lock_guard work(pending->mu);  // waits for a search still running on it
  const int64_t productionID = q_->GetSettings().Production;
  auto chosen = production(productionID);
  if (!chosen) return Fail(kChooseProduction);

  Timeline& t = pending->Timeline;
  // Searched once more, since files may have come or gone after the last summary. The places found
  // reach the pipeline through t, the one thing handed on to QueueTimeline.
  auto search = LocateMedia(ctx_, t, pending->Folders);
  if (!search) return Fail(search.error());
  std::set<std::string> gone(search->Missing.begin(), search->Missing.end());
  // Ambiguous media is treated like missing media when clips are removed, but each gets its own
  // warning below.
  gone.insert(search->Ambiguous.begin(), search->Ambiguous.end());
  std::erase_if(t.Clips, [&](const TimelineClip& c) { return gone.contains(c.Path); });
  if (!search->Missing.empty()) {
    // Unlike in importSummary, the warnings go into the timeline itself, so they are kept with the
    // queued import.
    t.Warnings.push_back(
        Sprintf("%zu media file(s) were not found on this computer; their clips were left out.",
                search->Missing.size()));
  }
  if (!search->Ambiguous.empty()) t.Warnings.push_back(ambiguityWarning(search->Ambiguous));
  // Refuses only when the removal above emptied the timeline; one usable clip is enough to go on.
  if (!gone.empty() && t.Clips.empty())
    return Fail("none of the timeline's media could be found on this computer");
  if (!opt_.pipeline) return Fail("timelines cannot be imported here");
  auto counts = opt_.pipeline->QueueTimeline(ctx_, t, productionID, chosen->title);
  // Queued but not saved: the work goes on while the program runs, and the answer says why it
  // would not survive a restart.
  if (!counts && !Is(counts.error(), ErrImportNotSaved)) return Fail(counts.error());
  // Reached both on success and when only the save failed, so the clips are worked on in either
  // case.
  if (!opt_.pipeline->Running()) opt_.pipeline->Start();
  push();
  if (!counts) return Fail(counts.error());
  return json{{"queued", counts->first}, {"already", counts->second}};
}

}  // namespace vornak
