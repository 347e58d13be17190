/*
 * Decodes the service's rough-cut answers into records and makes the calls that read a
 * production's state, ask for a checkout address, start a job and confirm its findings. Every call
 * goes through rc, which adds the production id. State and start then look for their member in the
 * reply, decode it, and label a decoding failure as the service's with unexpected. A state decodes
 * its job, and a job its discovery, so one bad member deep inside fails the whole answer. Checkout
 * instead checks the returned address against the origin that belongs to the client's site.
 */
#include "core/api/rough_cut.h"

#include "core/api/errors.h"
#include "core/api/record_reader.h"
#include "core/api/site.h"
#include "core/base/text.h"
#include "core/base/url.h"

namespace vornak {
namespace {

using internal::RecordReader;

constexpr std::string_view kProdRoughCut = "/api/prod_rough_cut.php";

// Members the program never reads: taken when they are texts (or lists of texts), ignored
// otherwise, so that a change of their type on the service stalls no order.
void lenientText(const json* v, std::string& out) {
  // A missing member or one of another type leaves the output as it was.
  if (v != nullptr && v->is_string()) out = v->get<std::string>();
}
void lenientTexts(const json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return;
  // Entries that are not texts are skipped one by one: [1,"B2"] gives just "B2".
  for (const json& e : v)
    if (e.is_string()) out.push_back(e.get<std::string>());
}

// The service writes a person's keys in any letter case: each member is matched to the field
// names without regard to case.
Result<FoundPerson> personFromJSON(const json& j) {
  if (!j.is_object()) return Fail("expected a discovered person to be an object");
  FoundPerson p;
  for (const auto& [key, v] : j.items()) {
    // The lowered copy is for matching only; messages use the key as sent, so {"Name":7} gives
    // "person.Name should be a text". If two keys differ only in case, the later one in iteration
    // order overwrites the earlier text, whereas clips are appended.
    std::string k = ToLower(key);
    std::string* text = k == "id"           ? &p.ID
                        : k == "name"       ? &p.Name
                        : k == "role"       ? &p.Role
                        : k == "evidence"   ? &p.Evidence
                        : k == "confidence" ? &p.Confidence
                                            : nullptr;
    if (text != nullptr) {
      // Null counts as not given and leaves the field alone instead of failing the type check
      // below.
      if (v.is_null()) continue;
      if (!v.is_string()) return Fail(Sprintf("person.%s should be a text", key.c_str()));
      *text = v.get<std::string>();
    } else if (k == "clips") {
      lenientTexts(v, p.Clips);
    }
  }
  return p;
}

Result<FoundPlace> placeFromJSON(const json& j) {
  FoundPlace p;
  // The reader collects problems while the members are read, and Done reports them, so the record
  // must not be used before that check.
  RecordReader r(j, "place");
  r.Text("id", p.ID);
  r.Text("name", p.Name);
  r.Text("int_ext", p.IntExt);
  if (auto s = r.Done(); !s) return Fail(s.error());
  return p;
}

Result<FoundQuestion> questionFromJSON(const json& j) {
  FoundQuestion q;
  RecordReader r(j, "question");
  r.Text("id", q.ID);
  r.Text("question", q.Question);
  if (auto s = r.Done(); !s) return Fail(s.error());
  return q;
}

// At most kMaxDiscovered entries of a list; null gives none.
template <typename T, typename Decode>
Status readFound(const json* v, const char* what, std::vector<T>& out, Decode decode) {
  // A list that is absent is no error, since a discovery need not hold all three kinds.
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return Fail(Sprintf("discovery.%s should be a list", what));
  for (const json& e : *v) {
    // Checked before decoding, so entries past the limit are not looked at and a malformed one
    // there cannot fail the answer. Within the limit, a single bad entry does.
    if (out.size() >= kMaxDiscovered) break;
    auto d = decode(e);
    if (!d) return Fail(d.error());
    out.push_back(std::move(*d));
  }
  return {};
}

Result<RCTerms> termsFromJSON(const json& j) {
  RCTerms t;
  RecordReader r(j, "terms");
  r.Text("version", t.Version);
  r.Text("url", t.URL);
  r.Text("label", t.Label);
  if (auto s = r.Done(); !s) return Fail(s.error());
  return t;
}

Error unexpected(const Error& cause) {
  // The wrap puts the general sentence on the cause, and the mark lets callers recognise a service
  // failure without comparing texts.
  return MarkAs(Wrap(cause, "Vornak sent an unexpected rough-cut answer"), ErrServiceFailed);
}

}  // namespace

json RCTerms::ToJSON() const { return json{{"version", Version}, {"url", URL}, {"label", Label}}; }

const Choices* RCState::WizardChoices(std::string_view key) const {
  // The pointer leads into Wizard itself, so it holds only while this state lives and the list is
  // unchanged. A field sent without choices gives an empty list, not a null pointer.
  for (const auto& [k, c] : Wizard)
    if (k == key) return &c;
  return nullptr;
}

Result<vornak::Discovery> DiscoveryFromJSON(const json& j) {
  vornak::Discovery d;
  RecordReader r(j, "discovery");
  r.Text("title", d.Title);
  r.Text("logline", d.Logline);
  if (auto s = r.Done(); !s) return Fail(s.error());
  if (auto s = readFound(r.Get("people"), "people", d.People, personFromJSON); !s) return Fail(s.error());
  if (auto s = readFound(r.Get("locations"), "locations", d.Locations, placeFromJSON); !s)
    return Fail(s.error());
  if (auto s = readFound(r.Get("questions"), "questions", d.Questions, questionFromJSON); !s)
    return Fail(s.error());
  return d;
}

bool RCJob::Working() const {
  // There is no default case, so a compiler that checks enum switches can point here when a kind
  // is added. Only the two final kinds end the work; an unknown word keeps the job running.
  switch (Status.kind()) {
    case JobStatusKind::kComplete:
    case JobStatusKind::kFailed:
      return false;
    case JobStatusKind::kAwaitingConfirmation:
    case JobStatusKind::kAssembling:
    case JobStatusKind::kWriting:
    case JobStatusKind::kOther:
      return true;
  }
  return true;
}

Result<RCJob> RCJobFromJSON(const json& j) {
  RCJob job;
  RecordReader r(j, "job");
  r.Int("id", job.ID);
  lenientText(r.Get("reference"), job.Reference);
  std::string status;
  r.Text("status", status);
  job.Status = JobStatus::FromWord(status);
  r.Text("status_label", job.StatusLabel);
  lenientText(r.Get("stage_detail"), job.StageDetail);
  r.Number("progress", job.Progress);
  lenientText(r.Get("origin"), job.Origin);
  // The reader fills a plain integer, so the optional is set only when the member is there; a null
  // in the reply leaves it empty. Should the type be wrong, the zero stored here is discarded with
  // the job when Done fails.
  if (r.Get("result_project_id") != nullptr) {
    int64_t id = 0;
    r.Int("result_project_id", id);
    job.ResultProjectID = id;
  }
  if (r.Get("error") != nullptr) {
    std::string e;
    r.Text("error", e);
    job.Error = e;
  }
  if (const json* o = r.Get("outputs")) {
    if (o->is_object()) {
      job.Outputs = *o;
    } else if (!(o->is_array() && o->empty())) {  // an empty PHP array is written []
      r.Fail("job.outputs should be an object");
    }
  }
  // Checked before the discovery, so a mistyped member of the job itself is reported ahead of
  // problems inside the discovery.
  if (auto s = r.Done(); !s) return Fail(s.error());
  if (const json* d = r.Get("discovery")) {
    auto disc = DiscoveryFromJSON(*d);
    if (!disc) return Fail(disc.error());
    job.Discovery = std::move(*disc);
  }
  return job;
}

Result<RCState> RCStateFromJSON(const json& j) {
  RCState st;
  RecordReader r(j, "state");
  r.Text("phase", st.Phase);
  r.Text("price_label", st.PriceLabel);
  r.Text("tax_note", st.TaxNote);
  r.Bool("checkout_ready", st.CheckoutReady);
  r.Bool("is_owner", st.IsOwner);
  r.Bool("can_purchase", st.CanPurchase);
  r.Bool("can_start", st.CanStart);
  if (auto s = r.Done(); !s) return Fail(s.error());
  if (const json* l = r.Get("languages")) {
    auto c = ChoicesFromJSON(*l);
    // The choices decoder does not know where its input came from, so the path is put in front
    // here.
    if (!c) return Fail("state.languages: " + c.error().Message());
    st.Languages = std::move(*c);
  }
  // A field whose value is an empty list is still stored, which keeps it distinct from a field the
  // service did not send.
  if (const json* w = r.Get("wizard")) {
    if (w->is_object()) {
      for (const auto& [key, v] : w->items()) {
        auto c = ChoicesFromJSON(v);
        if (!c) return Fail(Sprintf("state.wizard.%s: %s", key.c_str(), c.error().Message().c_str()));
        st.Wizard.emplace_back(key, std::move(*c));
      }
    } else if (!(w->is_array() && w->empty())) {
      return Fail("state.wizard should be an object");
    }
  }
  if (const json* t = r.Get("terms")) {
    auto terms = termsFromJSON(*t);
    if (!terms) return Fail(terms.error());
    st.Terms = std::move(*terms);
  }
  if (const json* jb = r.Get("job")) {
    auto job = RCJobFromJSON(*jb);
    if (!job) return Fail(job.error());
    st.Job = std::move(*job);
  }
  return st;
}

Status rc(const Context& ctx, Client& client, std::string_view method, const std::string& action,
          int64_t production, const json* body, json* reply) {
  // The production id goes into the query on every call and again into the body when there is one.
  Query query{{"action", action}, {"prod_id", std::to_string(production)}};
  if (body == nullptr) {
    const json none;  // the text null
    return client.Call(ctx, method, kProdRoughCut, query, &none, reply);
  }
  // A copy is changed, so the caller's body stays as it was; a prod_id already in it is
  // overwritten.
  json sent = *body;
  sent["prod_id"] = production;
  return client.Call(ctx, method, kProdRoughCut, query, &sent, reply);
}

Result<RCState> RoughCutState(const Context& ctx, Client& client, int64_t production) {
  json reply;
  if (auto s = rc(ctx, client, "GET", "state", production, nullptr, &reply); !s) return Fail(s.error());
  const json* st = Member(reply, "state");
  if (st == nullptr || !st->is_object()) return Fail(unexpected(Error("the state is missing")));
  auto out = RCStateFromJSON(*st);
  if (!out) return Fail(unexpected(out.error()));
  return out;
}

Result<std::string> RoughCutCheckout(const Context& ctx, Client& client, int64_t production,
                                     const std::string& terms_version) {
  json body{{"origin", "ostrel"}, {"accept_terms", terms_version}};
  json reply;
  if (auto s = rc(ctx, client, "POST", "checkout", production, &body, &reply); !s) return Fail(s.error());
  std::string url = GetString(reply, "url");
  // The address is handed out only after this check. A missing one is refused here too, because
  // empty text is no payment page.
  if (auto bad = CheckoutAddressError(url, CheckoutOriginFor(client.Site()))) return Fail(*bad);
  return url;
}

Result<RCJob> RoughCutStart(const Context& ctx, Client& client, int64_t production,
                            const RCStartRequest& req) {
  json body;
  body["brief"] = req.Story;
  body["must_use"] = req.MustUse;
  body["target_minutes"] = JsonNumber(req.TargetMinutes);
  body["language"] = req.Language;
  // Options that are not an object are replaced by an empty one, so the service gets an object in
  // every case.
  body["options"] = req.Options.is_object() ? req.Options : json::object();
  body["origin"] = "ostrel";
  // Null asks for all ready footage; an empty list is sent as [] and is a different request.
  body["version_ids"] = req.VersionIDs ? json(*req.VersionIDs) : json(nullptr);
  json reply;
  if (auto s = rc(ctx, client, "POST", "start", production, &body, &reply); !s) return Fail(s.error());
  const json* job = Member(reply, "job");
  if (job == nullptr || !job->is_object()) return Fail(unexpected(Error("the job is missing")));
  auto out = RCJobFromJSON(*job);
  if (!out) return Fail(unexpected(out.error()));
  // The decoder leaves a missing id at 0 without an error. A started job needs a real one, since
  // confirming it later names the job by id.
  if (out->ID <= 0) return Fail(unexpected(Error("the job has no id")));
  return out;
}

Status RoughCutConfirm(const Context& ctx, Client& client, int64_t production, int64_t job_id,
                       const std::string& title, const json& people, const json& locations,
                       const json& answers, const std::string& notes) {
  json body;
  body["job_id"] = job_id;
  body["title"] = title;
  // Values of the wrong type become an empty list or object, which keeps the shape of the request
  // fixed.
  body["people"] = people.is_array() ? people : json::array();
  body["locations"] = locations.is_array() ? locations : json::array();
  body["answers"] = answers.is_object() ? answers : json::object();
  body["notes"] = notes;
  // No reply is asked for, so success here means only that the call succeeded; the job's new
  // status has to come from the state.
  return rc(ctx, client, "POST", "confirm", production, &body, nullptr);
}

std::string CheckoutOriginFor(std::string_view site) {
  // The site may carry more than an origin, and the address check compares against scheme, host
  // and port alone.
  if (devSite(site)) return OriginOf(site);
  return kCheckoutOrigin;
}

std::optional<Error> CheckoutAddressError(std::string_view address, std::string_view checkout_origin) {
  const Error page("Vornak returned an unexpected payment page");
  const Error elsewhere("Vornak returned an unexpected payment address");
  auto origin = ParseURL(checkout_origin);
  // White space or control characters could hide a second address from the check below.
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7f) return elsewhere;
  // The loop above reads bytes as unsigned because a signed char would make UTF-8 bytes negative
  // and so count them as control characters.
  auto u = ParseURL(address);
  if (!u || !origin) return page;
  bool sameOrigin = u->scheme == origin->scheme && !u->has_userinfo && u->host == ToLower(origin->host) &&
                    u->port == origin->port;
  // Only a development checkout origin is itself plain http; everywhere else the page must be https.
  if (u->scheme != "https" && !sameOrigin) return page;
  if (!sameOrigin) return elsewhere;
  if (!address.starts_with(std::string(checkout_origin) + "/")) return elsewhere;
  return std::nullopt;
}

}  // namespace vornak
