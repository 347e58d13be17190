/*
 * Takes queued camera clips one at a time through probing, proxy making, analysis, reservation,
 * upload and the recording of details, and runs the timeline imports when no unfinished clip is
 * left. Start posts one worker task running loop, which picks a clip with next and hands it to
 * process; each step there finishes by storing the following stage through set, which also saves
 * the queue, so later runs take up at the last completed step. Attach must come before Start. The
 * running flag and the cancel function are shared under mu_, while clip records are read and
 * changed only inside the queue's Update.
 */
#include "core/queue/processor.h"

#include <algorithm>
#include <cmath>

#include "core/api/identity.h"
#include "core/api/prod_media.h"
#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/files/names.h"
#include "core/media/analyse.h"
#include "core/media/probe.h"
#include "core/media/proxy.h"
#include "platform/make_dirs.h"
#include "platform/os_error.h"

namespace vornak {

namespace fs = std::filesystem;

namespace {

// A clip whose record names a stage the worker does not know (a damaged queue file, or one
// written by a newer version) is set aside at once instead of being taken again and again.
const Error kUnknownStage = NewSentinel("unknown stage");

std::string fileName(const std::string& path) { return fs::path(path).filename().string(); }

// "A001/CLIPS/C0001.MP4": the card label and the path on the card, with "/" as separator.
std::string sourcePath(const Item& item) {
  std::string rel = item.RelPath;
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return item.CardLabel.empty() ? rel : item.CardLabel + "/" + rel;
}

// Describes the proxy that will be uploaded, so size and type are the proxy's, while the name and
// source path are those of the camera file. A clip without Info sends the defaults of MediaInfo.
json reservationBody(const Item& item) {
  const MediaInfo info = item.Info.value_or(MediaInfo{});
  json b;
  b["original_name"] = fileName(item.Path);
  b["mime_type"] = "video/mp4";
  b["size_bytes"] = item.ProxySize;
  // Rounded up to whole seconds: 12.1 becomes 13. sourceDetails later sends the unrounded
  // duration.
  b["duration_seconds"] = int64_t(std::ceil(info.Duration));
  b["title"] = item.Title();
  b["asset_type"] = IsAssetType(item.AssetType) ? item.AssetType : "daily";
  b["source_path"] = sourcePath(item);
  b["camera_roll"] = item.CardLabel;
  b["exif_camera_make"] = info.Make;
  b["exif_camera_model"] = info.Model;
  b["metadata"] = json{{"ostrel", Version()}, {"source_id", item.ID},  {"codec", info.Codec},
                       {"width", info.Width}, {"height", info.Height}, {"timecode", info.Timecode}};
  if (!info.CreatedAt.empty()) b["captured_at"] = info.CreatedAt;
  if (item.FolderID > 0) b["folder_id"] = item.FolderID;
  return b;
}

// Describes the camera original, with the marks found in its proxy. The reservation must still be
// on the item here, since its VersionID names the upload these details belong to; without one, 0
// is sent.
json sourceDetails(const Item& item) {
  const MediaInfo info = item.Info.value_or(MediaInfo{});
  json b;
  b["version_id"] = item.Reservation ? item.Reservation->VersionID : 0;
  b["source_id"] = item.ID;
  b["original_filename"] = fileName(item.Path);
  b["original_path"] = item.Path;
  b["card_label"] = item.CardLabel;
  b["original_size_bytes"] = item.Size;
  b["frame_rate_num"] = info.FrameRateNum;
  b["frame_rate_den"] = info.FrameRateDen;
  b["start_timecode"] = info.Timecode;
  b["duration_seconds"] = JsonNumber(info.Duration);
  b["width_px"] = info.Width;
  b["height_px"] = info.Height;
  b["audio_channels"] = info.AudioChannels;
  b["sound_events"] = EventsToJSON(item.Sound);
  b["shot_changes"] = EventsToJSON(item.Shots);
  b["app_version"] = "Ostrel " + Version();
  return b;
}

}  // namespace

// By default the import hooks are this object's own runImports and importsWaiting; SetImports
// replaces both. They capture this, so they are valid only as long as the Processor.
Processor::Processor(Client& client, Tools tools, fs::path dir, ProcessorOptions options)
    : client_(client), tools_(std::move(tools)), dir_(std::move(dir)), opts_(std::move(options)) {
  imports_ = {.run = [this](const Context& ctx) { return runImports(ctx); },
              .waiting = [this] { return importsWaiting(); }};
}

// The worker task holds a plain this pointer, so it has to end before the members go away.
Processor::~Processor() { Stop(); }

void Processor::Stop() {
  Pause();
  tasks_.Wait();
}

void Processor::Attach(Queue& queue, std::function<void()> on_change) {
  q_ = &queue;
  on_change_ = std::move(on_change);
}

// The worker reads the hooks without taking mu_, so set them before Start. Either hook may be
// empty; the loop then skips it.
void Processor::SetImports(ImportHooks hooks) { imports_ = std::move(hooks); }

// Called here with neither mu_ nor the queue's Update held, so the callback may itself ask Running
// or read the queue.
void Processor::changed() const {
  if (on_change_) on_change_();
}

void Processor::Start() {
  if (q_ == nullptr || !client_.Tokens()) return;
  Context ctx = Context::Background();
  {
    std::lock_guard lock(mu_);
    // Checked and set under one lock, so two Starts at the same moment cannot post two workers.
    if (running_) return;
    auto [c, cancel] = WithCancel(Context::Background());
    ctx = c;
    cancel_ = cancel;
    running_ = true;
  }
  // Told before the worker starts, so the first view shows the clips as they were queued.
  changed();
  // The second push comes after loop has cleared running_, so the view learns that the worker has
  // ended.
  tasks_.Post([this, ctx] {
    loop(ctx);
    changed();
  });
}

// Only asks the worker to stop and returns at once. The function is copied under the lock and
// called outside it, so nothing it sets off can block on mu_. With no worker running, cancel_ is
// empty and nothing happens.
void Processor::Pause() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
  }
  if (cancel) cancel();
}

