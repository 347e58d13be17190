// The rough cut's page requests on the real client against the stand-in: ordering (terms, one
// order and one checkout at a time, checkout addresses refused), retrying, the rough cut's button
// in each state, and the names-and-places check answered once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "core/api/tokens.h"
#include "core/bridge/windowless_host.h"
#include "core/session/session.h"
#include "core/testing/devservice.h"
#include "ostrel/app/app.h"
#include "ostrel/app/service.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// Both Order and Auto use this story, so a test can tell that a brief handed back by rcBegin is
// the order's own.
const char* const kStory = "A ferry skipper keeps the last winter crossing running.";

// The window's host: remembers what it was asked to open and the scripts it was given (events).
class RecordingHost : public WindowlessHost {
 public:
  std::vector<std::string> Opened() {
    std::lock_guard l(mu);
    return opened;
  }
  std::vector<std::string> Scripts() {
    std::lock_guard l(mu);
    return scripts;
  }
  void Eval(const std::string& s) override {
    std::lock_guard l(mu);
    scripts.push_back(s);
  }
  Status OpenExternal(const std::string& a) override {
    std::lock_guard l(mu);
    opened.push_back(a);
    return {};
  }

 private:
  // Guards both lists, since a test may send requests from several threads at once; the getters
  // return copies, so a caller reads them without the lock.
  std::mutex mu;
  std::vector<std::string> opened, scripts;
};

