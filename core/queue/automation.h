// A rough-cut order kept in the work queue ("queue.json" under "automations"), so that it
// survives restarts: the brief the user wrote, where the order stands (payment, uploads, the
// service's job, the names-and-places check) and, once finished, the addresses of the rough cut,
// its script and its transcript. The Automator (core/automation) moves it on; the Queue guards it.
// Plain values.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/base/state_word.h"
#include "core/base/timefmt.h"

namespace vornak {

// Where an automation stands. The queue file keeps it as a word.
enum class AutoStatusKind {
  kAwaitingPayment,  // "awaiting_payment": ordered, not paid yet
  kWaitingUploads,   // "waiting_uploads": paid, its clips not all uploaded and processed
  kStarting,         // "starting": the start was asked for; its outcome is not known yet
  kRunning,          // "running": the service's job is at work
  kBuilding,         // "building": the job assembles or writes the result
  kConfirm,          // "confirm": the job waits for the names-and-places check
  kDone,             // "done": the rough cut is ready
  kFailed,           // "failed"
  kCancelled,        // "cancelled"
  kOther,            // a word this version never writes (or none), kept as read
};

inline constexpr std::array<KindWord<AutoStatusKind>, 9> kAutoStatusWords = {{
    {AutoStatusKind::kAwaitingPayment, "awaiting_payment"},
    {AutoStatusKind::kWaitingUploads, "waiting_uploads"},
    {AutoStatusKind::kStarting, "starting"},
    {AutoStatusKind::kRunning, "running"},
    {AutoStatusKind::kBuilding, "building"},
    {AutoStatusKind::kConfirm, "confirm"},
    {AutoStatusKind::kDone, "done"},
    {AutoStatusKind::kFailed, "failed"},
    {AutoStatusKind::kCancelled, "cancelled"},
}};

using AutoStatus = StateWord<AutoStatusKind, kAutoStatusWords>;

// How long an order stays in the window's view once it is over, and how long one may wait for its
// payment: a generation paid for later may have been bought for something else.
inline constexpr auto kAutomationInView = std::chrono::days(14);
// How long an order's checkout session is opened again rather than a new one made: the provider's
// sessions lapse after a day, and a session that is still open must never become a second payment.
inline constexpr auto kCheckoutReuse = std::chrono::hours(23);

// What the user asked for. Also the `brief` parameter of the page's requests.
struct Brief {
  std::string Story;
  std::string MustUse;
  double TargetMinutes = 5;
  std::string Language = "en";
  // The wizard's choices by field key, plus "title" and "known_people"; none is written null.
  std::optional<std::map<std::string, std::string>> Options;
  bool AllFootage = false;

  json ToJSON() const;
  // Lenient: members of another type keep their defaults; option values that are not texts are
  // left out.
  void FromJSON(const json& j);
  friend bool operator==(const Brief&, const Brief&) = default;
};

struct Automation {
  std::string ID;
  int64_t ProductionID = 0;
  std::string Production;
  vornak::Brief Brief;
  AutoStatus Status = AutoStatusKind::kOther;  // written to the file as its word; none until made
  std::string Detail;
  int64_t JobID = 0;
  std::string ProjectURL;
  std::string ScriptURL;
  std::string TranscriptURL;
  bool Retryable = false;
  std::string TermsVersion;
  Time CreatedAt;
  std::optional<Time> PaidAt;
  // The e-mail address of the account that placed the order; only that account's passes move it
  // on. Empty for orders kept from before it was recorded.
  std::string Account;
  // The order's checkout session and when it was made: "Pay…" opens it again while it may still
  // be paid, so that an order never has two payable sessions.
  std::string CheckoutURL;
  std::optional<Time> CheckoutAt;

  // Neither done, failed nor cancelled: the automator still has work to do for it.
  bool Live() const;
  // Not started on the service and not over. A start whose outcome is not known yet may have
  // used the generation: no cancel then.
  bool CanCancel() const;
  // Its checkout session, while that may still be paid (made less than kCheckoutReuse ago).
  std::optional<std::string> OpenCheckout(Time now) const;

  json ToJSON() const;
  void FromJSON(const json& j);
  friend bool operator==(const Automation&, const Automation&) = default;
};

}  // namespace vornak