bool Processor::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void Processor::Wait() { tasks_.Wait(); }

// Returns true when the worker must end. The last look for work and the clearing of running_ share
// the lock Start uses, so a Start either finds the worker running and its clip is seen here, or
// posts a new one. The queue is entered while mu_ is held, so a change passed to q_->Update must
// not wait for mu_.
bool Processor::finish(bool nothing_left) {
  std::lock_guard lock(mu_);
  // A clip added just before a Start that found the worker still running: take it instead of
  // ending, or it would wait for the next Start.
  // Likewise an import confirmed after the last pass looked: its clips may all be in already.
  if (nothing_left && (next() || (imports_.waiting && imports_.waiting()))) return false;
  running_ = false;
  cancel_ = nullptr;
  return true;
}

// Searches from the front each time, so a clip waiting for a retry is taken again before those
// behind it.
Processor::Handle Processor::next() const {
  Handle found;
  q_->Update([&](QueueData& d) {
    for (const auto& item : d.Items) {
      if (!Finished(item->Stage)) {
        found = item;
        return;
      }
    }
  });
  return found;
}

// A copy lets a long step such as an encode run without holding the queue. It does not follow
// later changes; write through set, not to the copy.
Item Processor::read(const Handle& item) const {
  Item copy;
  q_->Update([&](QueueData&) { copy = *item; });
  return copy;
}

void Processor::set(const Handle& item, const std::function<void(Item&)>& change) {
  q_->Update([&](QueueData&) { change(*item); });
  (void)q_->Save();  // the next save carries the change if this one fails
  changed();
}

// Unlike set, this does not save: it is called for each progress report, and only the stage
// matters for resuming.
void Processor::progress(const Handle& item, ClipStatus status, double fraction) {
  q_->Update([&](QueueData&) {
    item->Status = std::move(status);
    item->Progress = fraction;
  });
  changed();
}