// Runs an App against a DevService, with its data in a temporary directory. A test may Seed the
// queue file first, must then Open the app, and after that acts as the page through Ask and
// changes the service's side with ServiceHas. What came of it is read from the queue, the host and
// the service's own state.
class RoughCutRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = DevService::Start();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(*s);
    // Environment variables belong to the whole process, so the three set here are unset in
    // TearDown, or they would carry over into the next test.
    setenv("XDG_DATA_HOME", (dir / "user").c_str(), 1);
    setenv("VORNAK_DESKTOP_DEV", "1", 1);
    setenv("VORNAK_SITE", svc->URL().c_str(), 1);
    auto reply = svc->SignInAs();
    ASSERT_TRUE(reply) << reply.error().Message();
    // The session goes into the same directory that Open later gives to both the service and the
    // app, so it has to be saved before Open.
    SaveSession(dir, tokensFromResponse(*reply, std::nullopt));
    // The job stays where a test puts it unless the test moves it.
    ASSERT_TRUE(svc->Faults({{"rough_cut", {{"advance", "manual"}, {"payment_pending_ms", 0}}}}));
  }
  void TearDown() override {
    // The app goes first, while the service and the environment it was opened with are still
    // there.
    app.reset();
    unsetenv("VORNAK_SITE");
    unsetenv("VORNAK_DESKTOP_DEV");
    unsetenv("XDG_DATA_HOME");
  }

  // Orders already in the queue file when the program starts.
  void Seed(const std::vector<Automation>& autos) {
    // Writes the queue file whole, replacing what was there, so it belongs before Open. The stream
    // is a temporary that closes at the end of its statement, which leaves the file complete for
    // loadProductions.
    json list = json::array();
    for (const Automation& a : autos) list.push_back(a.ToJSON());
    std::ofstream(dir / "queue.json") << json{{"items", json::array()}, {"automations", list}}.dump();
  }
  // May be called again after app.reset() to act as a restart: dir, host and svc stay, so the
  // queue file and the list of opened addresses carry over. A failed ASSERT in here leaves only
  // this function, not the test that called it.
  void Open() {
    AppOptions o;
    o.dir = dir;
    o.host = host;
    o.service = OpenOstrelService(dir);
    app = std::make_unique<App>(std::move(o));
    ASSERT_TRUE(app->loadProductions());
  }
  // Names only what changes: OrderOpensOneCheckoutOnly sets pending_until back to 0 and still
  // counts on the generation it gave the production earlier. The changes are taken by value
  // because the production's id is added to them.
  void ServiceHas(int64_t production, json changes) {
    changes["prod_id"] = production;
    ASSERT_TRUE(svc->Faults({{"rough_cut_state", changes}}));
  }
  // The service's own record, keyed by the production id as text (101 is "101"); it shows which
  // checkouts and confirms really reached the service.
  json RoughCut(int64_t production) { return (*svc->State())["rough_cut"][std::to_string(production)]; }
  // The last check the page was handed ("" when none): a state push may follow it.
  std::string LastCheckSent() {
    // The search is for the event's exact text, so it needs "event" to be the first key and the
    // JSON to be written without spaces.
    std::string last;
    for (const std::string& script : host->Scripts())
      if (script.find("{\"event\":\"confirm\"") != std::string::npos) last = script;
    return last;
  }
  // How many times the page was handed a check.
  size_t ChecksSent() {
    // Each script adds 0 or 1, so two checks inside one script would count once.
    size_t n = 0;
    for (const std::string& script : host->Scripts())
      n += script.find("{\"event\":\"confirm\"") != std::string::npos;
    return n;
  }

  // The page's request; its error's text, or the answer.
  Result<json> Ask(const std::string& method, const json& params) {
    // The wait comes before the result is looked at, on failure too, so a test can check the
    // queue, the host and the service straight after Ask returns.
    auto r = app->dispatch(method, params);
    app->WaitForTasks();
    if (!r) return std::unexpected(r.error());
    // A request that succeeds without a value gives null JSON, which still counts as success in an
    // ASSERT_TRUE.
    if (!r->has_value()) return json();
    return std::get<json>(**r);
  }
  // The length appears twice on purpose: running_minutes is the text "3" among the options, while
  // target_minutes is 0. An empty auto_id means a new order, and a filled one asks for that order
  // to be retried.
  static json Order(int64_t production, bool accept, const std::string& auto_id = "",
                    const std::string& story = kStory) {
    return json{{"production_id", production},
                {"auto_id", auto_id},
                {"brief",
                 {{"story", story},
                  {"must_use", ""},
                  {"language", "en"},
                  {"options", {{"film_type", "observational"}, {"running_minutes", "3"}, {"title", ""}}},
                  {"all_footage", false},
                  {"target_minutes", 0}}},
                {"accept", accept}};
  }
  // An order as the queue file would hold it. Retryable keeps its default, so a test that wants a
  // retry sets it itself, and every production other than 101 is called "Night Ferry".
  static Automation Auto(const std::string& id, int64_t production, const std::string& status,
                         int64_t job = 0) {
    Automation a;
    a.ID = id;
    a.ProductionID = production;
    a.Production = production == 101 ? "The Long Shore" : "Night Ferry";
    a.Brief.Story = kStory;
    a.Status = AutoStatus::FromWord(status);
    a.Detail = "as it was";
    a.JobID = job;
    a.TermsVersion = "2026-03";
    a.CreatedAt = Time::Now();
    return a;
  }

  // Members are destroyed in reverse order, so app goes before host, the directory and svc. dir is
  // initialised from folder_ and has to stay below it.
  std::unique_ptr<DevService> svc;
  TestDir folder_{"ostrel-rc"};
  fs::path dir = folder_.path();
  std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
  std::unique_ptr<App> app;
};

