/*
 * Turns a page's JSON into a checked film brief, and a checked brief into the rows and payment
 * text shown before ordering. DecodeRcRequest checks the kinds of the request's members and leaves
 * the brief to BriefFromRequest. rcCheck then edits that brief in place, weighing it against the
 * totals footageFor adds up. ReviewRows belongs after rcCheck, because it prints TargetMinutes and
 * ignores any "running_minutes" choice still in the options. Apart from the constants there is no
 * shared state: results depend on the arguments alone.
 */
#include "ostrel/app/rough_cut_brief.h"

#include <charconv>
#include <cmath>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/base/utf8.h"
#include "ostrel/app/app.h"

namespace vornak {

namespace {

struct BriefField {
  const char* key;
  const char* label;
  // A choice key such as "observational", not its label. It is only reported to the dialog:
  // rcCheck does not fill it in, so an option left out shows as an empty row in the review.
  const char* fallback;
};
// The brief dialog's lists, in their order.
constexpr BriefField kBriefFields[] = {
    {"film_type", "Kind of film", "observational"},
    {"tone", "Tone", "warm"},
    {"pace", "Pace", "balanced"},
    {"running_minutes", "Running time", "5"},
    {"audience", "Audience", "general"},
    {"narration", "Narration", "none"},
};

// Counted in characters, not bytes. The first three figures are also written out in kTooLong's
// text, so change both together.
constexpr size_t kStoryMax = 6000, kMustUseMax = 3000, kPeopleMax = 1500, kTitleMax = 160;
// The wizard's own choices are short keys; a longer value, or a flood of them, is not a brief.
constexpr size_t kChoiceMax = 160, kOptionsMax = 24;

const Error kTooShort("describe the film in at least a sentence or two");
const Error kTooLong(
    "that's a little long — keep the description under 6,000 characters, must-use notes under 3,000 and "
    "known people under 1,500");

// A missing option and one stored as an empty string both come back empty, so callers cannot tell
// them apart.
std::string Option(const Brief& b, const std::string& key) {
  if (!b.Options) return {};
  auto it = b.Options->find(key);
  return it == b.Options->end() ? std::string() : it->second;
}

// Text the service can store and show: valid UTF-8 without control characters other than the
// line breaks and tabs a typed description holds.
bool Printable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    UTF8Char c = DecodeUTF8(s, i);
    // Size 0 marks bytes that do not decode; without this return, i would stop advancing and the
    // loop would never end.
    if (c.size == 0) return false;
    char32_t cp = c.code_point;
    bool allowed_control = cp == '\t' || cp == '\n' || cp == '\r';
    if ((cp < 0x20 && !allowed_control) || (cp >= 0x7F && cp <= 0x9F)) return false;
    i += c.size;
  }
  return true;
}

// "running_minutes" as a plain decimal number ("7", "2.5"); nullopt for anything else.
std::optional<double> DecimalNumber(const std::string& text) {
  std::string t = TrimText(text);
  double v = 0;
  // The fixed format stops at an exponent, so "1e3" leaves "e3" unread and fails the end-of-text
  // test below. from_chars does accept "inf" and "nan", hence isfinite. A negative number passes
  // here and is turned down by rcCheck.
  auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::fixed);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

}  // namespace

Footage footageFor(const std::vector<Item>& items, int64_t production) {
  Footage f;
  for (const Item& it : items) {
    if (it.ProductionID != production || it.Stage == StageKind::kFailed || it.Stage == StageKind::kDuplicate)
      continue;
    ++f.clips;
    // One clip without a length makes the total a lower bound only, so measured stays false for
    // the whole set, whatever the other clips add.
    if (it.Info && it.Info->Duration > 0)
      f.seconds += it.Info->Duration;
    else
      f.measured = false;
  }
  return f;
}