// Ends on a pause, on a sign-out, or when finish finds nothing left. Clips come first: the imports
// are reached only in a round where next found none.
void Processor::loop(Context ctx) {
  for (;;) {
    if (ctx.Done()) {
      finish(false);
      return;
    }
    if (Handle item = next()) {
      Status s = process(ctx, item);
      // Looked at before the error, so a pause does not count as a failed attempt. The stage is
      // left alone, and the next Start goes on from it.
      if (ctx.Done()) {
        set(item, [](Item& i) {
          i.Status = {StatusKind::kPaused};
          i.Progress = 0;
        });
        continue;  // ends above
      }
      if (s) continue;
      // Neither the attempts nor the stage change, so the clip can go on once the user has signed
      // in.
      if (Is(s.error(), ErrSignedOut)) {
        set(item, [](Item& i) { i.Status = {StatusKind::kSignInNeeded}; });
        finish(false);
        return;
      }
      bool failed = false;
      int64_t attempts = 0;
      set(item, [&](Item& i) {
        // Counts over the whole clip: a step that succeeds does not reset it here. Failures one
        // and two are retried after one and two retry units, and the third sets the clip to
        // failed.
        i.Attempts += 1;
        i.Error = s.error().Message();
        attempts = i.Attempts;
        // No wait or retry helps a stage the worker does not know; its record stays as it is.
        if (i.Attempts < 3 && !Is(s.error(), kUnknownStage)) {
          i.Status = {StatusKind::kRetrying, i.Attempts};
        } else {
          // Must be kept before Stage is overwritten on the next line, or the place to resume
          // would be lost.
          i.ResumeStage = i.Stage;
          i.Stage = StageKind::kFailed;
          i.Status = {StatusKind::kFailed};
          failed = true;
        }
      });
      if (failed) continue;
      ctx.Sleep(opts_.retry_unit * attempts);  // a pause ends the wait; the loop then ends above
      continue;
    }
    if (imports_.run) {
      // Signed out, as for a clip: every later pass would fail the same way.
      if (auto s = imports_.run(ctx); !s && Is(s.error(), ErrSignedOut)) {
        finish(false);
        return;
      }
    }
    if (ctx.Done()) continue;
    // Imports still waiting keep the worker alive, and it looks again after each poll interval. If
    // a clip has come in meanwhile, the sleep is skipped, and finish returns false so that the
    // clip is taken at once.
    if (!next() && imports_.waiting && imports_.waiting()) {
      ctx.Sleep(opts_.imports_poll);
      continue;
    }
    if (finish(true)) return;
  }
}

// Runs one clip through its stages until it is done, kept locally or fails. The record is read
// anew each round because every step reports its result by changing the stage in the queue.
Status Processor::process(const Context& ctx, const Handle& handle) {
  {
    Item item = read(handle);
    std::error_code ec;
    // The camera file is needed only until the proxy exists; the later steps read the proxy, so
    // the card may be taken out by then.
    if (!fs::exists(item.Path, ec) && item.Stage != StageKind::kReserved &&
        item.Stage != StageKind::kUploaded && item.ProxyPath.empty()) {
      return Fail(Sprintf(kCameraMissing, item.Path.c_str()));
    }
  }
  for (;;) {
    if (auto err = ctx.Err()) return Fail(*err);
    Item item = read(handle);
    switch (item.Stage.kind()) {
      case StageKind::kQueued: {
        progress(handle, {StatusKind::kReading}, 0);
        auto info = Probe(ctx, tools_, item.Path);
        if (!info) return Fail(info.error());
        set(handle, [&](Item& i) {
          i.Info = *info;
          i.Stage = StageKind::kProbed;
        });
        break;
      }
      case StageKind::kProbed:
        if (auto s = makeProxy(ctx, handle, item); !s) return s;
        break;
      case StageKind::kProxied:
        // Read when the clip gets here, so a change of the setting also applies to clips queued
        // earlier.
        if (q_->GetSettings().LocalOnly) {
          set(handle, [](Item& i) {
            i.Stage = StageKind::kLocal;
            i.Status = {StatusKind::kProxyMade};
            i.Progress = 1;
            i.Error.clear();
          });
          return {};
        }
        if (auto s = analyse(ctx, handle, item); !s) return s;
        break;
      case StageKind::kAnalysed:
        if (auto s = reserve(ctx, handle, item); !s) return s;
        break;
      case StageKind::kReserved:
        if (auto s = upload(ctx, handle, item); !s) return s;
        break;
      case StageKind::kUploaded:
        return recordDetails(ctx, handle, item);
      case StageKind::kDone:
      case StageKind::kLocal:
      case StageKind::kFailed:
      case StageKind::kDuplicate:
      case StageKind::kOther:
        return Fail(
            Error(Sprintf("this clip's record names a stage Ostrel does not know (%s) — the queue file "
                          "may be damaged or come from a newer Ostrel; remove the clip and add it again",
                          Quote(item.Stage.Word()).c_str()),
                  kUnknownStage));
    }
  }
}