// Follows one order from unticked terms to a seen payment. Ordering and paying are each asked for
// twice, yet the service ends with one checkout and the browser with one opened page.
TEST_F(RoughCutRequests, OrderOpensOneCheckoutOnly) {
  Open();
  auto refused = Ask("rcConfirm", Order(101, false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "tick that you accept the AI Rough Cut terms first");
  // The refusal has to come before the order is queued, or an order without accepted terms would
  // be left behind.
  EXPECT_TRUE(app->queue().Automations().empty());

  auto ordered = Ask("rcConfirm", Order(101, true));
  ASSERT_TRUE(ordered) << ordered.error().Message();
  EXPECT_EQ((*ordered)["started"], true);
  EXPECT_EQ((*ordered)["paying"], true);
  auto autos = app->queue().Automations();
  ASSERT_EQ(autos.size(), 1u);
  const Automation& a = autos[0];
  EXPECT_EQ(a.ID, (*ordered)["auto_id"]);
  EXPECT_EQ(a.Status, AutoStatusKind::kAwaitingPayment);
  EXPECT_EQ(a.Detail, "Waiting for payment — finish paying in your browser");
  EXPECT_EQ(a.Production, "The Long Shore");
  EXPECT_EQ(a.TermsVersion, "2026-03");
  // Order sent running_minutes "3" and target_minutes 0: the option is turned into the target and
  // taken out of the options.
  EXPECT_EQ(a.Brief.TargetMinutes, 3);
  EXPECT_FALSE(a.Brief.Options->contains("running_minutes"));
  ASSERT_EQ(host->Opened().size(), 1u);
  EXPECT_TRUE(host->Opened()[0].starts_with(svc->URL() + "/checkout/session?id=")) << host->Opened()[0];
  json view = app->State();
  EXPECT_EQ(
      view["notice"],
      "Pay in your browser. Uploading carries on, and the rough cut starts as soon as Vornak confirms the "
      "payment.");
  EXPECT_EQ(view["notice_kind"], "info");
  EXPECT_EQ(view["automation"]["action"], "Pay…");

  // A second confirmation (a second review left open, a double click) makes no second order.
  auto again = Ask("rcConfirm", Order(101, true));
  ASSERT_FALSE(again);
  EXPECT_EQ(
      again.error().Message(),
      "a rough cut for “The Long Shore” is already on order (Waiting for payment — finish paying in your "
      "browser); carry on with it from the window");
  EXPECT_EQ(app->queue().Automations().size(), 1u);
  EXPECT_EQ(RoughCut(101)["checkouts"].size(), 1u);
  // Opening a brief for the same production does not fail; it points the page at the order that is
  // already there.
  auto begun = Ask("rcBegin", json{{"production_id", 101}});
  ASSERT_TRUE(begun);
  EXPECT_EQ((*begun)["existing"]["id"], a.ID);

  // "Pay…" while the service is confirming a payment, or has it: no second checkout.
  ServiceHas(101, {{"generations", 1}, {"pending_until", (Time::Now().UnixSeconds() + 600) * 1000}});
  // pending_until is in milliseconds, ten minutes ahead here. A payment still being confirmed
  // holds "Pay…" back even though the production already has a generation.
  auto pending = Ask("rcAction", json{{"id", a.ID}});
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().Message(),
            "a payment for this production is still being confirmed — try again in a minute");
  // Zero ends the wait and leaves the generation in place, so the next "Pay…" finds the order paid
  // and opens nothing.
  ServiceHas(101, {{"pending_until", 0}});
  auto paid = Ask("rcAction", json{{"id", a.ID}});
  ASSERT_TRUE(paid) << paid.error().Message();
  EXPECT_EQ(*paid,
            json::parse(R"({"done":true,"detail":"Paid — waiting for the footage to finish uploading"})"));
  EXPECT_EQ(host->Opened().size(), 1u);
  EXPECT_EQ(RoughCut(101)["checkouts"].size(), 1u);
  // Ask has already waited for the tasks, so the status read here is the one that pass left.
  EXPECT_NE(app->queue().Automations()[0].Status, AutoStatusKind::kAwaitingPayment)
      << "the pass it started saw the payment";
}

