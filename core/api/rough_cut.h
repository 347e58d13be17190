// The service's automatic rough cut ("/api/prod_rough_cut.php"): a production's rough-cut state
// with its current job, the payment provider's checkout address, starting a generation with a
// brief, and answering the names-and-places check. The members the program decides by are decoded
// strictly enough that a mistyped one gives a clear error instead of a wrong decision about money
// or progress; those it never reads (reference, stage_detail, origin, a person's clips) are taken
// only when they are texts. No state of their own; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/client.h"
#include "core/api/records.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/state_word.h"

namespace vornak {

// The payment provider's hosted-checkout origin: the only place a checkout address may lead.
inline constexpr const char* kCheckoutOrigin = "https://checkout.stripe.com";

// The most people, places and questions read from one discovery; the rest are dropped (no
// check could show more, and a runaway answer must not swamp the page or the queue).
inline constexpr size_t kMaxDiscovered = 500;

struct RCTerms {
  std::string Version;
  std::string URL;
  std::string Label;
  json ToJSON() const;
};

// A person the service found. The service writes the keys in any letter case ("id", "ID").
struct FoundPerson {
  std::string ID, Name, Role, Evidence, Confidence;  // Confidence "low": an uncertain identification
  std::vector<std::string> Clips;
};

struct FoundPlace {
  std::string ID, Name;
  std::string IntExt;  // "INT", "EXT" or "INT/EXT" as the service writes it
};

struct FoundQuestion {
  std::string ID, Question;
};

struct Discovery {
  std::string Title, Logline;
  std::vector<FoundPerson> People;
  std::vector<FoundPlace> Locations;
  std::vector<FoundQuestion> Questions;
};

// Where the service's job is. Only these words are acted on; any other (kOther) is a working state.
enum class JobStatusKind {
  kComplete,              // "complete"
  kFailed,                // "failed"
  kAwaitingConfirmation,  // "awaiting_confirmation": waits for the names-and-places check
  kAssembling,            // "assembling": building the cut
  kWriting,               // "writing": writing the script
  kOther,                 // any other word: at work
};

inline constexpr std::array<KindWord<JobStatusKind>, 5> kJobStatusWords = {{
    {JobStatusKind::kComplete, "complete"},
    {JobStatusKind::kFailed, "failed"},
    {JobStatusKind::kAwaitingConfirmation, "awaiting_confirmation"},
    {JobStatusKind::kAssembling, "assembling"},
    {JobStatusKind::kWriting, "writing"},
}};

using JobStatus = StateWord<JobStatusKind, kJobStatusWords>;

struct RCJob {
  int64_t ID = 0;
  std::string Reference;
  JobStatus Status = JobStatusKind::kOther;
  std::string StatusLabel;
  std::string StageDetail;
  double Progress = 0;  // percent
  std::string Origin;
  std::optional<int64_t> ResultProjectID;
  std::optional<std::string> Error;
  std::optional<vornak::Discovery> Discovery;
  json Outputs = json::object();  // "script_url", "transcript_url", …

  // Neither complete nor failed.
  bool Working() const;
};

// "payment_pending": the payment provider has taken a payment the service is still confirming.
inline constexpr const char* kPhasePaymentPending = "payment_pending";

struct RCState {
  std::string Phase;
  std::string PriceLabel;
  std::string TaxNote;
  bool CheckoutReady = false;
  bool IsOwner = false;
  bool CanPurchase = false;
  bool CanStart = false;
  Choices Languages;
  std::vector<std::pair<std::string, Choices>> Wizard;  // by field key, in the service's order
  RCTerms Terms;
  std::optional<RCJob> Job;

  // The choices of one wizard field; none when the service gave none.
  const Choices* WizardChoices(std::string_view key) const;
};

// Decoders: missing members stay zero, a member the program reads that has the wrong type is an
// error naming it.
Result<RCState> RCStateFromJSON(const json& j);
Result<RCJob> RCJobFromJSON(const json& j);
Result<vornak::Discovery> DiscoveryFromJSON(const json& j);

// A call of the rough-cut endpoint: `method` "<path>?action=<action>&prod_id=<id>". With a body,
// `prod_id` is added to it; without one the body sent is the text null.
Status rc(const Context& ctx, Client& client, std::string_view method, const std::string& action,
          int64_t production, const json* body, json* reply);

// "state": the production's rough-cut state.
Result<RCState> RoughCutState(const Context& ctx, Client& client, int64_t production);

// "checkout": the payment provider's checkout address for one generation, once the user has
// accepted the terms of `terms_version`. Only an address on the provider's https origin (see
// CheckoutAddressError) is answered.
Result<std::string> RoughCutCheckout(const Context& ctx, Client& client, int64_t production,
                                     const std::string& terms_version);

// What "start" sends besides the production.
struct RCStartRequest {
  std::optional<std::vector<int64_t>> VersionIDs;  // none: all of the production's ready footage
  std::string Story;
  std::string MustUse;
  double TargetMinutes = 5;
  std::string Language;
  json Options = json::object();
};
// "start": the new job.
Result<RCJob> RoughCutStart(const Context& ctx, Client& client, int64_t production,
                            const RCStartRequest& req);

// "confirm": the user's answer to the names-and-places check. `people` are {id, include, name,
// role}, `locations` {id, include, name, int_ext}, `answers` question id → text.
Status RoughCutConfirm(const Context& ctx, Client& client, int64_t production, int64_t job_id,
                       const std::string& title, const json& people, const json& locations,
                       const json& answers, const std::string& notes);

// The checkout origin in use for a service origin: the stand-in's own origin under the
// development override (VORNAK_DESKTOP_DEV=1 and a loopback site), else kCheckoutOrigin.
std::string CheckoutOriginFor(std::string_view site);

// Why a checkout address may not be opened, or nullopt when it may: it must be an https address
// on exactly the checkout origin's host and port, with no user information ("Vornak returned an
// unexpected payment address"); an address that is not https at all gives "Vornak returned an
// unexpected payment page". The only non-https address accepted is one on a development
// checkout origin, which is itself http.
std::optional<Error> CheckoutAddressError(std::string_view address, std::string_view checkout_origin);

}  // namespace vornak
