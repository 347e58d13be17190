#include "ostrel/app/rough_cut_view.h"

#include <chrono>

namespace vornak {

namespace {

std::string ActionLabel(const Automation& a) {
  if (a.Status == "awaiting_payment") return "Pay…";
  if (a.Status == "confirm") return "Check names…";
  if (a.Status == "done") return "Open rough cut";
  if (a.Status == "failed") return a.Retryable ? "Edit and retry…" : "Send report…";
  return "";
}

bool Final(const std::string& status) {
  return status == "done" || status == "cancelled" || status == "failed";
}

}  // namespace

json AutoView(const Automation& a) {
  json v{{"id", a.ID},
         {"production", a.Production},
         {"production_id", a.ProductionID},
         {"status", a.Status},
         {"detail", a.Detail},
         {"action", ActionLabel(a)},
         // A start whose outcome is not known yet may have used the generation: no cancel then.
         {"can_cancel",
          a.JobID == 0 && a.Status != "done" && a.Status != "cancelled" && a.Status != "starting"}};
  if (!a.ScriptURL.empty()) v["script_url"] = a.ScriptURL;
  if (!a.TranscriptURL.empty()) v["transcript_url"] = a.TranscriptURL;
  if (!a.ProjectURL.empty()) v["project_url"] = a.ProjectURL;
  return v;
}

std::optional<Automation> currentAutomation(const std::vector<Automation>& autos, Time now) {
  for (auto it = autos.rbegin(); it != autos.rend(); ++it)
    if (!Final(it->Status)) return *it;
  for (auto it = autos.rbegin(); it != autos.rend(); ++it)
    if (it->Status != "cancelled" && now.point() - it->CreatedAt.point() < kAutomationInView) return *it;
  return std::nullopt;
}

}  // namespace vornak
