// The rough-cut brief before it is ordered: the footage it would use, the rules a brief must meet
// before it is reviewed or paid for, and the texts of the brief dialog and of the review. Pure
// functions over copies; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/api/rough_cut.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/queue/automation.h"
#include "core/queue/item.h"

namespace vornak {

// The clips of a production this program holds (footageFor): failed and duplicate clips left
// out; `measured` is false when any counted clip has no probed length yet.
struct Footage {
  int64_t clips = 0;
  bool measured = true;
  double seconds = 0;
};
Footage footageFor(const std::vector<Item>& items, int64_t production);
// "3 clip(s) in this upload, 12:05 of footage"; the length only when measured.
std::string footageLabel(const Footage& f);
// {clips, seconds, measured, label}, as the brief dialog gets it.
json FootageJSON(const Footage& f);

// The brief a page request carries, read strictly: a member of the wrong kind (a story that is not
// a text, options that are not texts by key) is the request's error rather than a silent default.
Result<Brief> BriefFromRequest(const json& j);

// The parameters of rcReview and rcConfirm: the production, the automation being retried (empty
// for a new order), the brief, and whether the terms were ticked.
struct RcRequest {
  int64_t production = 0;
  std::string auto_id;
  Brief brief;
  bool accept = false;
};
Result<RcRequest> DecodeRcRequest(const json& params);

// Validates and normalises the brief in place (rcCheck): trimmed texts, the lengths in
// characters, the running time taken from the "running_minutes" choice, and enough footage for
// that running time unless the whole production's footage is used.
Status rcCheck(Brief& brief, const Footage& footage);

// The brief dialog's lists, in the dialog's order: {key, label, default, choices}.
json BriefFields(const RCState& state);
// [{key, label}] in the service's order.
json ChoiceList(const Choices& choices);

// The review's nine [label, value] rows for a checked brief.
json ReviewRows(const Brief& brief, const RCState& state, const Footage& footage);

// What the review's button and payment line say, and whether the terms must be ticked.
struct PayOffer {
  std::string button;
  std::string pay;
  bool needs_terms = false;
};
PayOffer PayFor(const RCState& state);
// The price of one generation as the service labels it ("£25" when it gives none).
std::string PriceLabel(const RCState& state);

}  // namespace vornak
