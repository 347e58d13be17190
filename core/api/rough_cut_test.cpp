// The rough-cut records as the service sends them (and as it should not), and the check of the
// checkout address that is opened in the user's browser.
#include "core/api/rough_cut.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/api/cut_room.h"
#include "core/base/state_word_testing.h"

namespace vornak {
namespace {

// The result is dereferenced without a check, so pass only literals that are valid JSON.
json Parse(const char* text) { return *ParseJSON(text); }

// The service's job and media words the program acts on each name one kind.
TEST(RoughCutRecords, EveryServiceStateKindHasItsOwnWord) {
  statetest::ExpectEveryKindHasItsWord<JobStatus>();
  statetest::ExpectEveryKindHasItsWord<MediaStatus>();
}

TEST(RoughCutRecords, FullStateWithJobAndDiscovery) {
  // One answer combines the awkward forms that must still decode: nulls for optional members, []
  // where an object is expected, unknown members at two levels, and person keys in mixed case.
  auto st = RCStateFromJSON(Parse(R"({
    "phase":"paid","price_label":"£25","tax_note":"incl. VAT","checkout_ready":true,"is_owner":true,
    "can_purchase":false,"can_start":true,"languages":{"en":"English","fr":"French"},
    "wizard":{"tone":{"warm":"Warm","serious":"Serious"},"pace":[]},
    "terms":{"version":"2026-03","url":"https://vornak.app/t","label":"AI Rough Cut terms"},
    "unknown":{"ignored":true},
    "job":{"id":77,"status":"awaiting_confirmation","status_label":"Check","progress":60,
      "result_project_id":null,"error":null,"outputs":[],
      "discovery":{"title":"Shore","logline":"L",
        "people":[{"ID":"p1","NAME":"Mara","Role":"Skipper","evidence":"e","Confidence":"low","clips":["A1"]},
                  {"id":"p2","name":"Tom","extra":5}],
        "locations":[{"id":"l1","name":"Harbour","int_ext":"ext"}],
        "questions":[{"id":"q1","question":"Who?"}]}}})"));
  // Asserted, not merely expected, because the lines below dereference the result.
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_TRUE(st->CanStart);
  EXPECT_EQ(st->Languages.List, (std::vector<Choice>{{"en", "English"}, {"fr", "French"}}));
  ASSERT_EQ(st->Wizard.size(), 2u);
  EXPECT_EQ(st->WizardChoices("tone")->Label("serious"), "Serious");
  // "pace" was sent as [] and is a known field with no choices; "audience" was not sent, so the
  // lookup gives a null pointer.
  EXPECT_TRUE(st->WizardChoices("pace")->List.empty());
  EXPECT_EQ(st->WizardChoices("audience"), nullptr);
  EXPECT_EQ(st->Terms.Version, "2026-03");
  ASSERT_TRUE(st->Job);
  EXPECT_EQ(st->Job->ID, 77);
  // A null id or error must leave the optional empty. A stored 0 or empty text would look like a
  // result or a failure.
  EXPECT_FALSE(st->Job->ResultProjectID);
  EXPECT_FALSE(st->Job->Error);
  // The reply has [] here, which leaves the default empty object in place.
  EXPECT_TRUE(st->Job->Outputs.is_object());
  ASSERT_TRUE(st->Job->Discovery);
  const Discovery& d = *st->Job->Discovery;
  ASSERT_EQ(d.People.size(), 2u);
  // Keys in any letter case fill the same fields.
  EXPECT_EQ(d.People[0].ID, "p1");
  EXPECT_EQ(d.People[0].Name, "Mara");
  EXPECT_EQ(d.People[0].Confidence, "low");
  EXPECT_EQ(d.People[0].Clips, std::vector<std::string>{"A1"});
  EXPECT_EQ(d.People[1].ID, "p2");
  EXPECT_EQ(d.People[1].Name, "Tom");
  // The value is kept in the letter case it was sent in, not normalised to "EXT".
  EXPECT_EQ(d.Locations[0].IntExt, "ext");
  EXPECT_EQ(d.Questions[0].Question, "Who?");
}

// A mistyped member is an error that names it, never a silent zero that decides about money.
TEST(RoughCutRecords, MistypedMembersAreErrors) {
  // Each state breaks a single member, so the expected message can come from nowhere else. The
  // cases go from the state's own members through choices and terms to the job and the entries of
  // its discovery.
  struct Case {
    const char* state;
    const char* error;
  } cases[] = {
      {R"({"can_start":"true"})", "state.can_start should be true or false"},
      {R"({"price_label":25})", "state.price_label should be a text"},
      {R"({"languages":["en"]})", "state.languages: expected an object of choices"},
      {R"({"wizard":{"tone":{"warm":1}}})", "state.wizard.tone: choice \"warm\" should be a text"},
      {R"({"terms":"v1"})", "expected terms to be an object"},
      {R"({"job":{"id":"77"}})", "job.id should be a whole number"},
      {R"({"job":{"id":1,"progress":"half"}})", "job.progress should be a number"},
      {R"({"job":{"id":1,"outputs":"none"}})", "job.outputs should be an object"},
      {R"({"job":{"id":1,"discovery":{"people":{"p1":{}}}}})", "discovery.people should be a list"},
      {R"({"job":{"id":1,"discovery":{"people":[{"Name":7}]}}})", "person.Name should be a text"},
      {R"({"job":{"id":1,"discovery":{"locations":[{"int_ext":true}]}}})", "place.int_ext should be a text"},
  };
  for (const Case& c : cases) {
    auto st = RCStateFromJSON(Parse(c.state));
    // The assertion ends the test at the first state that wrongly decodes, since there would be no
    // error to read; a wrong message only marks its case, and the loop goes on.
    ASSERT_FALSE(st) << c.state;
    EXPECT_EQ(st.error().Message(), c.error) << c.state;
  }
  // Missing is not mistyped: an empty object decodes, with permissions off and no job.
  auto empty = RCStateFromJSON(Parse("{}"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->CanStart);
  EXPECT_FALSE(empty->Job);
}

// The members the program never reads may change type on the service without stalling an order.
TEST(RoughCutRecords, UnusedMembersAreReadLeniently) {
  // Here reference is a number, stage_detail an object and origin a list, and the first person's
  // clips are a bare text. The same kinds of mismatch in members the program reads are errors in
  // the test above.
  auto st =
      RCStateFromJSON(Parse(R"({"job":{"id":9,"status":"writing","reference":12,"stage_detail":{"pass":2},
    "origin":["cut_room"],"discovery":{"people":[{"id":"p1","name":"Mara","clips":"A1"},
                                                 {"id":"p2","clips":[1,"B2"]}]}}})"));
  ASSERT_TRUE(st) << st.error().Message();
  ASSERT_TRUE(st->Job);
  EXPECT_EQ(st->Job->ID, 9);
  EXPECT_EQ(st->Job->Status, JobStatusKind::kWriting);
  ASSERT_TRUE(st->Job->Discovery);
  ASSERT_EQ(st->Job->Discovery->People.size(), 2u);
  EXPECT_EQ(st->Job->Discovery->People[0].Name, "Mara");
  // The number in [1,"B2"] is dropped and the text after it kept.
  EXPECT_EQ(st->Job->Discovery->People[1].Clips, std::vector<std::string>{"B2"});
}

TEST(RoughCutRecords, HugeDiscoveryListsAreCut) {
  json people = json::array();
  // 5000 entries are ten times the limit of 500; the null questions alongside check that null
  // reads as an empty list.
  for (int i = 0; i < 5000; ++i) people.push_back({{"id", std::to_string(i)}, {"name", "n"}});
  auto d = DiscoveryFromJSON(json{{"people", people}, {"questions", nullptr}});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->People.size(), kMaxDiscovered);
  // The ids count up from 0, so a last id of "499" shows that the first 500 were kept, in order.
  EXPECT_EQ(d->People.back().ID, std::to_string(kMaxDiscovered - 1));
  EXPECT_TRUE(d->Questions.empty());
}

// The checkout address is opened in the user's browser: only the provider's https origin.
TEST(CheckoutAddress, OnlyTheProvidersHttpsOrigin) {
  // The two messages tell apart an address that is not https or does not parse from one that leads
  // elsewhere or is written in an unaccepted form.
  const std::string page = "Vornak returned an unexpected payment page";
  const std::string elsewhere = "Vornak returned an unexpected payment address";
  struct Case {
    const char* address;
    std::string error;  // empty: accepted
  } cases[] = {
      {"https://checkout.stripe.com/c/pay/cs_live_a1#fid", ""},
      {"https://checkout.stripe.com/", ""},
      {"http://checkout.stripe.com/c/pay/cs_1", page},
      {"javascript:alert(1)", page},
      {"file:///etc/passwd", page},
      {"", page},
      {"checkout.stripe.com/c/pay", page},
      {"https://checkout.stripe.com.evil.example/c/pay", elsewhere},
      {"https://evil.example/https://checkout.stripe.com/", elsewhere},
      {"https://checkout.stripe.com@evil.example/c", elsewhere},
      {"https://user:pw@checkout.stripe.com/c", elsewhere},
      {"https://checkout.stripe.com:8443/c", elsewhere},
      {"https://pay.stripe.com/c", elsewhere},
      {"https://checkout.stripe.com", elsewhere},
      {"https://checkout.stripe.com/c\nhttps://evil.example/", elsewhere},
      {" https://checkout.stripe.com/c", elsewhere},
  };
  for (const Case& c : cases) {
    auto err = CheckoutAddressError(c.address, kCheckoutOrigin);
    // An accepted address has no error and is compared as empty text, matching the empty entries
    // in the table.
    EXPECT_EQ(err ? err->Message() : "", c.error) << c.address;
  }
}

// Under the development override the stand-in is the provider: its own http origin, and only it.
TEST(CheckoutAddress, DevelopmentOrigin) {
  // The variable belongs to the whole process, so it is cleared first in case the environment
  // already sets it.
  unsetenv("VORNAK_DESKTOP_DEV");
  EXPECT_EQ(CheckoutOriginFor("http://127.0.0.1:8787"), kCheckoutOrigin) << "no override, no local provider";
  EXPECT_EQ(CheckoutOriginFor("https://vornak.app"), kCheckoutOrigin);
  // The last argument replaces an existing value. The expectations below also need a build with
  // VORNAK_DEV_ORIGIN on, as devSite is false without it.
  setenv("VORNAK_DESKTOP_DEV", "1", 1);
  const std::string dev = CheckoutOriginFor("http://127.0.0.1:8787");
  EXPECT_EQ(dev, "http://127.0.0.1:8787");
  // The override alone is not enough: a site that is not on the loopback address keeps the real
  // provider.
  EXPECT_EQ(CheckoutOriginFor("https://vornak.app"), kCheckoutOrigin);
  EXPECT_FALSE(CheckoutAddressError("http://127.0.0.1:8787/checkout/session?id=cs_1", dev));
  // Port 9999 is not 8787, so this is not the same origin, and being plain http it fails the
  // scheme check first.
  EXPECT_EQ(CheckoutAddressError("http://127.0.0.1:9999/checkout/session?id=cs_1", dev)->Message(),
            "Vornak returned an unexpected payment page");
  EXPECT_EQ(CheckoutAddressError("http://checkout.example.test/c", dev)->Message(),
            "Vornak returned an unexpected payment page");
  // With the local origin in use even the real provider is refused. Its https passes the scheme
  // check, so the origin check gives the other message.
  EXPECT_EQ(CheckoutAddressError("https://checkout.stripe.com/c", dev)->Message(),
            "Vornak returned an unexpected payment address");
  // The reverse case: a local http address is refused when the real provider's origin is in use.
  EXPECT_FALSE(CheckoutAddressError("http://127.0.0.1:8787/checkout", kCheckoutOrigin) == std::nullopt);
  // Cleared again so that tests run later in this process do not see the override.
  unsetenv("VORNAK_DESKTOP_DEV");
}

}  // namespace
}  // namespace vornak
