// The brief's rules, the review's texts, the check's answer and which rough cut the window shows.
#include "ostrel/app/rough_cut_brief.h"

#include <gtest/gtest.h>

#include "core/base/unicode.h"
#include "ostrel/app/rough_cut_check.h"
#include "ostrel/app/rough_cut_view.h"

namespace vornak {
namespace {

// Both messages are spelled out here rather than shared with the code under test, so a change of
// wording there fails these cases until it is repeated here.
const std::string kShort = "describe the film in at least a sentence or two";
const std::string kLong =
    "that's a little long — keep the description under 6,000 characters, must-use notes under 3,000 and "
    "known "
    "people under 1,500";

// The default character takes two bytes in UTF-8, so 6000 of them make 12,000 bytes. A limit that
// counted bytes would refuse the cases that sit exactly on it.
std::string Chars(size_t n, const std::string& c = "é") {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += c;
  return s;
}

// Zero seconds leaves Info empty, which is how a clip without a probed length looks to footageFor.
Item Clip(int64_t production, double seconds, const Stage& stage = StageKind::kDone) {
  Item it;
  it.ProductionID = production;
  it.Stage = stage;
  if (seconds > 0) {
    it.Info.emplace();
    it.Info->Duration = seconds;
  }
  return it;
}

// Each case builds a brief, runs rcCheck with the footage of production 7, and compares either the
// error text or the normalised brief. Most limits are tried in pairs, the last value that passes
// and the first that fails.
TEST(RoughCutBrief, Check) {
  // Well over the 20-character minimum, so in the cases that use it the story never decides the
  // result.
  const std::string story = "A day on the shore with the lifeboat crew.";
  std::vector<Item> ten_for_two_minutes;
  // Ten clips of 12 s make 120 s, the "2:00" in the expected messages. That lies between the 108 s
  // a 3-minute film needs and the 126 s for 3.5 minutes.
  for (int i = 0; i < 10; ++i) ten_for_two_minutes.push_back(Clip(7, 12));
  std::vector<Item> one_unmeasured = ten_for_two_minutes;
  // A queued clip still counts, but having no length it clears measured, so the footage rule is
  // skipped and the 5-minute case passes.
  one_unmeasured.push_back(Clip(7, 0, StageKind::kQueued));
  std::vector<Item> ten_more_failed = ten_for_two_minutes;  // failed and duplicates do not count…
  // Neither of the two clips added here has a length. If footageFor counted either one, measured
  // would turn false and the 3.5-minute case would pass instead of failing.
  ten_more_failed.push_back(Clip(7, 0, StageKind::kFailed));
  ten_more_failed.push_back(Clip(8, 0));  // …nor clips of another production

  // The rows are filled by position, so a new member belongs at the end, with a default, or every
  // row must change.
  struct Case {
    const char* name;
    std::string story, must_use;
    std::map<std::string, std::string> options;
    double target = 0;
    bool all = false;
    std::vector<Item> items;
    std::string error;  // empty: passes
    // Compared only when the case passes. The default matches the 5 minutes rcCheck falls back to
    // when the target sent is 0 and no usable choice replaces it.
    double want_target = 5;
  } cases[] = {
      {"19 characters after trimming", "  " + Chars(19) + "\n", "", {}, 0, false, {}, kShort},
      {"20 characters", Chars(20, "漢"), "", {}, 0, false, {}, ""},
      {"6000 characters", Chars(6000), "", {}, 0, false, {}, ""},
      {"6001 characters", Chars(6001), "", {}, 0, false, {}, kLong},
      {"must-use 3001", story, Chars(3001), {}, 0, false, {}, kLong},
      {"known people 1500", story, "", {{"known_people", Chars(1500)}}, 0, false, {}, ""},
      {"known people 1501", story, "", {{"known_people", Chars(1501)}}, 0, false, {}, kLong},
      {"title 160", story, "", {{"title", Chars(160)}}, 0, false, {}, ""},
      {"title 161", story, "", {{"title", Chars(161)}}, 0, false, {}, kLong},
      {"a megabyte of story", std::string(1 << 20, 'a'), "", {}, 0, false, {}, kLong},
      {"a control character",
       "A day on the shore\x1b[2J with the crew.",
       "",
       {},
       0,
       false,
       {},
       "the brief holds control characters; type it again without them"},
      {"lines and tabs are text", "A day on the shore.\n\tThe crew at work.", "", {}, 0, false, {}, ""},
      {"running minutes abc keeps what was sent",
       story,
       "",
       {{"running_minutes", "abc"}},
       12,
       false,
       {},
       "",
       12},
      {"running minutes abc with the page's 0", story, "", {{"running_minutes", "abc"}}, 0, false, {}, "", 5},
      {"running minutes 240 is above 180", story, "", {{"running_minutes", "240"}}, 0, false, {}, "", 5},
      {"running minutes 2.5", story, "", {{"running_minutes", " 2.5 "}}, 0, false, {}, "", 2.5},
      {"running minutes 180", story, "", {{"running_minutes", "180"}}, 0, false, {}, "", 180},
      {"ten clips of 12 s for 5 minutes",
       story,
       "",
       {{"running_minutes", "5"}},
       0,
       false,
       ten_for_two_minutes,
       "these clips run 2:00 — too little for a 5-minute film; choose a shorter running time, add more clips "
       "or "
       "use the production's other footage too"},
      {"the same for 3.5 minutes",
       story,
       "",
       {{"running_minutes", "3.5"}},
       0,
       false,
       ten_more_failed,
       "these clips run 2:00 — too little for a 3.5-minute film; choose a shorter running time, add more "
       "clips or "
       "use the production's other footage too",
       3.5},
      {"the same for 3 minutes: 180 s is enough",
       story,
       "",
       {{"running_minutes", "3"}},
       0,
       false,
       ten_for_two_minutes,
       "",
       3},
      {"the same with all footage", story, "", {{"running_minutes", "5"}}, 0, true, ten_for_two_minutes, ""},
      {"the same with one clip unmeasured",
       story,
       "",
       {{"running_minutes", "5"}},
       0,
       false,
       one_unmeasured,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Brief b;
    b.Story = c.story;
    b.MustUse = c.must_use;
    b.Options = c.options;
    b.TargetMinutes = c.target;
    b.AllFootage = c.all;
    Status s = rcCheck(b, footageFor(c.items, 7));
    // A refused brief is judged by its message alone; rcCheck may have trimmed or changed it
    // before failing, and nothing here relies on that state.
    if (!c.error.empty()) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(s) << s.error().Message();
    // Exact comparison works because 2.5, 12 and the other expected values have exact binary
    // forms.
    EXPECT_EQ(b.TargetMinutes, c.want_target);
    ASSERT_TRUE(b.Options);
    // Holds even for "abc": the choice is removed whether or not it could be used.
    EXPECT_FALSE(b.Options->contains("running_minutes"));
    EXPECT_EQ(b.Story, TrimText(c.story));
  }
}

TEST(RoughCutBrief, FootageLabel) {
  EXPECT_EQ(footageLabel(footageFor({}, 7)), "0 clip(s) in this upload");
  // The lengths add up to 725.4 s, which is 12 minutes and 5 seconds once the fraction is dropped.
  EXPECT_EQ(footageLabel(footageFor({Clip(7, 600.4), Clip(7, 125)}, 7)),
            "2 clip(s) in this upload, 12:05 of footage");
  // 3725 s is 3600 + 120 + 5, so the hour appears and the minutes gain a leading zero.
  EXPECT_EQ(footageLabel(footageFor({Clip(7, 3725)}, 7)), "1 clip(s) in this upload, 1:02:05 of footage");
  EXPECT_EQ(footageLabel(footageFor({Clip(7, 30), Clip(7, 0, StageKind::kQueued)}, 7)),
            "2 clip(s) in this upload");
}

// Only film_type and tone have lists here, so the tests can also see what happens to fields
// without one. PriceLabel and TaxNote stay unset, which brings out the "£25" fallback and a
// payment line without brackets.
RCState SaleState() {
  RCState s;
  s.CheckoutReady = s.IsOwner = s.CanPurchase = true;
  s.Languages.List = {{"en", "English"}, {"cy", "Welsh"}};
  s.Wizard = {{"film_type", Choices{{{"observational", "Observational documentary"}, {"promo", "Promo"}}}},
              {"tone", Choices{{{"warm", "Warm"}}}}};
  return s;
}

TEST(RoughCutBrief, ReviewRowsAndPayment) {
  Brief b;
  b.Story = "A day on the shore with the lifeboat crew.";
  b.TargetMinutes = 2.5;
  b.Language = "cy";
  // Each option takes a different path: "promo" has a label, "bleak" is missing from its list and
  // shows as it is, "pace" is empty, "narration" has no list at all, and "audience" is left out.
  b.Options = std::map<std::string, std::string>{
      {"film_type", "promo"}, {"tone", "bleak"}, {"pace", ""}, {"narration", "voice"}};
  RCState s = SaleState();
  json rows = ReviewRows(b, s, footageFor({Clip(7, 65)}, 7));
  EXPECT_EQ(rows,
            json::parse(R"([["Footage","1 clip(s) in this upload, 1:05 of footage"],["Kind of film","Promo"],
    ["Tone","bleak"],["Pace",""],["Running time","about 2.5 minutes"],["Audience",""],["Narration","voice"],
    ["Spoken language","Welsh"],["Working title","Vornak will suggest one"]])"));
  b.AllFootage = true;
  b.Language = "gd";
  (*b.Options)["title"] = "Shore Watch";
  // The empty Footage shows that AllFootage decides the first row without looking at the clips.
  // "gd" is not among the languages, so its code is shown in place of a label.
  rows = ReviewRows(b, s, {});
  EXPECT_EQ(rows[0][1], "all ready footage in the production, including this upload");
  EXPECT_EQ(rows[7][1], "gd");
  EXPECT_EQ(rows[8][1], "Shore Watch");

  PayOffer unpaid = PayFor(s);
  EXPECT_EQ(unpaid.button, "Confirm and pay £25");
  EXPECT_EQ(unpaid.pay,
            "£25 for this generation. You pay securely with Stripe in your browser. If a generation fails, "
            "send the "
            "report from the Cut Room and Vornak restores it.");
  EXPECT_TRUE(unpaid.needs_terms);
  s.PriceLabel = "€29";
  s.TaxNote = "incl. VAT";
  EXPECT_EQ(
      PayFor(s).pay,
      "€29 for this generation (incl. VAT). You pay securely with Stripe in your browser. If a generation "
      "fails, send the report from the Cut Room and Vornak restores it.");
  // The price and tax note are still set, so this also proves that CanStart takes precedence over
  // them.
  s.CanStart = true;
  PayOffer paid = PayFor(s);
  EXPECT_EQ(paid.button, "Confirm and start");
  EXPECT_EQ(paid.pay, "Uses the rough cut generation already paid for on this production.");
  EXPECT_FALSE(paid.needs_terms);
}

TEST(RoughCutBrief, Fields) {
  json fields = BriefFields(SaleState());
  ASSERT_EQ(fields.size(), 6u);
  EXPECT_EQ(fields[0], json::parse(R"({"key":"film_type","label":"Kind of film","default":"observational",
    "choices":[{"key":"observational","label":"Observational documentary"},{"key":"promo","label":"Promo"}]})"));
  // The indexes pin the dialog's order as well as the content: moving an entry of kBriefFields
  // breaks them.
  EXPECT_EQ(fields[3]["key"], "running_minutes");
  EXPECT_EQ(fields[3]["default"], "5");
  // A field without a list must give an empty array, not null.
  EXPECT_EQ(fields[5]["choices"], json::array());
}

// The lower-case "int" beside "EXT" lets the tests see that the answer comes out in capitals. The
// second person has no role, and both questions are open.
Discovery Found() {
  Discovery d;
  d.Title = "Shore Watch";
  d.People = {{"p1", "Morag", "Cox", "named at 0:12", "high", {}}, {"p2", "Iain", "", "heard", "low", {}}};
  d.Locations = {{"l1", "Boathouse", "int"}, {"l2", "Harbour", "EXT"}};
  d.Questions = {{"q1", "Who is the skipper?"}, {"q2", "What year?"}};
  return d;
}

TEST(RoughCutCheck, Answer) {
  // The request mixes good entries with ones that must not get through. Ids absent from Found()
  // (p9, l7, q9) and the numeric id are dropped, as is the blank answer to q2. The unticked p2 may
  // have an empty name, and its missing role becomes an empty text. "inside" is no valid int_ext,
  // and the answer holds "EXT", as Found() has it.
  json request = json::parse(R"({"title":"  Shore Watch ","notes":" none ",
    "people":[{"id":"p1","include":true,"name":" Morag ","role":" Cox "},
              {"id":"p2","include":false,"name":""},
              {"id":"p9","include":true,"name":"Stranger"},
              {"id":3,"include":"yes"}],
    "places":[{"id":"l1","include":true,"name":" Boathouse ","int_ext":"int"},
              {"id":"l2","include":false,"name":"Harbour","int_ext":"inside"},
              {"id":"l7","include":true,"name":"Elsewhere","int_ext":"INT"}],
    "answers":{"q1":"  Morag  ","q2":"   ","q9":"not asked"}})");
  auto a = BuildConfirmAnswer(request, Found());
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->title, "Shore Watch");
  EXPECT_EQ(a->notes, "none");
  EXPECT_EQ(a->people, json::parse(R"([{"id":"p1","include":true,"name":"Morag","role":"Cox"},
    {"id":"p2","include":false,"name":"","role":""}])"));
  EXPECT_EQ(a->locations, json::parse(R"([{"id":"l1","include":true,"name":"Boathouse","int_ext":"INT"},
    {"id":"l2","include":false,"name":"Harbour","int_ext":"EXT"}])"));
  EXPECT_EQ(a->answers, json::parse(R"({"q1":"Morag"})"));