// "Pay…" twice at once, and again later: one checkout session, opened each time.
TEST_F(RoughCutRequests, TwoPaysAtOnceMakeOneCheckout) {
  Seed({Auto("unpaid000000", 101, "awaiting_payment")});
  Open();
  // Holding both checkout calls for half a second makes the clicks overlap. Without the delay one
  // could finish before the other began, and the test would say nothing about two at once.
  ASSERT_TRUE(svc->Faults(
      {{"fail",
        {{"path", "/api/prod_rough_cut.php"}, {"action", "checkout"}, {"delay_ms", 500}, {"count", 2}}}}));
  // Sized before the threads start and not resized, so each thread writes its own element without
  // a lock; the answers are read only after both have joined.
  std::vector<Result<json>> answers(2);
  std::vector<std::thread> clicks;
  for (auto& answer : answers)
    clicks.emplace_back([&] { answer = Ask("rcAction", json{{"id", "unpaid000000"}}); });
  for (auto& t : clicks) t.join();
  for (const auto& answer : answers) ASSERT_TRUE(answer) << answer.error().Message();
  EXPECT_EQ(RoughCut(101)["checkouts"].size(), 1u);
  auto opened = host->Opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], opened[1]) << "the second click opens the same session";

  // The order keeps its session: a later "Pay…", after a restart, opens it again.
  app.reset();
  // Seed is not called again: the new app reads the queue file as the first one left it.
  Open();
  ASSERT_TRUE(Ask("rcAction", json{{"id", "unpaid000000"}}));
  EXPECT_EQ(RoughCut(101)["checkouts"].size(), 1u);
  EXPECT_EQ(host->Opened().back(), opened[0]);
}