// Works on the proxy, and a failure does not hold the clip back: it goes on with a warning and
// empty marks.
Status Processor::analyse(const Context& ctx, const Handle& handle, const Item& item) {
  progress(handle, {StatusKind::kAnalysing}, 0);
  auto marks = Analyse(ctx, tools_, item.ProxyPath, item.Info);
  if (!marks) {
    // A pause is not a failed analysis. Returning here keeps the stage at kProxied, so the
    // analysis runs again later.
    if (ctx.Done() || IsCancellation(marks.error())) return Fail(ctx.Err().value_or(marks.error()));
    set(handle,
        [&](Item& i) { i.Warning = "Uploaded without shot and sound marks: " + marks.error().Message(); });
  }
  set(handle, [&](Item& i) {
    i.Sound = marks ? marks->Sound : std::vector<Event>{};
    i.Shots = marks ? marks->Shots : std::vector<Event>{};
    i.Stage = StageKind::kAnalysed;
  });
  return {};
}

// The stage moves on only after the encode has succeeded and the file's size could be read, so an
// interrupted encode is started again from the camera file.
Status Processor::makeProxy(const Context& ctx, const Handle& handle, const Item& item) {
  const ProxyPreset preset = PresetFor(q_->GetSettings().Preset);
  const std::string path = proxyPath(item);
  // Folders made here are readable by this user alone.
  if (auto made = MakeDirs(fs::path(path).parent_path(), 0700); !made) {
    return Fail(Error("could not make the proxy folder: " + made.error().Message(), made.error()));
  }
  auto encoded = MakeProxy(ctx, tools_, item.Path, item.Info.value_or(MediaInfo{}), path, preset.Height,
                           preset.Quality, [&](double f) {
                             // Rounded down, so 0.999 shows as 99 and 100 appears only at the very
                             // end.
                             progress(handle, {StatusKind::kMakingProxy, int64_t(std::floor(f * 100))}, f);
                           });
  if (!encoded) return encoded;
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return Fail(Sprintf("%s: %s", path.c_str(), ErrnoText(ec.value()).c_str()));
  set(handle, [&](Item& i) {
    i.ProxyPath = path;
    i.ProxySize = int64_t(size);
    i.Stage = StageKind::kProxied;
  });
  return {};
}

// The upload address comes with the reservation or, when that one is empty, from CreateViaWorker.
// Reservation, address and stage are stored in one change, so a later run finds all three
// together.
Status Processor::reserve(const Context& ctx, const Handle& handle, const Item& item) {
  progress(handle, {StatusKind::kReserving}, 0);
  auto r = Reserve(ctx, client_, item.ProductionID, reservationBody(item));
  if (!r) return Fail(r.error());
  std::string location = r->DirectTusLocation;
  if (location.empty()) {
    auto made = CreateViaWorker(ctx, *r, item.ProductionID, fileName(item.Path), item.ProxySize,
                                client_.Origin(), opts_.tus);
    if (!made) return Fail(made.error());
    location = *made;
  }
  set(handle, [&](Item& i) {
    i.Reservation = *r;
    i.Location = location;
    i.Stage = StageKind::kReserved;
  });
  return {};
}

