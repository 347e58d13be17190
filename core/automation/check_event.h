// What the page is given when a rough-cut job waits for the user to check the names and places
// the service found: the "confirm" event's data. The page's dialog and the command-line tool's
// `vornak roughcut wait` show the same thing. Pure function; any thread.
#pragma once

#include "core/api/rough_cut.h"
#include "core/base/json.h"
#include "core/queue/automation.h"

namespace vornak {

// {auto_id, production, title, logline, people: [{id, name, role, evidence, low}], places:
// [{id, name, int_ext}], questions: [{id, question}]}: `low` is whether the confidence is exactly
// "low"; int_ext in capitals.
json CheckEvent(const Automation& a, const Discovery& d);

}  // namespace vornak