// The service hands out a bad checkout address in two ways, and neither reaches the browser. The
// order from the first try stays in the queue, so once the address is normal "Pay…" works on that
// same order.
TEST_F(RoughCutRequests, CheckoutAddressesRefused) {
  Open();
  ASSERT_TRUE(svc->Faults({{"rough_cut", {{"checkout", "not_https"}}}}));
  auto r = Ask("rcConfirm", Order(101, true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Vornak returned an unexpected payment page");
  auto autos = app->queue().Automations();
  ASSERT_EQ(autos.size(), 1u) << "the order stays, waiting for its payment";
  EXPECT_EQ(autos[0].Status, AutoStatusKind::kAwaitingPayment);
  EXPECT_EQ(app->State()["automation"]["action"], "Pay…");

  // The message differs from the one before, which shows that a second, separate check refused
  // this address.
  ASSERT_TRUE(svc->Faults({{"rough_cut", {{"checkout", "elsewhere"}}}}));
  auto again = Ask("rcAction", json{{"id", autos[0].ID}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "Vornak returned an unexpected payment address");
  EXPECT_TRUE(host->Opened().empty());

  ASSERT_TRUE(svc->Faults({{"rough_cut", {{"checkout", "normal"}}}}));
  auto paying = Ask("rcAction", json{{"id", autos[0].ID}});
  ASSERT_TRUE(paying) << paying.error().Message();
  EXPECT_EQ(host->Opened().size(), 1u);
}

// Two failed orders take the two ways a retry can go. The first still has a paid generation, so it
// starts again in place under the same id. The second has none, so it is cancelled and a new order
// waits for payment, which takes the queue from two orders to three.
TEST_F(RoughCutRequests, Retry) {
  Automation kept = Auto("retrykept000", 101, "failed"), renewed = Auto("retrynew0000", 102, "failed");
  kept.Retryable = renewed.Retryable = true;
  Seed({kept, renewed});
  Open();
  // The Long Shore still has its paid generation; Night Ferry's is gone but can be bought again.
  ServiceHas(101,
             {{"generations", 1}, {"job", {{"id", 40}, {"status", "failed"}, {"status_label", "Failed"}}}});

  // The production is sent as 0, so the 101 expected back can only come from the order being
  // retried.
  auto begun = Ask("rcBegin", json{{"production_id", 0}, {"auto_id", kept.ID}});
  ASSERT_TRUE(begun) << begun.error().Message();
  EXPECT_EQ((*begun)["brief"]["story"], kStory)
      << "the failed order's brief, though the service's job failed";
  EXPECT_EQ((*begun)["production_id"], 101);

  // The terms are not accepted here and the retry still goes through, since its generation is
  // already paid for. The edited story has to replace the one in the queue.
  auto r = Ask("rcConfirm", Order(101, false, kept.ID, "The skipper's last winter, told by her crew."));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, json::parse(R"({"started":true,"auto_id":"retrykept000"})"));
  auto autos = app->queue().Automations();
  ASSERT_EQ(autos.size(), 2u);
  EXPECT_EQ(autos[0].Brief.Story, "The skipper's last winter, told by her crew.");
  EXPECT_NE(autos[0].Status, AutoStatusKind::kFailed);
  EXPECT_TRUE(host->Opened().empty());

  // No generation was set for 102, so this retry is a new purchase: it accepts the terms and opens
  // a checkout.
  auto bought = Ask("rcConfirm", Order(102, true, renewed.ID));
  ASSERT_TRUE(bought) << bought.error().Message();
  EXPECT_EQ((*bought)["paying"], true);
  autos = app->queue().Automations();
  ASSERT_EQ(autos.size(), 3u);
  EXPECT_EQ(autos[1].Status, AutoStatusKind::kCancelled);
  EXPECT_EQ(autos[2].Status, AutoStatusKind::kAwaitingPayment);
  EXPECT_EQ(host->Opened().size(), 1u);

  // The same retry sent again: no second order, no second payment.
  auto twice = Ask("rcConfirm", Order(102, true, renewed.ID));
  // The id still names the cancelled order and not the one that replaced it, which is why the
  // refusal speaks of a cancelled rough cut.
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Message(), "that rough cut was cancelled; order a new one instead");
  EXPECT_EQ(app->queue().Automations().size(), 3u);
  EXPECT_EQ(host->Opened().size(), 1u);
}

// Only a failure that left its generation unused is retried: anything else would be a new payment
// made by mistake, so the brief and the order both refuse it and nothing reaches the checkout.
TEST_F(RoughCutRequests, RetryOfWhatCannotBeRetried) {
  // Unlike the failures in Retry, the spent one keeps Retryable at its default, and that is what
  // makes it a used generation here.
  Automation done = Auto("done00000000", 101, "done", 5), spent = Auto("spent0000000", 101, "failed", 6),
             live = Auto("live00000000", 102, "awaiting_payment");
  // The refusal quotes the order's Detail in brackets, so the seeded text has to match the
  // expected message.
  live.Detail = "Waiting for payment — finish paying in your browser";
  Seed({done, spent, live});
  Open();
  struct {
    std::string id;
    std::string error;
  } cases[] = {
      {done.ID, "that rough cut is finished; order a new one instead"},
      {spent.ID,
       "that rough cut used its paid generation, so it can't be retried — send the report from the Cut Room "
       "and "
       "Vornak restores the generation"},
      {live.ID,
       "that rough cut is still on order (Waiting for payment — finish paying in your browser); it doesn't "
       "need "
       "retrying"},
      {"gone00000000", "that rough cut is no longer listed"},
  };
  // Both requests are tried with each id, because rcConfirm can be sent without opening the brief
  // first. Order names production 101 even for the live order of 102, and the error still has to
  // describe the order behind the id.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto begun = Ask("rcBegin", json{{"production_id", 0}, {"auto_id", c.id}});
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error().Message(), c.error);
    auto ordered = Ask("rcConfirm", Order(101, true, c.id));
    ASSERT_FALSE(ordered);
    EXPECT_EQ(ordered.error().Message(), c.error);
  }
  // The three seeded orders and no fourth: a refused confirmation adds nothing.
  EXPECT_EQ(app->queue().Automations().size(), 3u);
  EXPECT_TRUE(RoughCut(101)["checkouts"].empty());
  EXPECT_TRUE(host->Opened().empty());
}