  // The first entry has a name of spaces only, which counts as no name once trimmed. The others
  // send the wrong JSON kind for a list or object, and the whole answer is refused.
  struct {
    const char* request;
    const char* error;
  } refused[] = {
      {R"({"people":[{"id":"p1","include":true,"name":"   "}]})",
       "give every ticked person a name, or untick them"},
      {R"({"people":{"id":"p1"}})", "could not read the check's answer: people is not a list"},
      {R"({"places":"l1"})", "could not read the check's answer: places is not a list"},
      {R"({"answers":["Morag"]})", "could not read the check's answer: answers is not an object"},
  };
  // Without an answers file everything found is taken as found; a nameless person stays out.
  Discovery nameless = Found();
  nameless.People[1].Name = " ";
  // AcceptAll's output goes through the same BuildConfirmAnswer as a page's request. Had it ticked
  // the nameless person, the call would fail with the missing-name error.
  auto all = BuildConfirmAnswer(AcceptAll(nameless), nameless);
  ASSERT_TRUE(all) << all.error().Message();
  EXPECT_EQ(all->title, "Shore Watch");
  EXPECT_EQ(all->people, json::parse(R"([{"id":"p1","include":true,"name":"Morag","role":"Cox"},
    {"id":"p2","include":false,"name":"","role":""}])"));
  EXPECT_EQ(all->locations[0],
            json::parse(R"({"id":"l1","include":true,"name":"Boathouse","int_ext":"INT"})"));

