// The page's rough-cut requests: opening, reviewing and ordering a brief (with the hand-off to
// the payment provider's checkout in the browser), the rough cut's button in the window, and the
// names-and-places check. The automations themselves move on in the Automator (core/automation);
// these requests only create, retry and cancel them and answer the check.
#include <algorithm>

#include "core/automation/check_event.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "ostrel/app/app.h"
#include "ostrel/app/rough_cut_brief.h"
#include "ostrel/app/rough_cut_check.h"
#include "ostrel/app/rough_cut_view.h"

namespace vornak {

namespace {

const Error kSignInFirst("sign in to Vornak first");
const Error kPaymentPending("a payment for this production is still being confirmed — try again in a minute");

std::optional<Automation> FindAutomation(const std::vector<Automation>& autos, const std::string& id) {
  for (const Automation& a : autos)
    if (a.ID == id) return a;
  return std::nullopt;
}

bool Retryable(const Automation& a) { return a.Status == AutoStatusKind::kFailed && a.Retryable; }

// Why an order cannot be retried, or nullopt when it can: only a failure that did not use its
// generation is retried; anything else would be a new payment made by mistake.
std::optional<Error> retryRefusal(const Automation& a) {
  if (Retryable(a)) return std::nullopt;
  if (a.Status == AutoStatusKind::kFailed)
    return Error(
        "that rough cut used its paid generation, so it can't be retried — send the report from the Cut Room "
        "and Vornak restores the generation");
  if (a.Status == AutoStatusKind::kDone) return Error("that rough cut is finished; order a new one instead");
  if (a.Status == AutoStatusKind::kCancelled)
    return Error("that rough cut was cancelled; order a new one instead");
  return Error(Sprintf("that rough cut is still on order (%s); it doesn't need retrying", a.Detail.c_str()));
}

// Why no order can be made for the production now, or nullopt: the same checks on every path
// that makes an order (the brief, the order, its retry), so that no stray order waits for a
// payment that cannot happen.
std::optional<Error> orderRefusal(const RCState& st, const std::string& title, bool retry) {
  if (!retry && st.Job && st.Job->Working())
    return Error(Sprintf(
        "a rough cut is already being made for “%s” (%s); wait for it to finish before starting another",
        title.c_str(), st.Job->StatusLabel.c_str()));
  if (st.CanStart) return std::nullopt;
  // A payment the service is still confirming is one already made: another checkout would be a
  // second payment for the same production.
  if (st.Phase == kPhasePaymentPending) return kPaymentPending;
  if (st.CanPurchase) return std::nullopt;
  if (!st.CheckoutReady) return Error("automatic rough cuts aren't on sale yet; your clips still upload");
  if (st.IsOwner) return Error("an automatic rough cut can't be bought for this production right now");
  return Error(
      "only the production's owner can pay for an automatic rough cut — ask them to buy a generation in the "
      "Cut "
      "Room, then try again");
}

}  // namespace

Result<RCState> App::rcState(int64_t production) {
  if (!auto_) return Fail(kSignInFirst);
  return RoughCutState(ctx_, auto_->client(), production);
}

Result<json> App::rcBegin(int64_t production_id, const std::string& auto_id) {
  int64_t pid = production_id != 0 ? production_id : q_->GetSettings().Production;
  auto prod = production(pid);
  std::string title = prod ? prod->title : "";
  std::optional<Automation> retry;
  if (!auto_id.empty()) {
    retry = FindAutomation(q_->Automations(), auto_id);
    if (!retry) return Fail("that rough cut is no longer listed");
    if (auto refused = retryRefusal(*retry)) return std::unexpected(*refused);
  } else if (!prod) {
    return Fail("choose a production first");
  } else if (auto active = q_->ActiveAutomation(pid)) {
    // A failure that may be retried would otherwise block the production out of sight: the brief
    // opens as its retry.
    if (!Retryable(*active)) return json{{"existing", AutoView(*active)}};
    retry = active;
  }
  if (retry) {
    pid = retry->ProductionID;
    title = retry->Production;
  }
  auto st = rcState(pid);
  if (!st) return std::unexpected(st.error());
  if (auto refused = orderRefusal(*st, title, retry.has_value())) return std::unexpected(*refused);
  Brief brief;
  if (retry) {
    brief = retry->Brief;
  } else {
    brief.Options.emplace();
  }
  return json{{"production_id", pid},
              {"production", title},
              {"auto_id", retry ? retry->ID : std::string()},
              {"fields", BriefFields(*st)},
              {"languages", ChoiceList(st->Languages)},
              {"brief", brief.ToJSON()},
              {"footage", FootageJSON(footageFor(q_->Snapshot(), pid))},
              {"paid", st->CanStart},
              {"price", PriceLabel(*st)},
              {"tax_note", st->TaxNote},
              {"terms", st->Terms.ToJSON()}};
}

Result<json> App::rcReview(const json& params) {
  auto req = DecodeRcRequest(params);
  if (!req) return std::unexpected(req.error());
  Footage footage = footageFor(q_->Snapshot(), req->production);
  if (auto ok = rcCheck(req->brief, footage); !ok) return std::unexpected(ok.error());
  auto st = rcState(req->production);
  if (!st) return std::unexpected(st.error());
  PayOffer offer = PayFor(*st);
  const auto& options = *req->brief.Options;
  auto option = [&](const char* key) {
    auto it = options.find(key);
    return it == options.end() ? std::string() : it->second;
  };
  return json{{"rows", ReviewRows(req->brief, *st, footage)},
              {"story", req->brief.Story},
              {"people", option("known_people")},
              {"must_use", req->brief.MustUse},
              {"pay", offer.pay},
              {"button", offer.button},
              {"needs_terms", offer.needs_terms},
              {"terms", st->Terms.ToJSON()},
              {"brief", req->brief.ToJSON()}};
}

Result<json> App::rcConfirm(const json& params) {
  auto req = DecodeRcRequest(params);
  if (!req) return std::unexpected(req.error());
  if (auto ok = rcCheck(req->brief, footageFor(q_->Snapshot(), req->production)); !ok)
    return std::unexpected(ok.error());
  auto st = rcState(req->production);
  if (!st) return std::unexpected(st.error());

  auto prod = production(req->production);
  std::string title = prod ? prod->title : "";
  Automation order;
  {
    // One order decision at a time: two confirmations sent at once (a double click, a retry and a
    // new order) must not both make an order and open two payments.
    std::lock_guard lock(orderMu_);
    std::optional<Automation> old;
    if (!req->auto_id.empty()) {
      old = FindAutomation(q_->Automations(), req->auto_id);
      if (!old) return Fail("that rough cut is no longer listed");
      if (auto refused = retryRefusal(*old)) return std::unexpected(*refused);
    } else if (auto active = q_->ActiveAutomation(req->production); active && Retryable(*active)) {
      old = active;  // the production's failure out of view: this order is its retry
    }
    if (old) title = old->Production;
    if (auto refused = orderRefusal(*st, title, old.has_value())) return std::unexpected(*refused);
    if (!st->CanStart && !req->accept) return Fail("tick that you accept the AI Rough Cut terms first");
    if (old) {
      if (st->CanStart) {
        if (auto_ && auto_->Retry(old->ID, req->brief)) {
          startTick();
          push();
          return json{{"started", true}, {"auto_id", old->ID}};
        }
        return Fail("that rough cut is no longer waiting for a retry");
      }
      if (auto_) (void)auto_->Cancel(old->ID);  // its generation is gone: a new order pays anew
    }
    if (auto active = q_->ActiveAutomation(req->production))
      return Fail(Sprintf("a rough cut for “%s” is already on order (%s); carry on with it from the window",
                          active->Production.c_str(), active->Detail.c_str()));
    order.ID = NewRecordID();
    order.ProductionID = req->production;
    order.Production = title;
    order.Brief = req->brief;
    order.CreatedAt = Time::Now();
    order.TermsVersion = st->Terms.Version;
    if (auto tokens = opt_.service ? opt_.service->CurrentTokens() : std::nullopt)
      order.Account = tokens->UserEmail;
    if (st->CanStart) {
      order.Status = AutoStatusKind::kWaitingUploads;
      order.Detail = "Waiting for the footage to finish uploading";
    } else {
      order.Status = AutoStatusKind::kAwaitingPayment;
      order.Detail = "Waiting for payment — finish paying in your browser";
    }
    if (auto added = q_->AddAutomation(order); !added) return std::unexpected(added.error());
  }
  const bool paying = order.Status == AutoStatusKind::kAwaitingPayment;
  if (paying) {
    if (auto paid = pay(order.ID); !paid) {
      push();
      return std::unexpected(paid.error());
    }
  }
  if (opt_.pipeline && !opt_.pipeline->Running() && SignedIn()) opt_.pipeline->Start();
  startTick();
  push();
  return json{{"started", true}, {"paying", paying}, {"auto_id", order.ID}};
}

Status App::pay(const std::string& auto_id) {
  if (!auto_) return Fail(kSignInFirst);
  // One payment hand-off at a time: a second "Pay…" sent while the first is on its way waits for
  // it, then opens the same session.
  std::lock_guard lock(payMu_);
  auto a = FindAutomation(q_->Automations(), auto_id);
  if (!a || a->Status != AutoStatusKind::kAwaitingPayment)
    return Fail("that rough cut is no longer waiting for payment");
  std::string url;
  auto open = a->OpenCheckout(Time::Now());
  if (open && !CheckoutAddressError(*open, CheckoutOriginFor(auto_->client().Site()))) {
    url = *open;  // still open: a new session would be a second way to pay
  } else {
    auto made = RoughCutCheckout(ctx_, auto_->client(), a->ProductionID, a->TermsVersion);
    if (!made) return Fail(made.error());
    url = *made;
    auto_->set(a->ID, [&](Automation& x) {
      x.CheckoutURL = url;
      x.CheckoutAt = Time::Now();
    });
  }
  if (!opt_.host) return Fail("the window is not open yet");
  if (auto opened = opt_.host->OpenExternal(url); !opened) return opened;
  setNotice(
      "Pay in your browser. Uploading carries on, and the rough cut starts as soon as Vornak confirms the "
      "payment.",
      "info");
  return {};
}

Result<json> App::rcAction(const std::string& id) {
  auto a = FindAutomation(q_->Automations(), id);
  if (!a) return Fail("that rough cut is no longer listed");
  const json done{{"done", true}};
  if (a->Status == AutoStatusKind::kDone && !a->ProjectURL.empty()) {
    if (auto r = openURL(a->ProjectURL); !r) return std::unexpected(r.error());
    return done;
  }
  if (a->Status == AutoStatusKind::kFailed) {
    if (a->Retryable) return json{{"retry", true}};
    std::string cut =
        Sprintf("%s/productions/cut_room.php?id=%lld", site_.c_str(), (long long)a->ProductionID);
    if (auto r = openURL(cut); !r) return std::unexpected(r.error());
    return done;
  }
  if (a->Status == AutoStatusKind::kConfirm) {
    if (auto asked = askAgain(*a); !asked) return std::unexpected(asked.error());
    return done;
  }
  if (a->Status == AutoStatusKind::kAwaitingPayment) {
    // The payment may have arrived, or be on its way, since the window last looked: a second
    // checkout then would charge twice.
    auto st = rcState(a->ProductionID);
    if (!st) return std::unexpected(st.error());
    if (st->CanStart) {
      startTick();
      return json{{"done", true}, {"detail", "Paid — waiting for the footage to finish uploading"}};
    }
    if (st->Phase == kPhasePaymentPending) return Fail(kPaymentPending);
    if (auto r = pay(a->ID); !r) return std::unexpected(r.error());
    return done;
  }
  return json{{"done", true}, {"detail", a->Detail}};
}

Result<Discovery> App::askAgain(const Automation& a) {
  auto st = rcState(a.ProductionID);
  if (!st) return std::unexpected(st.error());
  const auto& job = st->Job;
  if (job && job->ID == a.JobID && job->Status == JobStatusKind::kAwaitingConfirmation && job->Discovery) {
    askConfirm(a, *job->Discovery);
    return *job->Discovery;
  }
  startTick();
  return Fail("that rough cut no longer needs confirming");
}

Result<Discovery> App::fetchCheck(const std::string& id) {
  if (auto d = pendingCheck(id)) return *d;
  auto a = FindAutomation(q_->Automations(), id);
  if (!a) return Fail("that rough cut is no longer listed");
  if (a->Status != AutoStatusKind::kConfirm && auto_) {
    // The order may have reached its check since it was last looked at: a pass hands it over.
    (void)auto_->Tick(ctx_);
    if (auto d = pendingCheck(id)) return *d;
    a = FindAutomation(q_->Automations(), id);
    if (!a) return Fail("that rough cut is no longer listed");
  }
  if (a->Status != AutoStatusKind::kConfirm)
    return Fail(Sprintf("that rough cut has no check waiting (%s)", a->Detail.c_str()));
  return askAgain(*a);
}

void App::askConfirm(const Automation& a, const Discovery& d) {
  {
    std::lock_guard lock(mu_);
    confirms_[a.ID] = ConfirmAsk{a, d};
  }
  emit("confirm", CheckEvent(a, d));
}

void App::resendChecks() {
  std::vector<ConfirmAsk> asks;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, ask] : confirms_) asks.push_back(ask);
  }
  for (const ConfirmAsk& ask : asks) emit("confirm", CheckEvent(ask.automation, ask.discovery));
}