// A failure that may be retried but is out of the window's view (older than two weeks) no longer
// blocks its production: a new brief opens as its retry, and ordering retries it.
TEST_F(RoughCutRequests, ARetryableFailureOutOfView) {
  Automation old = Auto("oldfailure00", 101, "failed");
  old.Retryable = true;
  // Auto stamps orders with the present time, so the age is set by hand: 20 days is past the 14
  // the window shows.
  old.CreatedAt = Time(Time::Now().point() - std::chrono::days(20));
  Seed({old});
  Open();
  EXPECT_TRUE(app->State()["automation"].is_null()) << "out of view";
  ServiceHas(101, {{"generations", 1}});
  auto begun = Ask("rcBegin", json{{"production_id", 101}});
  ASSERT_TRUE(begun) << begun.error().Message();
  EXPECT_FALSE(begun->contains("existing"));
  EXPECT_EQ((*begun)["auto_id"], old.ID);
  EXPECT_EQ((*begun)["brief"]["story"], kStory);
  // Neither an auto_id nor accepted terms are sent. The old order is found through its production,
  // and the generation set above lets it run again without a payment, so the queue stays at one
  // order.
  auto ordered = Ask("rcConfirm", Order(101, false));
  ASSERT_TRUE(ordered) << ordered.error().Message();
  EXPECT_EQ((*ordered)["auto_id"], old.ID);
  auto autos = app->queue().Automations();
  ASSERT_EQ(autos.size(), 1u);
  EXPECT_NE(autos[0].Status, AutoStatusKind::kFailed);
}

// Presses the button for an order in each state and checks both the reply and what the browser was
// given. The test sets up no job on the service for the order waiting on its check, so that one is
// refused.
TEST_F(RoughCutRequests, ButtonByStatus) {
  Automation done = Auto("done00000000", 101, "done", 5), failed = Auto("failed000000", 101, "failed"),
             retry = Auto("retry0000000", 101, "failed"), running = Auto("running00000", 102, "running", 6),
             confirm = Auto("confirm00000", 102, "confirm", 7);
  done.ProjectURL = svc->URL() + "/productions/cut_room.php?id=101&project=77";
  // Apart from their ids, this flag is all that separates retry from failed: with it the page is
  // told to open a retry, without it the button opens the Cut Room.
  retry.Retryable = true;
  running.Detail = "Watching the footage · 18%";
  Seed({done, failed, retry, running, confirm});
  Open();
  struct {
    std::string id;
    std::string answer;  // or the error
    std::string opened;
  } cases[] = {
      {done.ID, R"({"done":true})", done.ProjectURL},
      {failed.ID, R"({"done":true})", svc->URL() + "/productions/cut_room.php?id=101"},
      {retry.ID, R"({"retry":true})", ""},
      {running.ID, R"({"done":true,"detail":"Watching the footage · 18%"})", ""},
      {confirm.ID, "that rough cut no longer needs confirming", ""},
      {"gone00000000", "that rough cut is no longer listed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Opened addresses add up over the loop, so a case that opens nothing compares the count with
    // the one before it, and the others look at the last entry.
    size_t before = host->Opened().size();
    auto r = Ask("rcAction", json{{"id", c.id}});
    // A leading brace marks an expected reply as JSON; other text is the error's message.
    if (c.answer.starts_with("{")) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, json::parse(c.answer));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.answer);
    }
    auto opened = host->Opened();
    if (c.opened.empty())
      EXPECT_EQ(opened.size(), before);
    else
      EXPECT_EQ(opened.back(), c.opened);
  }
  // The window shows the newest live order, the last in the queue.
  EXPECT_EQ(app->State()["automation"]["id"], confirm.ID);
}