std::string footageLabel(const Footage& f) {
  std::string s = std::to_string(f.clips) + " clip(s) in this upload";
  // An empty set still has measured true, so the clip count is tested too; otherwise it would
  // claim a length of zero.
  if (f.clips > 0 && f.measured) s += ", " + internal::fmtLen(f.seconds) + " of footage";
  return s;
}

json FootageJSON(const Footage& f) {
  return json{{"clips", f.clips},
              {"seconds", JsonNumber(f.seconds)},
              {"measured", f.measured},
              {"label", footageLabel(f)}};
}

Result<Brief> BriefFromRequest(const json& j) {
  auto bad = [](const char* what) { return Fail(std::string("could not read the brief: ") + what); };
  if (!j.is_object()) return bad("it is not an object");
  for (const char* key : {"story", "must_use", "language"})
    if (const json* v = Member(j, key); v && !v->is_null() && !v->is_string())
      return bad((std::string(key) + " is not a text").c_str());
  if (const json* v = Member(j, "target_minutes"); v && !v->is_null() && !v->is_number())
    return bad("target_minutes is not a number");
  if (const json* v = Member(j, "all_footage"); v && !v->is_null() && !v->is_boolean())
    return bad("all_footage is not true or false");
  if (const json* v = Member(j, "options"); v && !v->is_null()) {
    if (!v->is_object()) return bad("options is not an object");
    for (const auto& [key, value] : v->items())
      if (!value.is_string()) return bad(("the choice " + Quote(key) + " is not a text").c_str());
  }
  // The kinds are checked before FromJSON runs, so a wrong one is reported by name. A null member
  // counts as absent throughout.
  Brief b;
  b.FromJSON(j);
  return b;
}

Result<RcRequest> DecodeRcRequest(const json& params) {
  RcRequest r;
  if (const json* v = Member(params, "production_id"); v && !v->is_null()) {
    // A number written as 7.0 is parsed as floating point and refused too.
    if (!v->is_number_integer())
      return Fail("could not read the request: production_id is not a whole number");
    r.production = v->get<int64_t>();
  }
  if (const json* v = Member(params, "auto_id"); v && !v->is_null()) {
    if (!v->is_string()) return Fail("could not read the request: auto_id is not a text");
    r.auto_id = v->get<std::string>();
  }
  if (const json* v = Member(params, "accept"); v && !v->is_null()) {
    if (!v->is_boolean()) return Fail("could not read the request: accept is not true or false");
    r.accept = v->get<bool>();
  }
  const json* brief = Member(params, "brief");
  if (!brief || brief->is_null()) return r;
  auto b = BriefFromRequest(*brief);
  if (!b) return std::unexpected(b.error());
  r.brief = std::move(*b);
  return r;
}

Status rcCheck(Brief& b, const Footage& footage) {
  b.Story = TrimText(b.Story);
  b.MustUse = TrimText(b.MustUse);
  // From here on the options exist, even for a brief sent without them, so the reference below
  // stays valid.
  if (!b.Options) b.Options.emplace();
  auto& options = *b.Options;
  if (CountCharacters(b.Story) < 20) return Fail(kTooShort);
  if (CountCharacters(b.Story) > kStoryMax || CountCharacters(b.MustUse) > kMustUseMax ||
      CountCharacters(Option(b, "known_people")) > kPeopleMax ||
      CountCharacters(Option(b, "title")) > kTitleMax)
    return Fail(kTooLong);
  if (options.size() > kOptionsMax) return Fail(kTooLong);
  // This runs while "running_minutes" is still among the options, so its text must meet the same
  // length and character rules as the other choices.
  for (const auto& [key, value] : options) {
    if (key != "known_people" && key != "title" && CountCharacters(value) > kChoiceMax) return Fail(kTooLong);
    if (!Printable(key) || !Printable(value))
      return Fail("the brief holds control characters; type it again without them");
  }
  if (!Printable(b.Story) || !Printable(b.MustUse) || !Printable(b.Language))
    return Fail("the brief holds control characters; type it again without them");

  // A usable choice replaces the number sent as TargetMinutes; "abc" or "0" leaves that number
  // alone. The option is erased either way, which leaves TargetMinutes as the only running time in
  // the brief.
  if (auto it = options.find("running_minutes"); it != options.end()) {
    if (auto minutes = DecimalNumber(it->second); minutes && *minutes > 0) b.TargetMinutes = *minutes;
    options.erase(it);
  }
  // Written as !(x > 0) so that NaN is caught as well. A value above 180 is not clamped: 240
  // becomes 5, not 180.
  if (!(b.TargetMinutes > 0) || b.TargetMinutes > 180) b.TargetMinutes = 5;

  // At least 60% of the running time must be there as footage: 5 minutes need 0.6 * 60 * 5 = 180
  // s, so 120 s fails, while 3 minutes need 108 s and pass. An unmeasured or empty set skips the
  // rule, since its total proves nothing.
  if (!b.AllFootage && footage.clips > 0 && footage.measured && footage.seconds < 0.6 * 60 * b.TargetMinutes)
    return Fail(
        Sprintf("these clips run %s — too little for a %s-minute film; choose a shorter running time, add "
                "more clips or "
                "use the production's other footage too",
                internal::fmtLen(footage.seconds).c_str(), ShortestText(b.TargetMinutes).c_str()));
  return {};
}

