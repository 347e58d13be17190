// The proxy program's clip pipeline: one worker task takes the queue's clips one at a time, in
// queue order, and moves each through its stages (read the camera file, make the proxy, measure
// shots and sound, reserve the upload, upload resumably, record the camera details). Every
// finished stage is saved in the queue file at once, so a restart, a pause or a pulled card costs
// at most the stage that was running. An error is retried after 10 s and 20 s; the third sets the
// clip aside as failed and the next one is taken. With no clip left the worker sends waiting
// timeline imports (imports.cpp), looking again every 10 s while one waits for its clips, then
// stops.
//
// Ownership: the program's entry makes one Processor with the service Client (shared with the
// controller, which outlives it) and hands it to the controller, which attaches its queue
// (Attach) before any Start. The destructor pauses the worker and waits for it.
//
// Thread-safety: Start, Pause, Running and Wait may be called from any thread. The worker is a
// task of the processor's own TaskRunner, at most one at a time. mu_ guards the running flag
// and the worker's cancel function. The worker changes items only inside
// Queue::Update and calls the change callback with no lock held; the queue settings it reads
// (Preset, LocalOnly, KeepProxy, ProxyDir) are read when each stage starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/api/client.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/task_runner.h"
#include "core/media/tools.h"
#include "core/queue/item.h"
#include "core/queue/pipeline_port.h"
#include "core/queue/queue.h"
#include "core/queue/timeline_import.h"
#include "core/timeline/timeline.h"
#include "core/tus/tus.h"

namespace vornak {

// "the camera file is not available — is the card still connected? (<path>)" is made from this.
inline constexpr const char* kCameraMissing =
    "the camera file is not available — is the card still connected? (%s)";

// QueueTimeline's failure when the import is queued (in memory, and the pipeline may send it)
// but the queue file could not be saved: it would be lost when the program ends.
extern const Error ErrImportNotSaved;

struct ProcessorOptions {
  // After the n-th error of a clip the worker waits n × this before trying again.
  std::chrono::milliseconds retry_unit = std::chrono::seconds(10);
  // How often the worker looks again while a timeline import waits for its clips.
  std::chrono::milliseconds imports_poll = std::chrono::seconds(10);
  TusOptions tus;
};

// The timeline imports the worker sends when no clip is left (run: an error that is
// ErrSignedOut ends the worker, as it does for a clip), and whether one still waits for
// something that will come without the user (waiting). Either may be empty.
struct ImportHooks {
  std::function<Status(const Context&)> run;
  std::function<bool()> waiting;
};

// Why a waiting import has not been sent, as a sentence for the user: its clips still on their
// way, clips kept on this computer as proxies only, or its own detail (the service asked to wait,
// or it is due). `items` is a snapshot of the queue.
std::string ImportWaitReason(const TimelineImport& imp, const std::vector<Item>& items);

class Processor final : public PipelinePort {
 public:
  Processor(Client& client, Tools tools, std::filesystem::path dir, ProcessorOptions options = {});
  ~Processor() override;
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;

  void Attach(Queue& queue, std::function<void()> on_change) override;
  // Before any Start; without it the worker sends the queue's imports (runImports).
  void SetImports(ImportHooks hooks);

  // Timeline imports (imports.cpp). QueueTimeline queues the media of the timeline the service
  // does not hold yet as clips, and the edit as an import that waits for them; it answers the
  // clips queued and those already there. Any thread.
  Result<std::pair<int64_t, int64_t>> QueueTimeline(const Context& ctx, const Timeline& timeline,
                                                    int64_t production_id,
                                                    const std::string& production_title) override;
  // One pass over the waiting imports: those whose clips have all reached the service are sent.
  // Fails with ErrSignedOut when the service has signed the user out (nothing more can be sent).
  // On the worker's task.
  Status runImports(const Context& ctx);
  // Whether an import waits for something that comes without the user: its clips' work, or the
  // service's processing. One held back only by clips kept as local proxies does not count: no
  // pass would ever send it, so the worker stops (uploading them starts it again).
  bool importsWaiting() const;
  // Changes every import with this id under the queue's lock, saves, reports the change.
  void setImport(const std::string& id, const std::function<void(TimelineImport&)>& change);

  // Starts the worker unless it runs; does nothing while the client holds no sign-in tokens.
  void Start() override;
  // Cancels the worker, which stops at its next check (between stages, inside ffmpeg, between
  // upload requests, during a wait). Running stays true until it has ended.
  void Pause() override;
  bool Running() const override;
  void Stop() override;
  // Blocks until no worker runs and the last change has been reported.
  void Wait();

  // Where the clip's proxy goes: in the queue's proxy folder under the production and the card
  // ("<name>.mp4", "<name>_2.mp4" … when another clip has the name), else the data folder's
  // "proxies/<id>.mp4".
  std::string proxyPath(const Item& item) const;
  // Whether a proxy at `path` stays after upload regardless of KeepProxy: it lies inside the
  // queue's proxy folder.
  bool keepsProxy(const std::string& path) const;

 private:
  using Handle = std::shared_ptr<Item>;

  void loop(Context ctx);
  // Clears the running flag and returns true; with nothing_left, only when no clip has arrived
  // meanwhile (else returns false and the loop goes on).
  bool finish(bool nothing_left);
  Status process(const Context& ctx, const Handle& item);
  Handle next() const;
  Item read(const Handle& item) const;
  // Changes the item under the queue lock, saves the queue, reports the change.
  void set(const Handle& item, const std::function<void(Item&)>& change);
  // Sets Status and Progress (not saved), reports the change.
  void progress(const Handle& item, ClipStatus status, double fraction);
  void changed() const;

  Status makeProxy(const Context& ctx, const Handle& handle, const Item& item);
  Status analyse(const Context& ctx, const Handle& handle, const Item& item);
  Status reserve(const Context& ctx, const Handle& handle, const Item& item);
  Status upload(const Context& ctx, const Handle& handle, const Item& item);
  Status recordDetails(const Context& ctx, const Handle& handle, const Item& item);
  // Whether the import waits for a clip; a clip that failed fails the import.
  bool heldBack(const TimelineImport& imp);
  void sendImport(const Context& ctx, const TimelineImport& imp, bool& stop);

  Client& client_;
  const Tools tools_;
  const std::filesystem::path dir_;
  const ProcessorOptions opts_;
  Queue* q_ = nullptr;               // set by Attach before any Start
  std::function<void()> on_change_;  // set by Attach before any Start
  ImportHooks imports_;              // set before any Start

  mutable std::mutex mu_;
  bool running_ = false;          // guarded by mu_
  std::function<void()> cancel_;  // guarded by mu_
  TaskRunner tasks_;              // the worker; waited for by Wait and Stop, drained by the destructor
};

}  // namespace vornak