// Takes one check through its whole life: not yet handed out, sent to the page, put off, sent
// again, refused for a missing name, answered, and refused when answered again. rcSubmitConfirm
// works only while the check is with the page.
TEST_F(RoughCutRequests, CheckAnsweredOnce) {
  // The first person's keys are capitalised and the second's are lower case, so both spellings
  // have to be read. The second one's low confidence is what the "low":true looked for below comes
  // from.
  json job = json::parse(R"({"id":900,"status":"awaiting_confirmation","status_label":"Waiting","progress":60,
    "discovery":{"title":"The Long Shore","logline":"A winter.",
      "people":[{"ID":"p1","Name":"Mara Quinn","Role":"Skipper","Evidence":"pier","Confidence":"high"},
                {"id":"p2","name":"Tom","role":"Deckhand","evidence":"twice","confidence":"low"}],
      "locations":[{"id":"l1","name":"Harbour","int_ext":"ext"},{"id":"l2","name":"Wheelhouse","int_ext":"int"}],
      "questions":[{"id":"q1","question":"Who waves?"}]}})");
  ServiceHas(101, {{"job", job}});
  Automation a = Auto("check0000000", 101, "confirm", 900);
  Seed({a});
  Open();
  // The order is in the confirm state, but this app has not yet handed the page a check, so there
  // is nothing to put off.
  auto r = Ask("rcSubmitConfirm", json{{"auto_id", a.ID}, {"later", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "that check is no longer waiting");

  // "Check names…" asks the service and hands the check to the page.
  ASSERT_TRUE(Ask("rcAction", json{{"id", a.ID}}));
  const std::string check = LastCheckSent();
  ASSERT_FALSE(check.empty());
  EXPECT_NE(check.find("\"low\":true"), std::string::npos);

  // "Later" lets it go until it is asked again.
  ASSERT_TRUE(Ask("rcSubmitConfirm", json{{"auto_id", a.ID}, {"later", true}}));
  EXPECT_FALSE(Ask("rcSubmitConfirm", json{{"auto_id", a.ID}, {"people", json::array()}}));
  ASSERT_TRUE(Ask("rcAction", json{{"id", a.ID}}));

  // Through BuildConfirmAnswer the title loses its outer spaces, the ticked p1 is refused for a
  // name of only spaces, and the unticked p2 may stay nameless. The page's "int" wins over the
  // "ext" found for l1, and "inside" is not a known word, so l2 becomes EXT although it was found
  // as int.
  json answer = json::parse(R"({"auto_id":"check0000000","title":" Last Crossing ","notes":"",
    "people":[{"id":"p1","include":true,"name":"   ","role":"Skipper"},{"id":"p2","include":false,"name":""}],
    "places":[{"id":"l1","include":true,"name":"Harbour","int_ext":"int"},
              {"id":"l2","include":true,"name":"Wheelhouse","int_ext":"inside"}],
    "answers":{"q1":" Her sister "}})");
  auto nameless = Ask("rcSubmitConfirm", answer);
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().Message(), "give every ticked person a name, or untick them");
  EXPECT_EQ(RoughCut(101)["confirms"].size(), 0u) << "nothing sent";

  // A refused answer leaves the check waiting, so the corrected one is accepted without asking for
  // the check again.
  answer["people"][0]["name"] = "Mara";
  auto sent = Ask("rcSubmitConfirm", answer);
  ASSERT_TRUE(sent) << sent.error().Message();
  EXPECT_EQ(*sent, json::parse(R"({"done":true})"));
  json confirms = RoughCut(101)["confirms"];
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(confirms[0]["job_id"], 900);
  EXPECT_EQ(confirms[0]["title"], "Last Crossing");
  EXPECT_EQ(confirms[0]["people"], json::parse(R"([{"id":"p1","include":true,"name":"Mara","role":"Skipper"},
    {"id":"p2","include":false,"name":"","role":""}])"));
  EXPECT_EQ(confirms[0]["locations"][0]["int_ext"], "INT");
  EXPECT_EQ(confirms[0]["locations"][1]["int_ext"], "EXT");
  EXPECT_EQ(confirms[0]["answers"], json::parse(R"({"q1":"Her sister"})"));
  EXPECT_EQ(app->State()["notice"], "Confirmed — Vornak is building the rough cut, script and transcript.");

  auto twice = Ask("rcSubmitConfirm", answer);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().Message(), "that check is no longer waiting");
  EXPECT_EQ(RoughCut(101)["confirms"].size(), 1u);

  // The service still says the job waits for a moment: the answered check is not sent again.
  size_t sent_before = ChecksSent();
  // Sets the same job once more, so the service reports it as awaiting confirmation after the
  // answer was taken.
  ServiceHas(101, {{"job", job}});
  // Runs one pass by hand. The order may show as waiting on its check, but the page must not be
  // handed a check it has already answered.
  ASSERT_TRUE(app->automator()->Tick(Context::Background()));
  EXPECT_EQ(app->queue().Automations()[0].Status, AutoStatusKind::kConfirm);
  EXPECT_EQ(ChecksSent(), sent_before);
}