std::optional<Discovery> App::pendingCheck(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = confirms_.find(id);
  if (it == confirms_.end()) return std::nullopt;
  return it->second.discovery;
}

Result<json> App::rcSubmitConfirm(const json& params) {
  const json* idv = Member(params, "auto_id");
  if (idv && !idv->is_null() && !idv->is_string())
    return Fail("could not read the check's answer: auto_id is not a text");
  std::string id = GetString(params, "auto_id");
  const json* later = Member(params, "later");
  if (later && !later->is_null() && !later->is_boolean())
    return Fail("could not read the check's answer: later is not true or false");
  // The check is taken out while it is answered, so that a second answer sent meanwhile (a
  // double click) does not reach the service twice; it goes back when the answer fails.
  std::optional<ConfirmAsk> ask;
  {
    std::lock_guard lock(mu_);
    if (auto it = confirms_.find(id); it != confirms_.end()) {
      ask = std::move(it->second);
      confirms_.erase(it);
    }
  }
  if (!ask) return Fail("that check is no longer waiting");
  if (later && later->is_boolean() && later->get<bool>()) {
    if (auto_) auto_->ConfirmDone(ask->automation.JobID);
    return json{{"later", true}};
  }
  auto putBack = [&] {
    std::lock_guard lock(mu_);
    confirms_.try_emplace(id, *ask);  // a newer check handed over meanwhile wins
  };
  auto answer = BuildConfirmAnswer(params, ask->discovery);
  if (!answer) {
    putBack();
    return std::unexpected(answer.error());
  }
  Status sent = auto_ ? RoughCutConfirm(ctx_, auto_->client(), ask->automation.ProductionID,
                                        ask->automation.JobID, answer->title, answer->people,
                                        answer->locations, answer->answers, answer->notes)
                      : Fail(kSignInFirst);
  if (!sent) {
    putBack();
    return std::unexpected(sent.error());
  }
  // An answered check is never handed over again, though the service may still say it waits for a
  // pass or two; "Check names…" can still ask for it.
  auto_->Answered(ask->automation.JobID);
  setNotice("Confirmed — Vornak is building the rough cut, script and transcript.", "ok");
  startTick();
  return json{{"done", true}};
}

}  // namespace vornak
