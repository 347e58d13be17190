// The answer to the names-and-places check the service asks for before it builds a rough cut,
// made from what the page sends back. Pure functions; any thread.
#pragma once

#include <string>

#include "core/api/rough_cut.h"
#include "core/base/error.h"
#include "core/base/json.h"

namespace vornak {

// The check's answer as the service takes it: people as {id, include, name, role}, places as
// {id, include, name, int_ext}, answers by question id.
struct ConfirmAnswer {
  std::string title;
  std::string notes;
  json people = json::array();
  json locations = json::array();
  json answers = json::object();
};

// Builds the answer from the page's request: only what the service found is kept, every ticked
// person needs a name, and a place is inside, outside or both. A member of the wrong kind (people
// that is not a list …) is an error, as is a ticked person without a name.
Result<ConfirmAnswer> BuildConfirmAnswer(const json& request, const Discovery& discovery);

// The answer that takes everything found as the service found it: every person with a name and
// every place ticked, under the discovered names; no answers to the questions (the command-line
// tool's confirm without an answers file).
json AcceptAll(const Discovery& discovery);

}  // namespace vornak