// MarkUploaded comes before the change of stage: if it fails, the clip stays at kReserved and the
// next try goes through TusUpload again with the same address.
Status Processor::upload(const Context& ctx, const Handle& handle, const Item& item) {
  auto sent = TusUpload(
      ctx, item.Location, item.ProxyPath, client_.Origin(),
      [&](int64_t done, int64_t total) {
        // Avoids a division by zero for an empty total. For 300 of 1200 bytes the status gets 25
        // and the progress 0.25.
        int64_t whole = total < 2 ? 1 : total;
        progress(handle, {StatusKind::kUploading, done * 100 / whole}, double(done) / double(whole));
      },
      opts_.tus);
  if (!sent && Is(sent.error(), ErrUploadExpired)) {
    // The result is ignored because the old reservation is dropped either way. Going back to
    // kAnalysed and returning success makes process reserve anew without counting an attempt.
    if (item.Reservation) (void)CancelUpload(ctx, client_, item.ProductionID, *item.Reservation);
    set(handle, [](Item& i) {
      i.Reservation.reset();
      i.Location.clear();
      i.Stage = StageKind::kAnalysed;
    });
    return {};
  }
  if (!sent) return sent;
  if (item.Reservation) {
    if (auto s = MarkUploaded(ctx, client_, item.ProductionID, *item.Reservation); !s) return s;
  }
  set(handle, [](Item& i) { i.Stage = StageKind::kUploaded; });
  return {};
}

Status Processor::recordDetails(const Context& ctx, const Handle& handle, const Item& item) {
  progress(handle, {StatusKind::kRecordingDetails}, 1);
  if (auto s = SourceMeta(ctx, client_, item.ProductionID, sourceDetails(item)); !s) {
    const APIError* api = As<APIError>(s.error());
    // A 404 or 503 from the service does not stop the clip from being done. Other answers, and
    // errors that are not an APIError, go back to the loop.
    if (api == nullptr || (api->Status != 404 && api->Status != 503)) return s;
  }
  const Settings settings = q_->GetSettings();
  set(handle, [](Item& i) {
    i.Stage = StageKind::kDone;
    i.Status = {StatusKind::kInVornak};
    i.Progress = 1;
    i.Error.clear();
    i.FinishedAt = Time::Now();
    // The upload is over, so its token and addresses are removed before set saves the queue; the
    // rest of the reservation stays.
    if (i.Reservation) {
      i.Reservation->UploadToken.clear();
      i.Reservation->UploadEndpoint.clear();
      i.Reservation->DirectTusLocation.clear();
    }
    i.Location.clear();
  });
  // Deleted only after the clip is saved as done, so a stop in between leaves a spare file and not
  // an unfinished clip without its proxy.
  if (!settings.KeepProxy && !keepsProxy(item.ProxyPath)) {
    std::error_code ec;
    fs::remove(item.ProxyPath, ec);
  }
  return {};
}

// Without a chosen folder the name is the clip's ID. Otherwise it is production, card and file
// name, numbered when another clip in the queue has that path: a second C0001.mp4 becomes
// C0001_2.mp4. The clip's own earlier path is not counted, so making it again gives the same name.
std::string Processor::proxyPath(const Item& item) const {
  const Settings settings = q_->GetSettings();
  if (settings.ProxyDir.empty()) return (dir_ / "proxies" / (item.ID + ".mp4")).string();
  const fs::path folder =
      fs::path(settings.ProxyDir) / SafeFolderName(item.Production) / SafeFolderName(item.CardLabel);
  const std::string base = SafeFolderName(fs::path(item.Path).stem().string());
  std::vector<std::string> taken;
  for (const Item& other : q_->Snapshot()) {
    // Compared in lower case, since common Windows and macOS file systems treat names differing
    // only in case as one file.
    if (other.ID != item.ID && !other.ProxyPath.empty()) taken.push_back(LowerText(other.ProxyPath));
  }
  std::string candidate = (folder / (base + ".mp4")).string();
  for (int n = 2; std::find(taken.begin(), taken.end(), LowerText(candidate)) != taken.end(); ++n) {
    candidate = (folder / Sprintf("%s_%d.mp4", base.c_str(), n)).string();
  }
  return candidate;
}

// True when the path lies in the chosen proxy folder, judged by its text alone. With the folder
// /p, "/p/Film/a.mp4" gives "Film/a.mp4" and is kept, while "/q/a.mp4" gives "../q/a.mp4" and is
// not. An empty result means no relative path exists, as between two Windows drives.
bool Processor::keepsProxy(const std::string& path) const {
  const std::string dir = q_->GetSettings().ProxyDir;
  if (dir.empty() || path.empty()) return false;
  const fs::path rel = fs::path(path).lexically_normal().lexically_relative(fs::path(dir).lexically_normal());
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace vornak
