// The rough-cut driver: moves every rough-cut order of the work queue (Automation, core/queue)
// on, one pass (Tick) at a time — payment seen, clips uploaded and processed, the generation
// started with the brief, the job followed through the names-and-places check to the finished
// rough cut. The controller runs a pass every 8 seconds and after a few user actions.
//
// Ownership: one per program run, made by the controller with its queue and service client,
// which outlive it.
//
// Thread-safety: every member may be called from any thread. mu_ guards the callbacks, the
// busy flag, the asking set and the id of the order being started; it is never held across a
// service call or a callback (Cancel holds it across its queue change: mu_ before the queue's
// lock, never the other way round). Only one pass runs at a time: a pass that finds
// another running returns at once (dropped, not postponed). Automations change only through
// set/advance, under the queue's lock, and every change is saved at once. The callbacks run on
// the pass's thread (or the caller's, for Cancel and Retry), outside every lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/api/client.h"
#include "core/api/rough_cut.h"
#include "core/base/context.h"
#include "core/queue/automation.h"
#include "core/queue/queue.h"

namespace vornak {

// How far a production's clips are: clips still in the pipeline here, the asset versions of
// those uploaded, and uploaded clips the service is still processing.
struct ClipReadiness {
  int64_t InPipeline = 0;
  std::vector<int64_t> VersionIDs;
  int64_t Processing = 0;
  friend bool operator==(const ClipReadiness&, const ClipReadiness&) = default;
};

class Automator {
 public:
  using ChangeFunc = std::function<void()>;
  using ConfirmFunc = std::function<void(const Automation&, const Discovery&)>;
  using DoneFunc = std::function<void(const Automation&)>;

  Automator(Queue& q, Client& client);
  Automator(const Automator&) = delete;
  Automator& operator=(const Automator&) = delete;

  // After any change of an automation (the controller pushes its state).
  void OnChange(ChangeFunc fn);
  // When a job first waits for the names-and-places check during this run, with a copy of the
  // automation (status "confirm") and what the service found.
  void OnConfirm(ConfirmFunc fn);
  // When a rough cut is finished, with a fresh copy of its automation.
  void OnDone(DoneFunc fn);

  // Applies `change` to every automation with this id under the queue's lock, then saves the
  // queue and reports the change (even when nothing differs).
  void set(const std::string& id, const std::function<void(Automation&)>& change);

  // One pass over every live automation. False when it did not run: another pass was running,
  // or the client holds no sign-in.
  bool Tick(const Context& ctx);

  // The production's clips in the queue and, once all are uploaded, how many the service is
  // still processing (a failed lookup counts as one).
  ClipReadiness uploadsFor(const Context& ctx, int64_t production);

  // The check of this job has been answered (or put off): the next pass that finds the job still
  // waiting hands it to the page again.
  void ConfirmDone(int64_t job_id);

  // Cancels an order that has no service job yet: "cancelled", "Cancelled". An order whose job
  // has started, one already finished or cancelled, and one whose start call is in flight right
  // now are left as they are. Returns whether it was cancelled.
  bool Cancel(const std::string& id);

  // A failed order that did not use up its generation: takes the new brief and waits for the
  // clips again ("waiting_uploads", "Trying again"). Anything else is left as it is. Returns
  // whether it changed.
  bool Retry(const std::string& id, const Brief& brief);

  // Whether any automation still has work to do (the loop ticks only then).
  bool AnyLive() const;

  Client& client() { return client_; }
  Queue& queue() { return q_; }

 private:
  enum class Next { kContinue, kEndPass };
  // Applies `change` under the queue's lock to the automations with this id that `when` accepts;
  // returns whether any changed. Neither saves nor reports.
  bool applyIf(const std::string& id, const std::function<bool(const Automation&)>& when,
               const std::function<void(Automation&)>& change);
  // Saves the queue and reports the change.
  void saved();
  // Applies `change` only to automations with this id whose status is still `expected` (a
  // cancel or retry made meanwhile wins over what the pass read). Returns whether any changed.
  bool advance(const std::string& id, const std::string& expected,
               const std::function<void(Automation&)>& change);
  Next step(const Context& ctx, const Automation& a);
  Next waitingUploads(const Context& ctx, const Automation& a, const RCState& st);
  Next start(const Context& ctx, const Automation& a, const ClipReadiness& clips);
  void interruptedStart(const Automation& a, const RCState& st);
  void jobStep(const Automation& a, const RCState& st);
  void changed();

  Queue& q_;
  Client& client_;
  mutable std::mutex mu_;
  ChangeFunc on_change_;      // guarded by mu_
  ConfirmFunc on_confirm_;    // guarded by mu_
  DoneFunc on_done_;          // guarded by mu_
  bool busy_ = false;         // guarded by mu_: a pass is running
  std::set<int64_t> asking_;  // guarded by mu_: jobs whose check was handed to the page this run
  std::string starting_;      // guarded by mu_: the automation whose start call is in flight
};

}  // namespace vornak
