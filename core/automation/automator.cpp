#include "core/automation/automator.h"

#include <cmath>
#include <filesystem>

#include "core/api/cut_room.h"
#include "core/api/errors.h"
#include "core/base/text.h"

namespace vornak {
namespace {

// The job's progress as a whole percentage: the integer part, kept within 0…100.
int64_t wholePercent(double progress) {
  if (!std::isfinite(progress) || progress < 0) return 0;
  return progress > 100 ? 100 : static_cast<int64_t>(std::trunc(progress));
}

// An output address is kept only when it lies on the service's own site.
std::string siteOutput(const json& outputs, const char* key, const std::string& site) {
  const json* v = Member(outputs, key);
  if (v == nullptr || !v->is_string()) return {};
  std::string url = v->get<std::string>();
  return url.starts_with(site + "/") ? url : std::string();
}

constexpr const char* kInterrupted =
    "The start of this rough cut was interrupted. Checking with Vornak whether it began — open the Cut Room "
    "to see it there.";
constexpr const char* kInterruptedGone =
    "The start of this rough cut was interrupted and Vornak shows no job for it. Open the Cut Room to see "
    "whether it began, and send the report from there if the generation was used.";
constexpr const char* kOtherJob =
    "Vornak no longer reports this rough cut's job. Open the Cut Room to see how it ended.";
constexpr const char* kJobGone =
    "Vornak no longer reports this rough cut's job — another rough cut may have been started in the Cut "
    "Room. Open the Cut Room to see how it ended, and send the report from there if it did not finish.";
constexpr const char* kUnused = " Your paid generation has not been used — change the brief and try again.";
constexpr const char* kLapsed =
    "This order waited 14 days without a payment and has lapsed. Choose Edit and retry to order it again.";

// The clip as the user knows it: its file name.
std::string clipName(const Item& i) {
  std::string name = std::filesystem::path(i.Path).filename().string();
  return name.empty() ? i.ID : name;
}

}  // namespace

Automator::Automator(Queue& q, Client& client) : q_(q), client_(client) {}

void Automator::OnChange(ChangeFunc fn) {
  std::lock_guard lock(mu_);
  on_change_ = std::move(fn);
}

void Automator::OnConfirm(ConfirmFunc fn) {
  std::lock_guard lock(mu_);
  on_confirm_ = std::move(fn);
}

void Automator::OnDone(DoneFunc fn) {
  std::lock_guard lock(mu_);
  on_done_ = std::move(fn);
}

void Automator::changed() {
  ChangeFunc fn;
  {
    std::lock_guard lock(mu_);
    fn = on_change_;
  }
  if (fn) fn();
}

Automator::Applied Automator::applyIf(const std::string& id,
                                      const std::function<bool(const Automation&)>& when,
                                      const std::function<void(Automation&)>& change) {
  Applied out;
  q_.Update([&](QueueData& d) {
    for (Automation& a : d.Autos) {
      if (a.ID != id || !when(a)) continue;
      const Automation before = a;
      change(a);
      out.matched = true;
      out.changed = out.changed || a != before;
    }
  });
  return out;
}

void Automator::saved() {
  (void)q_.Save();  // a failed save is tried again with the next change
  changed();
}

void Automator::set(const std::string& id, const std::function<void(Automation&)>& change) {
  applyIf(
      id, [](const Automation&) { return true; }, change);
  saved();
}

bool Automator::advance(const std::string& id, const AutoStatus& expected,
                        const std::function<void(Automation&)>& change) {
  const Applied applied = applyIf(
      id, [&](const Automation& a) { return a.Status == expected; }, change);
  if (applied.changed) saved();
  return applied.matched;
}

bool Automator::AnyLive() const {
  auto autos = q_.Automations();
  return std::any_of(autos.begin(), autos.end(), [](const Automation& a) { return a.Live(); });
}

bool Automator::Tick(const Context& ctx) {
  std::string account;
  {
    std::lock_guard lock(mu_);
    auto tokens = client_.Tokens();
    if (busy_ || !tokens) return false;
    busy_ = true;
    account = ToLower(tokens->UserEmail);
  }
  struct Unmark {
    Automator& self;
    ~Unmark() {
      std::lock_guard lock(self.mu_);
      self.busy_ = false;
    }
  } unmark{*this};

  for (const Automation& a : q_.Automations()) {
    if (!a.Live()) continue;
    // Another account's order waits for that account: its payment and job are not this one's.
    if (!a.Account.empty() && !account.empty() && ToLower(a.Account) != account) continue;
    if (ctx.Done() || step(ctx, a) == Next::kEndPass) break;
  }
  return true;
}

Automator::Next Automator::step(const Context& ctx, const Automation& a) {
  if (a.Status == AutoStatusKind::kAwaitingPayment && !a.CreatedAt.IsZero() &&
      Time::Now().point() - a.CreatedAt.point() >= kAutomationInView) {
    // Nothing was paid for it; it needs the user again (spent nothing, so it may be retried).
    advance(a.ID, a.Status, [](Automation& x) {
      x.Status = AutoStatusKind::kFailed;
      x.Retryable = true;
      x.Detail = kLapsed;
    });
    return Next::kContinue;
  }
  auto state = RoughCutState(ctx, client_, a.ProductionID);
  if (!state) {
    if (Is(state.error(), ErrSignedOut) || IsCancellation(state.error())) return Next::kEndPass;
    std::string detail = "Can't reach Vornak right now: " + state.error().Message();
    advance(a.ID, a.Status, [&](Automation& x) { x.Detail = detail; });
    return Next::kContinue;
  }
  const RCState& s = *state;
  if (a.Status == AutoStatusKind::kAwaitingPayment) {
    if (s.CanStart) {
      advance(a.ID, a.Status, [](Automation& x) {
        x.Status = AutoStatusKind::kWaitingUploads;
        x.Detail = "Paid — waiting for the footage to finish uploading";
        x.PaidAt = Time::Now();
      });
    }
    return Next::kContinue;
  }
  if (a.Status == AutoStatusKind::kWaitingUploads) return waitingUploads(ctx, a, s);
  if (a.Status == AutoStatusKind::kStarting && a.JobID == 0) {
    interruptedStart(a, s);
    return Next::kContinue;
  }
  if (a.Status == AutoStatusKind::kStarting || a.Status == AutoStatusKind::kRunning ||
      a.Status == AutoStatusKind::kBuilding || a.Status == AutoStatusKind::kConfirm)
    jobStep(a, s);
  return Next::kContinue;
}

Automator::Next Automator::waitingUploads(const Context& ctx, const Automation& a, const RCState& s) {
  ClipReadiness clips = uploadsFor(ctx, a.ProductionID);
  if (ctx.Done()) return Next::kEndPass;
  if (clips.Lost) {
    // The rough cut would miss a clip the user gave it; nothing is spent, so it may be retried.
    std::string d =
        clips.Lost->Gone
            ? Sprintf("Vornak no longer holds the clip “%s”. Add it again or remove it, then retry.",
                      clips.Lost->Name.c_str())
            : Sprintf("Vornak could not process the clip “%s”. Add it again or remove it, then retry.",
                      clips.Lost->Name.c_str());
    advance(a.ID, a.Status, [&](Automation& x) {
      x.Status = AutoStatusKind::kFailed;
      x.Retryable = true;
      x.Detail = d;
    });
    return Next::kContinue;
  }
  if (clips.InPipeline > 0) {
    std::string d =
        Sprintf("Waiting for %lld clip(s) to finish uploading", static_cast<long long>(clips.InPipeline));
    advance(a.ID, a.Status, [&](Automation& x) { x.Detail = d; });
    return Next::kContinue;
  }
  if (clips.Processing > 0) {
    std::string d = Sprintf("Vornak is processing %lld clip(s)", static_cast<long long>(clips.Processing));
    advance(a.ID, a.Status, [&](Automation& x) { x.Detail = d; });
    return Next::kContinue;
  }
  if (s.CanStart) return start(ctx, a, clips);
  if (s.Phase == kPhasePaymentPending) {
    // The generation is being paid for right now: it arrives with a later pass.
    advance(a.ID, a.Status, [](Automation& x) { x.Detail = "Waiting for Vornak to confirm the payment"; });
    return Next::kContinue;
  }
  advance(a.ID, a.Status, [](Automation& x) {
    x.Status = AutoStatusKind::kFailed;
    x.Retryable = true;  // nothing was spent: a retry buys or uses a generation anew
    x.Detail = "This production has no rough cut generation available.";
  });
  return Next::kContinue;
}

Automator::Next Automator::start(const Context& ctx, const Automation& a, const ClipReadiness& clips) {
  // Marked "starting" (and saved) before the call, and only while the order is still waiting:
  // an order cancelled since this pass read it is never started, and a "starting" one cannot be
  // cancelled.
  if (!advance(a.ID, AutoStatusKind::kWaitingUploads, [](Automation& x) {
        x.Status = AutoStatusKind::kStarting;
        x.Detail = "Starting the automatic rough cut";
      }))
    return Next::kContinue;

  RCStartRequest req;
  if (!a.Brief.AllFootage && !clips.VersionIDs.empty()) req.VersionIDs = clips.VersionIDs;
  req.Story = a.Brief.Story;
  req.MustUse = a.Brief.MustUse;
  req.TargetMinutes = a.Brief.TargetMinutes;
  req.Language = a.Brief.Language;
  if (a.Brief.Options)
    for (const auto& [k, v] : *a.Brief.Options) req.Options[k] = v;

  auto job = RoughCutStart(ctx, client_, a.ProductionID, req);
  if (job) {
    forgetStart(a.ID);
    // The job exists on the service whatever happened to the order meanwhile: follow it.
    set(a.ID, [&](Automation& x) {
      x.Status = AutoStatusKind::kRunning;
      x.JobID = job->ID;
      x.Retryable = false;
      x.Detail = job->StatusLabel;
    });
    return Next::kContinue;
  }
  const Error& err = job.error();
  if (Is(err, ErrSignedOut)) {
    advance(a.ID, AutoStatusKind::kStarting, [](Automation& x) {
      x.Status = AutoStatusKind::kWaitingUploads;
      x.Detail = "Sign in again to continue";
    });
    return Next::kEndPass;
  }
  if (IsCancellation(err)) return Next::kEndPass;  // still "starting": the next run looks again
  if (IsRefusal(err)) {
    forgetStart(a.ID);
    std::string d = err.Message() + kUnused;
    advance(a.ID, AutoStatusKind::kStarting, [&](Automation& x) {
      x.Status = AutoStatusKind::kFailed;
      x.Retryable = true;
      x.Detail = d;
    });
    return Next::kContinue;
  }
  // No clear answer: the job may have begun. The order stays "starting"; the next pass follows
  // the job if the service shows one, or starts again if the generation is still unused.
  {
    std::lock_guard lock(mu_);
    StartTrouble& t = troubles_[a.ID];
    ++t.tries;
    t.message = err.Message();
  }
  std::string d =
      Is(err, ErrUnreachable)
          ? "Vornak did not answer the start (" + err.Message() + "); checking again shortly"
          : "Vornak could not start the rough cut (" + err.Message() + "); checking again shortly";
  advance(a.ID, AutoStatusKind::kStarting, [&](Automation& x) { x.Detail = d; });
  return Next::kContinue;
}

void Automator::forgetStart(const std::string& id) {
  std::lock_guard lock(mu_);
  troubles_.erase(id);
  missing_.erase(id);
}

bool Automator::missedAgain(const std::string& id) {
  std::lock_guard lock(mu_);
  return !missing_.insert(id).second;
}

void Automator::interruptedStart(const Automation& a, const RCState& s) {
  if (s.Job && s.Job->ID > 0 && s.Job->Working()) {
    forgetStart(a.ID);
    Automation adopted = a;
    adopted.JobID = s.Job->ID;
    if (!advance(a.ID, AutoStatusKind::kStarting, [&](Automation& x) { x.JobID = adopted.JobID; })) return;
    jobStep(adopted, s);
    return;
  }
  if (s.CanStart) {
    // The generation is still there, so the start never took: try again, a few times.
    std::optional<StartTrouble> gaveUp;
    {
      std::lock_guard lock(mu_);
      missing_.erase(a.ID);
      if (auto it = troubles_.find(a.ID); it != troubles_.end() && it->second.tries >= kStartTries) {
        gaveUp = it->second;
        troubles_.erase(it);
      }
    }
    if (gaveUp) {
      std::string d = gaveUp->message + kUnused;
      advance(a.ID, AutoStatusKind::kStarting, [&](Automation& x) {
        x.Status = AutoStatusKind::kFailed;
        x.Retryable = true;
        x.Detail = d;
      });
      return;
    }
    advance(a.ID, AutoStatusKind::kStarting, [](Automation& x) {
      x.Status = AutoStatusKind::kWaitingUploads;
      x.Detail = "Trying again";
    });
    return;
  }
  // Neither a job at work nor the generation: asked once more, then it is the user's to look at.
  if (missedAgain(a.ID)) {
    forgetStart(a.ID);
    advance(a.ID, AutoStatusKind::kStarting, [](Automation& x) {
      x.Status = AutoStatusKind::kFailed;
      x.Retryable = false;
      x.Detail = kInterruptedGone;
    });
    return;
  }
  advance(a.ID, AutoStatusKind::kStarting, [](Automation& x) { x.Detail = kInterrupted; });
}

void Automator::jobStep(const Automation& a, const RCState& s) {
  if (!s.Job || s.Job->ID != a.JobID) {
    // The production's job is another one, or none (one started in the Cut Room, or cleared):
    // missing on two passes, this order is over — nothing here could move it on.
    if (missedAgain(a.ID)) {
      forgetStart(a.ID);
      advance(a.ID, a.Status, [](Automation& x) {
        x.Status = AutoStatusKind::kFailed;
        x.Retryable = false;
        x.Detail = kJobGone;
      });
    } else {
      advance(a.ID, a.Status, [](Automation& x) { x.Detail = kOtherJob; });
    }
    return;
  }
  {
    std::lock_guard lock(mu_);
    missing_.erase(a.ID);
  }
  const RCJob& job = *s.Job;
  if (job.Status == JobStatusKind::kComplete) {
    const std::string& site = client_.Site();
    std::string project = job.ResultProjectID ? Sprintf("%s/productions/cut_room.php?id=%lld&project=%lld",
                                                        site.c_str(), static_cast<long long>(a.ProductionID),
                                                        static_cast<long long>(*job.ResultProjectID))
                                              : std::string();
    std::string script = siteOutput(job.Outputs, "script_url", site);
    std::string transcript = siteOutput(job.Outputs, "transcript_url", site);
    if (!advance(a.ID, a.Status, [&](Automation& x) {
          x.Status = AutoStatusKind::kDone;
          x.Detail = "Rough cut, script and transcript ready";
          x.ProjectURL = project;
          x.ScriptURL = script;
          x.TranscriptURL = transcript;
        }))
      return;
    DoneFunc done;
    {
      std::lock_guard lock(mu_);
      done = on_done_;
    }
    if (!done) return;
    for (const Automation& fresh : q_.Automations())
      if (fresh.ID == a.ID) {
        done(fresh);
        break;
      }
    return;
  }
  if (job.Status == JobStatusKind::kAwaitingConfirmation) {
    if (!advance(a.ID, a.Status, [](Automation& x) {
          x.Status = AutoStatusKind::kConfirm;
          x.Detail = "Vornak needs you to confirm names and places";
        }))
      return;
    // Handed over once there is something to check and someone to hand it to: a discovery that
    // arrives after the job was first seen waiting still reaches the page.
    ConfirmFunc ask;
    {
      std::lock_guard lock(mu_);
      if (job.Discovery && on_confirm_ && asking_.insert(job.ID).second) ask = on_confirm_;
    }
    if (ask) {
      Automation copy = a;
      copy.Status = AutoStatusKind::kConfirm;
      copy.Detail = "Vornak needs you to confirm names and places";
      ask(copy, *job.Discovery);
    }
    return;
  }
  if (job.Status == JobStatusKind::kFailed) {
    std::string d =
        job.Error && !job.Error->empty()
            ? *job.Error + " Open the Cut Room to send the report to support."
            : "The rough cut could not be finished. Open the Cut Room to send the report to support.";
    advance(a.ID, a.Status, [&](Automation& x) {
      x.Status = AutoStatusKind::kFailed;
      x.Retryable = false;
      x.Detail = d;
    });
    return;
  }
  bool building = job.Status == JobStatusKind::kAssembling || job.Status == JobStatusKind::kWriting;
  std::string d =
      Sprintf("%s · %lld%%", job.StatusLabel.c_str(), static_cast<long long>(wholePercent(job.Progress)));
  advance(a.ID, a.Status, [&](Automation& x) {
    x.Status = building ? AutoStatusKind::kBuilding : AutoStatusKind::kRunning;
    x.Detail = d;
  });
}

ClipReadiness Automator::uploadsFor(const Context& ctx, int64_t production) {
  ClipReadiness out;
  std::vector<std::string> uploaded;
  std::map<std::string, std::string> names;  // uploaded clip id → its file name
  for (const Item& i : q_.Snapshot()) {
    if (i.ProductionID != production) continue;
    if (i.Stage == StageKind::kDone) {
      uploaded.push_back(i.ID);
      names.emplace(i.ID, clipName(i));
      if (i.Reservation && i.Reservation->VersionID > 0) out.VersionIDs.push_back(i.Reservation->VersionID);
    } else if (i.Stage != StageKind::kFailed && i.Stage != StageKind::kDuplicate) {
      ++out.InPipeline;
    }
  }
  if (out.InPipeline > 0 || uploaded.empty()) return out;
  auto found = SourceLookup(ctx, client_, production, uploaded);
  if (!found) {
    out.Processing = 1;  // asked again on the next pass
    return out;
  }
  for (const std::string& id : uploaded) {
    auto it = found->find(id);
    if (it == found->end()) {
      // Uploaded and confirmed, yet no longer on the service: it will never be ready.
      if (!out.Lost) out.Lost = LostClip{names[id], true};
    } else if (it->second.Status == MediaStatusKind::kFailed) {
      if (!out.Lost) out.Lost = LostClip{names[id], false};
    } else if (it->second.Status != MediaStatusKind::kReady) {
      ++out.Processing;
    }
  }
  return out;
}

void Automator::ConfirmDone(int64_t job_id) {
  std::lock_guard lock(mu_);
  asking_.erase(job_id);
}

void Automator::Answered(int64_t job_id) {
  std::lock_guard lock(mu_);
  asking_.insert(job_id);
}

bool Automator::Cancel(const std::string& id) {
  // A "starting" order waits for the answer to its start (or the next pass's look at the
  // service): the generation may have been used.
  bool any = applyIf(
                 id, [](const Automation& a) { return a.CanCancel(); },
                 [](Automation& a) {
                   a.Status = AutoStatusKind::kCancelled;
                   a.Detail = "Cancelled";
                 })
                 .matched;
  if (any) saved();
  return any;
}

bool Automator::Retry(const std::string& id, const Brief& brief) {
  bool any = applyIf(
                 id, [](const Automation& a) { return a.Status == AutoStatusKind::kFailed && a.Retryable; },
                 [&](Automation& a) {
                   a.Brief = brief;
                   a.Status = AutoStatusKind::kWaitingUploads;
                   a.Retryable = false;
                   a.Detail = "Trying again";
                 })
                 .matched;
  if (any) saved();
  return any;
}

}  // namespace vornak
