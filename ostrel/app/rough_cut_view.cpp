/*
 * Turns an automation into the JSON the page draws, with a button label taken from its status, and
 * picks the one to show by scanning the list from its end.
 */
#include "ostrel/app/rough_cut_view.h"

#include <chrono>

namespace vornak {

namespace {

// Every kind is listed instead of a default, so a compiler that warns about unhandled enum values
// can point out a new one. An empty label means there is no action to offer.
std::string ActionLabel(const Automation& a) {
  switch (a.Status.kind()) {
    case AutoStatusKind::kAwaitingPayment:
      return "Pay…";
    case AutoStatusKind::kConfirm:
      return "Check names…";
    case AutoStatusKind::kDone:
      return "Open rough cut";
    case AutoStatusKind::kFailed:
      return a.Retryable ? "Edit and retry…" : "Send report…";
    case AutoStatusKind::kWaitingUploads:
    case AutoStatusKind::kStarting:
    case AutoStatusKind::kRunning:
    case AutoStatusKind::kBuilding:
    case AutoStatusKind::kCancelled:
    case AutoStatusKind::kOther:
      return "";
  }
  return "";
}

}  // namespace

json AutoView(const Automation& a) {
  json v{{"id", a.ID},
         {"production", a.Production},
         {"production_id", a.ProductionID},
         {"status", a.Status.Word()},
         {"detail", a.Detail},
         {"action", ActionLabel(a)},
         {"can_cancel", a.CanCancel()}};
  // An empty address is left out, so a reader must test for the key.
  if (!a.ScriptURL.empty()) v["script_url"] = a.ScriptURL;
  if (!a.TranscriptURL.empty()) v["transcript_url"] = a.TranscriptURL;
  if (!a.ProjectURL.empty()) v["project_url"] = a.ProjectURL;
  return v;
}

std::optional<Automation> currentAutomation(const std::vector<Automation>& autos, Time now) {
  // With a live automation followed by a newer finished one, this pass still returns the live one.
  for (auto it = autos.rbegin(); it != autos.rend(); ++it)
    if (it->Live()) return *it;
  for (auto it = autos.rbegin(); it != autos.rend(); ++it)
    if (it->Status != AutoStatusKind::kCancelled && now.point() - it->CreatedAt.point() < kAutomationInView)
      return *it;
  return std::nullopt;
}

}  // namespace vornak