// A check waiting for its answer reaches a page that loaded after it was sent, and is the
// signed-in account's alone: signing out ends it.
TEST_F(RoughCutRequests, AWaitingCheckOnReloadAndSignOut) {
  json job = json::parse(R"({"id":901,"status":"awaiting_confirmation","status_label":"Waiting",
    "discovery":{"title":"Shore","people":[{"id":"p1","name":"Mara"}]}})");
  ServiceHas(101, {{"job", job}});
  // Seeded as running, so it is the pass below that finds the job waiting and sends the check,
  // with no button pressed.
  Seed({Auto("check0000001", 101, "running", 901)});
  Open();
  ASSERT_TRUE(app->automator()->Tick(Context::Background()));
  ASSERT_EQ(ChecksSent(), 1u);
  // Goes straight to dispatch without Ask's wait, so the check has to be sent by the time hello
  // returns for the count below to hold.
  ASSERT_TRUE(app->dispatch("hello", json()));
  EXPECT_EQ(ChecksSent(), 2u) << "the page that has just loaded gets the check";
  ASSERT_TRUE(Ask("signOut", json()));
  // An empty list of people is a valid answer to a waiting check, so this refusal comes from
  // signing out and not from the answer.
  auto r = Ask("rcSubmitConfirm", json{{"auto_id", "check0000001"}, {"people", json::array()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "that check is no longer waiting");
  EXPECT_TRUE(RoughCut(101)["confirms"].empty());
}

// An unknown production is refused, a known one opens with the defaults, and then the service's
// state blocks both the brief and the order in three ways.
TEST_F(RoughCutRequests, BriefOpening) {
  Open();
  auto none = Ask("rcBegin", json{{"production_id", 555}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "choose a production first");

  auto brief = Ask("rcBegin", json{{"production_id", 101}});
  ASSERT_TRUE(brief) << brief.error().Message();
  EXPECT_EQ((*brief)["production"], "The Long Shore");
  EXPECT_EQ((*brief)["price"], "£25");
  EXPECT_EQ((*brief)["paid"], false);
  EXPECT_EQ((*brief)["footage"]["label"], "0 clip(s) in this upload");
  // Nothing has been ordered yet, so these are the values a new brief starts from: five minutes
  // and no options.
  EXPECT_EQ((*brief)["brief"]["target_minutes"], 5);
  EXPECT_EQ((*brief)["brief"]["options"], json::object());
  EXPECT_EQ((*brief)["fields"][0]["choices"][1],
            json::parse(R"({"key":"interview","label":"Interview-led documentary"})"));
  EXPECT_EQ((*brief)["terms"]["version"], "2026-03");

  struct {
    json service;
    const char* error;
  } cases[] = {
      {{{"job", {{"id", 3}, {"status", "watching"}, {"status_label", "Watching the footage"}}}},
       "a rough cut is already being made for “The Long Shore” (Watching the footage); wait for it to finish "
       "before "
       "starting another"},
      {{{"job", nullptr}, {"generations", 1}, {"pending_until", (Time::Now().UnixSeconds() + 600) * 1000}},
       "a payment for this production is still being confirmed — try again in a minute"},
      {{{"pending_until", 0}, {"generations", 0}, {"on_sale", false}},
       "automatic rough cuts aren't on sale yet; your clips still upload"},
  };
  // Each case builds on the service state left by the one before, so their order matters: the
  // second clears the first's job with null, and the third clears the second's pending payment and
  // generation before it takes rough cuts off sale.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    ServiceHas(101, c.service);
    auto r = Ask("rcBegin", json{{"production_id", 101}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
    // Ordering checks the same: no order is left waiting for a payment that cannot happen.
    auto ordered = Ask("rcConfirm", Order(101, true));
    ASSERT_FALSE(ordered);
    EXPECT_EQ(ordered.error().Message(), c.error);
    EXPECT_TRUE(app->queue().Automations().empty());
  }
}

}  // namespace
}  // namespace vornak