  for (const auto& r : refused) {
    auto got = BuildConfirmAnswer(json::parse(r.request), Found());
    ASSERT_FALSE(got) << r.request;
    EXPECT_EQ(got.error().Message(), r.error);
  }
}

// One fixed moment serves both for dating the automations and as the time passed to
// currentAutomation, so an age of 14 days is exactly 14 and the limit can be tested without drift.
const Time kNow = Time::Now();

Automation Auto(const std::string& id, const std::string& status, int days_old, int64_t job = 0) {
  Automation a;
  a.ID = id;
  a.Status = AutoStatus::FromWord(status);
  a.JobID = job;
  a.CreatedAt = Time(kNow.point() - std::chrono::days(days_old));
  return a;
}

TEST(RoughCutView, CurrentAutomation) {
  auto shown = [&](std::vector<Automation> autos) {
    auto a = currentAutomation(autos, kNow);
    return a ? a->ID : std::string("none");
  };
  EXPECT_EQ(shown({}), "none");
  // A running automation is shown however old it is, and goes before a newer finished one.
  EXPECT_EQ(shown({Auto("live", "running", 30), Auto("done", "done", 1)}), "live");
  // Finished ones are shown for less than 14 days: 13 days still counts and 20 does not. The
  // cancelled one is passed over although it is the newest.
  EXPECT_EQ(shown({Auto("old", "done", 20), Auto("done", "done", 13), Auto("gone", "cancelled", 0)}), "done");
  EXPECT_EQ(shown({Auto("failed", "failed", 13), Auto("old", "done", 15)}), "failed");
  // Exactly 14 days is already too old, which fixes the edge of the window.
  EXPECT_EQ(shown({Auto("old", "done", 14), Auto("gone", "cancelled", 0)}), "none");
}

TEST(RoughCutView, ActionsByStatus) {
  struct {
    Automation a;
    const char* action;
    bool can_cancel;
  } cases[] = {
      {Auto("a", "awaiting_payment", 0), "Pay…", true},
      {Auto("a", "waiting_uploads", 0), "", true},
      {Auto("a", "starting", 0), "", false},  // its start may have used the generation
      {Auto("a", "running", 0, 5), "", false},
      {Auto("a", "building", 0, 5), "", false},
      {Auto("a", "confirm", 0, 5), "Check names…", false},
      {Auto("a", "done", 0, 5), "Open rough cut", false},
      {Auto("a", "cancelled", 0), "", false},
      {Auto("a", "failed", 0), "Send report…", true},
  };
  // All the cases share one id, so the status word is added to each message to tell which one
  // failed.
  for (const auto& c : cases) {
    json v = AutoView(c.a);
    EXPECT_EQ(v["action"], c.action) << c.a.Status.Word();
    EXPECT_EQ(v["can_cancel"], c.can_cancel) << c.a.Status.Word();
    // No automation in the table has a ProjectURL, and the member must then be absent rather than
    // empty.
    EXPECT_FALSE(v.contains("project_url"));
  }
  Automation retry = Auto("a", "failed", 0);
  // Only this flag separates the retry from the failed case in the table: it turns "Send report…"
  // into "Edit and retry…".
  retry.Retryable = true;
  retry.ProjectURL = "https://vornak.app/productions/cut_room.php?id=1&project=2";
  EXPECT_EQ(AutoView(retry)["action"], "Edit and retry…");
  EXPECT_EQ(AutoView(retry)["project_url"], retry.ProjectURL);
}

}  // namespace
}  // namespace vornak