json ChoiceList(const Choices& choices) {
  // Starting from an explicit array makes an empty list come out as [] rather than null.
  json out = json::array();
  for (const Choice& c : choices.List) out.push_back(json{{"key", c.Key}, {"label", c.Label}});
  return out;
}

json BriefFields(const RCState& state) {
  json out = json::array();
  for (const BriefField& f : kBriefFields) {
    const Choices* choices = state.WizardChoices(f.key);
    out.push_back(json{{"key", f.key},
                       {"label", f.label},
                       {"default", f.fallback},
                       {"choices", choices ? ChoiceList(*choices) : json::array()}});
  }
  return out;
}

json ReviewRows(const Brief& b, const RCState& state, const Footage& footage) {
  auto chosen = [&](const char* key) {
    std::string value = Option(b, key);
    if (value.empty()) return value;
    const Choices* choices = state.WizardChoices(key);
    return choices ? choices->Label(value) : value;
  };
  auto row = [](const char* label, std::string value) { return json::array({label, std::move(value)}); };
  std::string title = Option(b, "title");
  // json::array is spelled out because a plain braced list of [text, value] pairs would be read as
  // an object, losing the row order. The labels repeat those in kBriefFields, so a renamed one
  // needs changing in both places.
  return json::array({
      row("Footage", b.AllFootage ? "all ready footage in the production, including this upload"
                                  : footageLabel(footage)),
      row("Kind of film", chosen("film_type")),
      row("Tone", chosen("tone")),
      row("Pace", chosen("pace")),
      row("Running time", "about " + ShortestText(b.TargetMinutes) + " minutes"),
      row("Audience", chosen("audience")),
      row("Narration", chosen("narration")),
      row("Spoken language", state.Languages.Label(b.Language)),
      row("Working title", title.empty() ? "Vornak will suggest one" : title),
  });
}

std::string PriceLabel(const RCState& state) { return state.PriceLabel.empty() ? "£25" : state.PriceLabel; }

PayOffer PayFor(const RCState& state) {
  // Tested first, so a generation that can already start shows neither price nor tax note and asks
  // for no terms.
  if (state.CanStart)
    return {"Confirm and start", "Uses the rough cut generation already paid for on this production.", false};
  std::string price = PriceLabel(state);
  std::string pay = price + " for this generation";
  if (!state.TaxNote.empty()) pay += " (" + state.TaxNote + ")";
  pay +=
      ". You pay securely with Stripe in your browser. If a generation fails, send the report from the Cut "
      "Room "
      "and Vornak restores it.";
  return {"Confirm and pay " + price, pay, true};
}

}  // namespace vornak
