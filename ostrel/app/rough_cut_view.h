// The rough cut as the window shows it: the view of one automation (its button's label, whether
// it can still be cancelled, its addresses) and which automation the window shows. Pure
// functions; any thread.
#pragma once

#include <optional>
#include <vector>

#include "core/api/rough_cut.h"
#include "core/base/json.h"
#include "core/base/timefmt.h"
#include "core/queue/automation.h"

namespace vornak {

// The AutoView of the state, the `existing` answer and the "rc_done" event.
json AutoView(const Automation& a);

// The newest live automation; else the newest one neither cancelled nor older than 14 days (a
// finished or failed rough cut stays in view for two weeks); else none. `autos` in queue order.
std::optional<Automation> currentAutomation(const std::vector<Automation>& autos, Time now);

}  // namespace vornak
