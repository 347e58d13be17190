/*
 * Turns rough-cut orders and their briefs into JSON for the queue file and back, and answers from
 * an order's own fields whether it is live, may be cancelled or has a payment session to reopen.
 * Stored texts are cleaned on the way out, not when they are set, while reading takes member by
 * member what it can use. The answers change nothing, and the current time is handed in by the
 * caller.
 */
#include "core/queue/automation.h"

#include "core/base/text.h"

namespace vornak {
namespace {

// The queue file must always be writable: text that came from a command line in another
// encoding would otherwise make every later save fail.
std::string clean(const std::string& s) { return ValidUTF8Text(s); }

}  // namespace

json Brief::ToJSON() const {
  json j;
  j["story"] = clean(Story);
  j["must_use"] = clean(MustUse);
  // A whole number is written without a fraction: the default comes out as 5, not 5.0, while 2.5
  // stays 2.5.
  j["target_minutes"] = JsonNumber(TargetMinutes);
  j["language"] = clean(Language);
  if (Options) {
    json o = json::object();
    // Keys are cleaned too; if two become equal, the later one in map order wins.
    for (const auto& [k, v] : *Options) o[clean(k)] = clean(v);
    j["options"] = std::move(o);
  } else {
    j["options"] = nullptr;
  }
  j["all_footage"] = AllFootage;
  return j;
}

void Brief::FromJSON(const json& j) {
  ReadField(j, "story", Story);
  ReadField(j, "must_use", MustUse);
  ReadField(j, "target_minutes", TargetMinutes);
  ReadField(j, "language", Language);
  if (const json* o = Member(j, "options")) {
    if (o->is_object()) {
      // Starts from an empty map, so an object without a single text still gives a present, empty
      // map, which is written back as {} and not as null.
      Options.emplace();
      for (const auto& [k, v] : o->items())
        if (v.is_string()) (*Options)[k] = v.get<std::string>();
    } else if (o->is_null()) {
      Options.reset();
    }
  }
  ReadField(j, "all_footage", AllFootage);
}

bool Automation::Live() const {
  switch (Status.kind()) {
    case AutoStatusKind::kDone:
    case AutoStatusKind::kFailed:
    case AutoStatusKind::kCancelled:
      return false;
    case AutoStatusKind::kAwaitingPayment:
    case AutoStatusKind::kWaitingUploads:
    case AutoStatusKind::kStarting:
    case AutoStatusKind::kRunning:
    case AutoStatusKind::kBuilding:
    case AutoStatusKind::kConfirm:
    // An unknown word counts as live, so an order whose status cannot be read is not taken for
    // finished.
    case AutoStatusKind::kOther:
      return true;
  }
  return true;
}

// A job id rules out a cancel whatever the status says. kFailed is not ruled out: a failed order
// that never got a job may still be cancelled.
bool Automation::CanCancel() const {
  return JobID == 0 && Status != AutoStatusKind::kDone && Status != AutoStatusKind::kCancelled &&
         Status != AutoStatusKind::kStarting;
}

// A session made at 10:01 is returned until just before 09:01 the next day; at exactly 23 hours it
// no longer is. An address without its time counts as lapsed.
std::optional<std::string> Automation::OpenCheckout(Time now) const {
  if (CheckoutURL.empty() || !CheckoutAt || now.point() - CheckoutAt->point() >= kCheckoutReuse)
    return std::nullopt;
  return CheckoutURL;
}

json Automation::ToJSON() const {
  json j;
  j["id"] = clean(ID);
  j["production_id"] = ProductionID;
  j["production"] = clean(Production);
  j["brief"] = Brief.ToJSON();
  j["status"] = clean(Status.Word());
  j["detail"] = clean(Detail);
  if (JobID != 0) j["job_id"] = JobID;
  if (!ProjectURL.empty()) j["project_url"] = clean(ProjectURL);
  if (!ScriptURL.empty()) j["script_url"] = clean(ScriptURL);
  if (!TranscriptURL.empty()) j["transcript_url"] = clean(TranscriptURL);
  if (Retryable) j["retryable"] = true;
  if (!TermsVersion.empty()) j["terms_version"] = clean(TermsVersion);
  j["created_at"] = CreatedAt.RFC3339();
  if (PaidAt) j["paid_at"] = PaidAt->RFC3339();
  if (!Account.empty()) j["account"] = clean(Account);
  if (!CheckoutURL.empty()) j["checkout_url"] = clean(CheckoutURL);
  if (CheckoutAt) j["checkout_at"] = CheckoutAt->RFC3339();
  return j;
}

void Automation::FromJSON(const json& j) {
  ReadField(j, "id", ID);
  ReadField(j, "production_id", ProductionID);
  ReadField(j, "production", Production);
  // A brief that is not an object is passed over, and the members after it still load.
  if (const json* b = Member(j, "brief"); b && b->is_object()) Brief.FromJSON(*b);
  ReadField(j, "status", Status);
  ReadField(j, "detail", Detail);
  ReadField(j, "job_id", JobID);
  ReadField(j, "project_url", ProjectURL);
  ReadField(j, "script_url", ScriptURL);
  ReadField(j, "transcript_url", TranscriptURL);
  ReadField(j, "retryable", Retryable);
  ReadField(j, "terms_version", TermsVersion);
  // Assigned in any case, so an unreadable time gives the zero time; the two optional times below
  // change only when their text parses.
  CreatedAt = GetTime(j, "created_at");
  if (const json* m = Member(j, "paid_at"); m && m->is_string()) {
    if (auto t = ParseRFC3339(m->get<std::string>())) PaidAt = *t;
  }
  ReadField(j, "account", Account);
  ReadField(j, "checkout_url", CheckoutURL);
  if (const json* m = Member(j, "checkout_at"); m && m->is_string()) {
    if (auto t = ParseRFC3339(m->get<std::string>())) CheckoutAt = *t;
  }
}

}  // namespace vornak
