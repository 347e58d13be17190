// The rough-cut driver: moves every rough-cut order of the work queue (Automation, core/queue)
// on, one pass (Tick) at a time — payment seen, clips uploaded and processed, the generation
// started with the brief, the job followed through the names-and-places check to the finished
// rough cut. The controller runs a pass every 8 seconds and after a few user actions.
//
// Ownership: one per program run, made by the controller with its queue and service client,
// which outlive it.
//
// Thread-safety: every member may be called from any thread. mu_ guards the callbacks, the
// busy flag, the asking set and what passes remember about starts and missing jobs; it is never
// held across a service call, a queue change or a callback. Only one pass runs at a time: a pass
// that finds another running returns at once (dropped, not postponed). Automations change only through
// set/advance, under the queue's lock, and every change is saved at once. The callbacks run on
// the pass's thread (or the caller's, for Cancel and Retry), outside every lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

// An uploaded clip that will never be ready: the service marks it failed, or no longer holds it.
struct LostClip {
  std::string Name;   // its file name
  bool Gone = false;  // no longer held (else failed)
  friend bool operator==(const LostClip&, const LostClip&) = default;
};

// How far a production's clips are: clips still in the pipeline here, the asset versions of
// those uploaded, uploaded clips the service is still processing, and the first one lost.
struct ClipReadiness {
  int64_t InPipeline = 0;
  std::vector<int64_t> VersionIDs;
  int64_t Processing = 0;
  std::optional<LostClip> Lost;
  friend bool operator==(const ClipReadiness&, const ClipReadiness&) = default;
};

// Starts that the service answered with trouble that may pass (a server error, no answer) are
// tried this many times; then, once a pass shows the generation unused, the order fails and may
// be retried.
inline constexpr int kStartTries = 3;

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

  // One pass over every live automation of the signed-in account (and those that record no
  // account). False when it did not run: another pass was running, or the client holds no sign-in.
  bool Tick(const Context& ctx);

  // The production's clips in the queue and, once all are uploaded, how many the service is
  // still processing (a failed lookup counts as one) and whether it lost one.
  ClipReadiness uploadsFor(const Context& ctx, int64_t production);

  // The check of this job was put off, or the page that had it is gone (signed out): the next
  // pass that finds the job still waiting hands it over again.
  void ConfirmDone(int64_t job_id);
  // The check of this job was answered: no pass of this run hands it over again.
  void Answered(int64_t job_id);

  // Cancels an order that has no service job yet: "cancelled", "Cancelled". An order whose job
  // has started, one already finished or cancelled, and one "starting" (its start's outcome not
  // yet known) are left as they are. Returns whether it was cancelled.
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
  struct Applied {
    bool matched = false;  // an automation with this id was accepted
    bool changed = false;  // and `change` made it differ
  };
  // Applies `change` under the queue's lock to the automations with this id that `when` accepts.
  // Neither saves nor reports.
  Applied applyIf(const std::string& id, const std::function<bool(const Automation&)>& when,
                  const std::function<void(Automation&)>& change);
  // Saves the queue and reports the change.
  void saved();
  // Applies `change` only to automations with this id whose status is still `expected` (a
  // cancel or retry made meanwhile wins over what the pass read), and saves and reports it when
  // that changed anything: a pass that finds an order as it was writes nothing. Returns whether
  // the status was still `expected`.
  bool advance(const std::string& id, const AutoStatus& expected,
               const std::function<void(Automation&)>& change);
  Next step(const Context& ctx, const Automation& a);
  Next waitingUploads(const Context& ctx, const Automation& a, const RCState& st);
  Next start(const Context& ctx, const Automation& a, const ClipReadiness& clips);
  void interruptedStart(const Automation& a, const RCState& st);
  void jobStep(const Automation& a, const RCState& st);
  void changed();
  // Forgets the start troubles and missing job of an order that has moved on.
  void forgetStart(const std::string& id);
  // Notes that this pass found no job for the order; true when the previous pass found none too.
  bool missedAgain(const std::string& id);

  struct StartTrouble {
    int tries = 0;
    std::string message;  // the last one: the service's own words when it answered
  };

  Queue& q_;
  Client& client_;
  mutable std::mutex mu_;
  ChangeFunc on_change_;      // guarded by mu_
  ConfirmFunc on_confirm_;    // guarded by mu_
  DoneFunc on_done_;          // guarded by mu_
  bool busy_ = false;         // guarded by mu_: a pass is running
  std::set<int64_t> asking_;  // guarded by mu_: jobs whose check was handed to the page this run
  // guarded by mu_, by automation id: starts answered with trouble, and orders whose job the last
  // pass did not find. Kept for the run only: after a restart the counting begins again.
  std::map<std::string, StartTrouble> troubles_;
  std::set<std::string> missing_;
};

}  // namespace vornak
