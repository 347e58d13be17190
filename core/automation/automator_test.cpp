// The rough-cut driver against the stand-in: every order status against every state of the
// service's job, the start with its version ids, the check handed over once, the finished rough
// cut's addresses, and the races that could cost a second payment or start a cancelled order.
#include "core/automation/automator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "core/automation/check_event.h"
#include "core/base/random.h"
#include "core/testing/devservice.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The single production that the orders, clips and rough-cut records here share. Two expectations
// spell its value out: "prod_id":101 in the start request and id=101 in the finished project's
// address. Both must change along with it.
constexpr int64_t kProd = 101;
// Starts, state reads and source lookups share this address, so the tests tell them apart by their
// "action" member, both when setting a fault and when counting calls.
constexpr const char* kPath = "/api/prod_rough_cut.php";
constexpr const char* kInterrupted =
    "The start of this rough cut was interrupted. Checking with Vornak whether it began — open the Cut Room "
    "to see it there.";
constexpr const char* kInterruptedGone =
    "The start of this rough cut was interrupted and Vornak shows no job for it. Open the Cut Room to see "
    "whether it began, and send the report from there if the generation was used.";
constexpr const char* kOtherJob =
    "Vornak no longer reports this rough cut's job. Open the Cut Room to see how it ended.";
constexpr const char* kJobGone =
    "Vornak no longer reports this rough cut's job — another rough cut may have been started in the Cut "
    "Room. Open the Cut Room to see how it ended, and send the report from there if it did not finish.";
// Begins with a space because the driver appends it straight to the service's own message: "too
// vague." becomes "too vague. Your paid generation has not been used…".
constexpr const char* kUnused = " Your paid generation has not been used — change the brief and try again.";

// A clip of the production in the queue; `held` is how the service reports it ("" when it holds
// none). The stand-in keeps what it holds across the table's rows: each row names its own clips.
struct Clip {
  // Serves three purposes: the queue item's id, the source id under which the service holds the
  // clip, and the stem of its file name. That is why the clip "gone1" shows up as “gone1.MOV” in
  // an order's detail.
  std::string id;
  const char* stage;
  // With 0 the item gets no reservation. An uploaded clip like that still counts as uploaded and
  // is looked up, but adds nothing to the version ids of the start.
  int64_t version = 0;
  std::string held;
};

// A job as the service reports it, with no error, outputs or discovery. Tests that need one of
// those add it or write the whole job out themselves.
json Job(int64_t id, const char* status, double progress = 0, const char* label = "Working") {
  return json{{"id", id}, {"status", status}, {"status_label", label}, {"progress", progress}};
}

class AutomatorTest : public ::testing::Test {
 protected:
  // Being void, it may use ASSERT_TRUE; a fatal failure here makes GoogleTest skip the test body,
  // so the tests may use svc and client without checking them.
  void SetUp() override {
    setenv("VORNAK_DESKTOP_DEV", "1", 1);
    auto s = StartSignedIn();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(s->service);
    client = std::move(s->client);
    Fresh();
  }
  void TearDown() override { unsetenv("VORNAK_DESKTOP_DEV"); }

  // A new queue and automator, and the production back to nothing paid and no job.
  void Fresh() {
    // The order matters: the automator holds a reference to the queue and goes first, then the
    // queue, and only then does emplace destroy the old folder and make the next one. The new
    // automator also starts with empty memories of failed starts, missing jobs and checks handed
    // over, so nothing counted before carries on.
    automator.reset();
    q.reset();
    folder.emplace("automator");
    dir = folder->path();
    q = LoadQueue(dir);
    automator = std::make_unique<Automator>(*q, *client);
    ASSERT_TRUE(
        svc->Faults({{"clear", true},
                     {"rough_cut", {{"advance", "manual"}, {"payment_pending_ms", 0}}},
                     {"rough_cut_state",
                      {{"prod_id", kProd}, {"generations", 0}, {"job", nullptr}, {"pending_until", 0}}}}));
  }
  // Puts one order straight into the given status, with no earlier steps run. The default detail
  // "as before" is a marker: if it is still there after a pass, the pass wrote no detail. An empty
  // account means that the pass takes the order whoever is signed in. The returned copy is the
  // order as added; use Get for its present state.
  Automation Add(AutoStatusKind status, int64_t job = 0, std::string detail = "as before", int days_old = 0,
                 std::string account = "") {
    Automation a;
    // Only orders meant to have an age get a creation time here. The driver leaves a zero creation
    // time out of its check for lapsed orders.
    if (days_old > 0) a.CreatedAt = Time(Time::Now().point() - std::chrono::days(days_old));
    a.Account = std::move(account);
    a.ID = NewRecordID();
    a.ProductionID = kProd;
    a.Production = "The Long Shore";
    a.Brief.Story = "A ferry skipper keeps the last crossing running.";
    a.Status = status;
    a.JobID = job;
    a.Detail = std::move(detail);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // can't be used in a function that returns one.
    EXPECT_TRUE(q->AddAutomation(a));
    return a;
  }
  // Sets up both sides of a clip: the item in the local queue and what the service says of it. The
  // two are independent, so a clip can be "done" here and yet unknown there.
  void AddClips(const std::vector<Clip>& clips) {
    json held = json::array();
    q->Update([&](QueueData& d) {
      for (const Clip& c : clips) {
        auto item = std::make_shared<Item>();
        item->ID = c.id;
        item->Path = "/cards/A001/" + c.id + ".MOV";
        item->ProductionID = kProd;
        item->Stage = Stage::FromWord(c.stage);
        // The driver takes a version id only from a reservation whose version is above 0, so a
        // clip without one is left out of the start request.
        if (c.version > 0) item->Reservation = Reservation{"s", 1, c.version, "", "", "", ""};
        d.Items.push_back(item);
        d.ItemsNeverHeld = false;
      }
    });
    // A clip with an empty "held" is never announced to the service. If its stage is "done", the
    // lookup doesn't find it and the driver treats it as gone for good.
    for (const Clip& c : clips)
      if (!c.held.empty()) held.push_back({{"prod_id", kProd}, {"source_id", c.id}, {"status", c.held}});
    if (!held.empty()) ASSERT_TRUE(svc->Faults({{"hold_sources", held}}));
  }
  // Returns a copy taken at the moment of the call, so call it again after each pass. An unknown
  // id marks the test as failed but lets it run on with an empty automation.
  Automation Get(const std::string& id) {
    for (const Automation& a : q->Automations())
      if (a.ID == id) return a;
    ADD_FAILURE() << "no automation " << id;
    return {};
  }
  json RoughCut() { return (*svc->State())["rough_cut"][std::to_string(kProd)]; }
  // Counts the calls the service has received for one action. If the list can't be read it counts
  // as empty, so the result is then 0.
  int64_t Calls(const char* action) {
    auto calls = svc->CallsTo(kPath);
    int64_t n = 0;
    for (const json& c : calls.value_or(json::array())) n += c["action"] == action;
    return n;
  }
  int64_t StateCalls() { return Calls("state"); }
  // Polls until the automation has this status (the pass runs on another thread).
  bool WaitFor(const std::string& id, AutoStatusKind status) {
    // Gives up after 400 rounds of 10 ms, about 4 seconds, well over the 600 ms by which the tests
    // delay a call.
    for (int i = 0; i < 400; ++i) {
      if (Get(id).Status == status) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Members are destroyed from the last to the first, so the automator goes before the queue and
  // the client it refers to, and the client before the service. Keep that order when adding one.
  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
  std::optional<TestDir> folder;  // outlives the queue and the automator that write in it
  fs::path dir;
  std::unique_ptr<Queue> q;
  std::unique_ptr<Automator> automator;
};

// One pass over one order, for every status against every state of the service that matters.
TEST_F(AutomatorTest, TickTable) {
  // One row of the table: the order and the service's state before the passes, and what the order
  // must look like after them. Rows are written as plain aggregates, so a new member with a
  // default belongs at the end; put elsewhere, it would shift the values of the existing rows.
  struct Case {
    const char* name;
    AutoStatusKind status;
    int64_t job_id;
    json service;  // the production's rough-cut record
    std::vector<Clip> clips;
    json faults;
    AutoStatusKind want_status;
    // A text that ends in ": " is compared as a beginning only, for messages whose tail comes from
    // the system and can differ.
    std::string want_detail;
    int64_t want_job = -1;  // -1: as before
    bool want_retryable = false;
    // How many times Tick runs before the order is looked at. A rule that needs a second look,
    // such as a job missing twice in a row, needs 2.
    int passes = 1;
    int days_old = 0;     // of the order
    std::string account;  // that placed it; empty: none recorded
  };
  // The progress of 42.7 is there to show that the percentage is cut and not rounded: the detail
  // must read 42%, where rounding would give 43%.
  const json writing = Job(77, "writing", 42.7, "Writing the script");
  const std::string unchanged = "as before";
  // A start that keeps failing needs 2 * kStartTries passes, because each try takes two: one sends
  // the start and gets the 503, the next sees the generation unused and puts the order back to
  // waiting. With 3 tries, passes 1, 3 and 5 send, passes 2 and 4 put back, and pass 6 finds 3
  // tries counted and fails the order. The rows of 13 and 15 days stand on either side of the
  // 14-day limit.
  std::vector<Case> cases = {
      {"unpaid order waits",
       AutoStatusKind::kAwaitingPayment,
       0,
       {},
       {},
       {},
       AutoStatusKind::kAwaitingPayment,
       unchanged},
      {"payment still being confirmed",
       AutoStatusKind::kAwaitingPayment,
       0,
       {{"generations", 1}, {"pending_until", 4102444800000}},
       {},
       {},
       AutoStatusKind::kAwaitingPayment,
       unchanged},
      {"payment seen",
       AutoStatusKind::kAwaitingPayment,
       0,
       {{"generations", 1}},
       {},
       {},
       AutoStatusKind::kWaitingUploads,
       "Paid — waiting for the footage to finish uploading"},
      {"a clip still proxying",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}},
       {{"c1", "proxied"}, {"c2", "done", 5, "ready"}},
       {},
       AutoStatusKind::kWaitingUploads,
       "Waiting for 1 clip(s) to finish uploading"},
      {"a local-only clip is still to upload",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}},
       {{"c1", "local"}},
       {},
       AutoStatusKind::kWaitingUploads,
       "Waiting for 1 clip(s) to finish uploading"},
      {"uploaded but processing",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}},
       {{"c1", "done", 5, "processing"}, {"c2", "done", 6, "ready"}},
       {},
       AutoStatusKind::kWaitingUploads,
       "Vornak is processing 1 clip(s)"},
      {"uploaded but no longer on the service",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}},
       {{"gone1", "done", 5}},
       {},
       AutoStatusKind::kFailed,
       "Vornak no longer holds the clip “gone1.MOV”. Add it again or remove it, then retry.",
       -1,
       true},
      {"a clip the service could not process",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}},
       {{"ok1", "done", 5, "ready"}, {"bad1", "done", 6, "failed"}},
       {},
       AutoStatusKind::kFailed,
       "Vornak could not process the clip “bad1.MOV”. Add it again or remove it, then retry.",
       -1,
       true},
      {"the lookup failing counts as one processing",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}},
       {{"c1", "done", 5, "ready"}, {"c2", "done", 6, "ready"}},
       {{"fail", {{"path", kPath}, {"action", "source_lookup"}, {"status", 500}}}},
       AutoStatusKind::kWaitingUploads,
       "Vornak is processing 1 clip(s)"},
      {"no clips at all: starts at once",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}},
       {{"f", "failed"}, {"d", "duplicate"}},
       {},
       AutoStatusKind::kRunning,
       "Queued"},
      {"the generation is gone: nothing spent, so it may be retried",
       AutoStatusKind::kWaitingUploads,
       0,
       {},
       {},
       {},
       AutoStatusKind::kFailed,
       "This production has no rough cut generation available.",
       -1,
       true},
      {"the payment still being confirmed keeps it waiting",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}, {"pending_until", 4102444800000}},
       {},
       {},
       AutoStatusKind::kWaitingUploads,
       "Waiting for Vornak to confirm the payment"},
      {"unpaid for 14 days: lapsed, even with a generation there now",
       AutoStatusKind::kAwaitingPayment,
       0,
       {{"generations", 1}},
       {},
       {},
       AutoStatusKind::kFailed,
       "This order waited 14 days without a payment and has lapsed. Choose Edit and retry to order it again.",
       -1,
       true,
       1,
       15},
      {"unpaid for 13 days: still waiting",
       AutoStatusKind::kAwaitingPayment,
       0,
       {},
       {},
       {},
       AutoStatusKind::kAwaitingPayment,
       unchanged,
       -1,
       false,
       1,
       13},
      {"another account's order is left to that account",
       AutoStatusKind::kAwaitingPayment,
       0,
       {{"generations", 1}},
       {},
       {},
       AutoStatusKind::kAwaitingPayment,
       unchanged,
       -1,
       false,
       1,
       0,
       "someone.else@example.com"},
      {"the start refused",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}},
       {},
       {{"fail",
         {{"path", kPath},
          {"action", "start"},
          {"status", 422},
          {"body", {{"ok", false}, {"error", "too vague."}}}}}},
       AutoStatusKind::kFailed,
       "too vague. Your paid generation has not been used — change the brief and try again.",
       0,
       true},
      {"the start unanswered: it may have begun",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}},
       {},
       {{"fail", {{"path", kPath}, {"action", "start"}, {"drop", true}}}},
       AutoStatusKind::kStarting,
       "Vornak did not answer the start (could not reach Vornak: "},
      {"the start answered with a server error",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}},
       {},
       {{"fail", {{"path", kPath}, {"action", "start"}, {"status", 503}}}},
       AutoStatusKind::kStarting,
       "Vornak could not start the rough cut (Vornak had a problem (HTTP 503). Try again shortly.); checking "
       "again shortly"},
      {"a start that keeps failing ends, its generation unused",
       AutoStatusKind::kWaitingUploads,
       0,
       {{"generations", 1}},
       {},
       {{"fail", {{"path", kPath}, {"action", "start"}, {"status", 503}, {"count", kStartTries}}}},
       AutoStatusKind::kFailed,
       std::string("Vornak had a problem (HTTP 503). Try again shortly.") + kUnused,
       0,
       true,
       2 * kStartTries},
      {"interrupted start whose job runs: followed",
       AutoStatusKind::kStarting,
       0,
       {{"job", writing}},
       {},
       {},
       AutoStatusKind::kBuilding,
       "Writing the script · 42%",
       77},
      {"interrupted start, generation unused: waits again",
       AutoStatusKind::kStarting,
       0,
       {{"generations", 1}},
       {},
       {},
       AutoStatusKind::kWaitingUploads,
       "Trying again"},
      {"interrupted start, nothing to tell",
       AutoStatusKind::kStarting,
       0,
       {},
       {},
       {},
       AutoStatusKind::kStarting,
       kInterrupted},
      {"interrupted start, nothing to tell twice",
       AutoStatusKind::kStarting,
       0,
       {},
       {},
       {},
       AutoStatusKind::kFailed,
       kInterruptedGone,
       0,
       false,
       2},
      {"working",
       AutoStatusKind::kRunning,
       77,
       {{"job", Job(77, "watching", 99.9, "Watching the footage")}},
       {},
       {},
       AutoStatusKind::kRunning,
       "Watching the footage · 99%"},
      {"writing",
       AutoStatusKind::kRunning,
       77,
       {{"job", writing}},
       {},
       {},
       AutoStatusKind::kBuilding,
       "Writing the script · 42%"},
      {"assembling",
       AutoStatusKind::kConfirm,
       77,
       {{"job", Job(77, "assembling", 10, "Assembling")}},
       {},
       {},
       AutoStatusKind::kBuilding,
       "Assembling · 10%"},
      {"back to work after the check",
       AutoStatusKind::kConfirm,
       77,
       {{"job", Job(77, "listening", 50, "Listening")}},
       {},
       {},
       AutoStatusKind::kRunning,
       "Listening · 50%"},
      {"progress out of range",
       AutoStatusKind::kBuilding,
       77,
       {{"job", Job(77, "queued", -3, "Queued")}},
       {},
       {},
       AutoStatusKind::kRunning,
       "Queued · 0%"},
      {"the check",
       AutoStatusKind::kRunning,
       77,
       {{"job", Job(77, "awaiting_confirmation")}},
       {},
       {},
       AutoStatusKind::kConfirm,
       "Vornak needs you to confirm names and places"},
      {"job failed with a reason",
       AutoStatusKind::kBuilding,
       77,
       {{"job", json{{"id", 77}, {"status", "failed"}, {"error", "The footage was silent."}}}},
       {},
       {},
       AutoStatusKind::kFailed,
       "The footage was silent. Open the Cut Room to send the report to support."},
      {"job failed without one",
       AutoStatusKind::kRunning,
       77,
       {{"job", json{{"id", 77}, {"status", "failed"}, {"error", ""}}}},
       {},
       {},
       AutoStatusKind::kFailed,
       "The rough cut could not be finished. Open the Cut Room to send the report to support."},
      {"complete",
       AutoStatusKind::kConfirm,
       77,
       {{"job", json{{"id", 77}, {"status", "complete"}}}},
       {},
       {},
       AutoStatusKind::kDone,
       "Rough cut, script and transcript ready"},
      {"another job now",
       AutoStatusKind::kRunning,
       77,
       {{"job", Job(78, "writing")}},
       {},
       {},
       AutoStatusKind::kRunning,
       kOtherJob},
      {"no job at all", AutoStatusKind::kBuilding, 77, {}, {}, {}, AutoStatusKind::kBuilding, kOtherJob},
      {"another job on two passes: over",
       AutoStatusKind::kRunning,
       77,
       {{"job", Job(78, "writing")}},
       {},
       {},
       AutoStatusKind::kFailed,
       kJobGone,
       77,
       false,
       2},
      {"no job on two passes: over",
       AutoStatusKind::kConfirm,
       77,
       {},
       {},
       {},
       AutoStatusKind::kFailed,
       kJobGone,
       77,
       false,
       2},
      {"members the program does not read change type",
       AutoStatusKind::kRunning,
       77,
       {{"job",
         {{"id", 77},
          {"status", "writing"},
          {"status_label", "Writing the script"},
          {"progress", 42.7},
          {"reference", 5},
          {"stage_detail", {{"pass", 2}}},
          {"origin", nullptr}}}},
       {},
       {},
       AutoStatusKind::kBuilding,
       "Writing the script · 42%"},
      {"state call failing",
       AutoStatusKind::kRunning,
       77,
       {{"job", writing}},
       {},
       {{"fail", {{"path", kPath}, {"action", "state"}, {"status", 503}}}},
       AutoStatusKind::kRunning,
       "Can't reach Vornak right now: Vornak had a problem (HTTP 503). Try again shortly."},
      {"the state unreadable",
       AutoStatusKind::kRunning,
       77,
       {{"job", json{{"id", "77"}}}},
       {},
       {},
       AutoStatusKind::kRunning,
       "Can't reach Vornak right now: Vornak sent an unexpected rough-cut answer: job.id should be a whole "
       "number"},
  };
  // Rows don't build on each other: each gets its own queue, automator and service record, so one
  // can be added, moved or removed without touching the rest.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    // The first write turns a null record into an object. A row that names no job gets an explicit
    // null, which says that the production has none.
    json record = c.service;
    record["prod_id"] = kProd;
    if (!record.contains("job")) record["job"] = nullptr;
    ASSERT_TRUE(svc->Faults({{"rough_cut_state", record}}));
    AddClips(c.clips);
    // A row without faults holds a null value here, and nothing is sent for it.
    if (!c.faults.is_null()) ASSERT_TRUE(svc->Faults(c.faults));
    Automation a = Add(c.status, c.job_id, "as before", c.days_old, c.account);
    // Tick returns true whenever the pass ran, even if it moved nothing. A pass takes an order on
    // by one step at most times, which is why "payment seen" ends at waiting for the uploads
    // although the generation is there and no clip is missing: the start belongs to the next pass.
    for (int i = 0; i < c.passes; ++i) ASSERT_TRUE(automator->Tick(Context::Background()));
    Automation got = Get(a.ID);
    EXPECT_EQ(got.Status, c.want_status);
    if (c.want_detail.ends_with(": ")) {
      EXPECT_TRUE(got.Detail.starts_with(c.want_detail)) << got.Detail;
    } else {
      EXPECT_EQ(got.Detail, c.want_detail);
    }
    // A row with -1 leaves the job id unchecked, while 0 demands that none was recorded, as after
    // a start that was refused.
    if (c.want_job >= 0) EXPECT_EQ(got.JobID, c.want_job);
    // The service picks the id of a job it has just started, so only its presence can be checked.
    if (c.want_status == AutoStatusKind::kRunning && c.job_id == 0) EXPECT_GT(got.JobID, 0);
    EXPECT_EQ(got.Retryable, c.want_retryable);
    // Every load of the queue file gives the same order back.
    EXPECT_EQ(LoadQueue(dir)->Automations().back(), got);
  }
}

// Finished, failed and cancelled orders are not live, and Tick passes over them before it asks the
// service. They carry job 77, which the service doesn't have, so a pass that did follow them would
// also change their detail.
TEST_F(AutomatorTest, FinishedOrdersAreNotAskedAbout) {
  for (AutoStatusKind status : {AutoStatusKind::kDone, AutoStatusKind::kFailed, AutoStatusKind::kCancelled})
    Add(status, 77);
  int64_t before = StateCalls();
  EXPECT_TRUE(automator->Tick(Context::Background()));
  EXPECT_EQ(StateCalls(), before);
  for (const Automation& a : q->Automations()) EXPECT_EQ(a.Detail, "as before");
  EXPECT_FALSE(automator->AnyLive());
}

TEST_F(AutomatorTest, StartSendsTheBriefAndTheUploadedVersions) {
  ASSERT_TRUE(svc->Faults({{"rough_cut_state", {{"prod_id", kProd}, {"generations", 2}}}}));
  // Covers the clips that must not reach the request: c3 failed here, so it neither holds up the
  // start nor counts as uploaded, and c4 is uploaded but has no version id. What remains is [5,6].
  AddClips(
      {{"c1", "done", 5, "ready"}, {"c2", "done", 6, "ready"}, {"c3", "failed"}, {"c4", "done", 0, "ready"}});
  Automation a;
  a.ID = "first";
  a.ProductionID = kProd;
  a.Status = AutoStatusKind::kWaitingUploads;
  a.Brief.Story = "A ferry skipper keeps the last crossing running.";
  a.Brief.MustUse = "the storm";
  a.Brief.TargetMinutes = 2.5;
  a.Brief.Language = "fr";
  a.Brief.Options = std::map<std::string, std::string>{{"tone", "warm"}};
  ASSERT_TRUE(q->AddAutomation(a));
  ASSERT_TRUE(automator->Tick(Context::Background()));
  // One pass is enough: the clips are looked up and found ready, and the start is sent and
  // answered within the same step.
  ASSERT_EQ(Get("first").Status, AutoStatusKind::kRunning);
  json starts = RoughCut()["starts"];
  ASSERT_EQ(starts.size(), 1u);
  // Comparing the dumped text pins the order of the members as well as their values, so a member
  // added to or moved in the request fails here.
  EXPECT_EQ(starts[0].dump(),
            R"({"brief":"A ferry skipper keeps the last crossing running.","must_use":"the storm",)"
            R"("target_minutes":2.5,"language":"fr","options":{"tone":"warm"},"origin":"ostrel",)"
            R"("version_ids":[5,6],"prod_id":101})");

  // All footage: no version ids, the service takes every ready clip.
  Fresh();
  ASSERT_TRUE(svc->Faults({{"rough_cut_state", {{"prod_id", kProd}, {"generations", 1}}}}));
  // The clip has a version id that could be sent, so its absence from the request can only come
  // from the brief asking for all footage.
  AddClips({{"d1", "done", 9, "ready"}});
  a.ID = "all";
  a.Brief.AllFootage = true;
  a.Brief.Options.reset();
  ASSERT_TRUE(q->AddAutomation(a));
  ASSERT_TRUE(automator->Tick(Context::Background()));
  starts = RoughCut()["starts"];
  // Reading a member that isn't there gives null, so this accepts both a request without version
  // ids and one that sends null. The options, by contrast, must be an empty object even though the
  // brief has none.
  EXPECT_TRUE(starts.back()["version_ids"].is_null());
  EXPECT_EQ(starts.back()["options"], json::object());
}

// Addresses from the service are kept only if they begin with the client's site and a slash. The
// script's does, the transcript's doesn't, and the member "extra" is never read. The project's
// address is built by the driver from the production and the result project id.
TEST_F(AutomatorTest, FinishedRoughCutAddresses) {
  const std::string site = client->Site();
  ASSERT_TRUE(svc->Faults({{"rough_cut_state",
                            {{"prod_id", kProd},
                             {"job",
                              {{"id", 77},
                               {"status", "complete"},
                               {"result_project_id", 77},
                               {"outputs",
                                {{"script_url", site + "/s/1"},
                                 {"transcript_url", "https://elsewhere.example/t"},
                                 {"extra", 5}}}}}}}}));
  std::vector<Automation> done;
  automator->OnDone([&](const Automation& a) { done.push_back(a); });
  Automation a = Add(AutoStatusKind::kRunning, 77);
  ASSERT_TRUE(automator->Tick(Context::Background()));
  Automation got = Get(a.ID);
  EXPECT_EQ(got.ProjectURL, site + "/productions/cut_room.php?id=101&project=77");
  EXPECT_EQ(got.ScriptURL, site + "/s/1");
  EXPECT_EQ(got.TranscriptURL, "") << "an address on another site is dropped";
  ASSERT_EQ(done.size(), 1u);
  // The driver reads the order back from the queue after saving it, so the callback sees the final
  // status and the addresses and not the copy the pass began with.
  EXPECT_EQ(done[0], got) << "the callback gets the order as saved";
  ASSERT_TRUE(automator->Tick(Context::Background()));
  EXPECT_EQ(done.size(), 1u) << "a finished order is not reported twice";
}

TEST_F(AutomatorTest, TheCheckIsHandedOverOnceUntilAnswered) {
  // With "advance" set to "state" the job moves on as the passes ask about it, so this test needs
  // no further steps to bring it to the check.
  ASSERT_TRUE(svc->Faults({{"rough_cut", {{"advance", "state"}}},
                           {"rough_cut_state", {{"prod_id", kProd}, {"generations", 1}}}}));
  std::vector<std::pair<Automation, Discovery>> asked;
  automator->OnConfirm([&](const Automation& a, const Discovery& d) { asked.emplace_back(a, d); });
  Automation a = Add(AutoStatusKind::kWaitingUploads);
  // More passes than the job needs to reach the check, so that the last ones find it already
  // waiting. The job's id is in the asking set by then, which keeps them from calling back again.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(automator->Tick(Context::Background()));
  ASSERT_EQ(Get(a.ID).Status, AutoStatusKind::kConfirm);
  ASSERT_EQ(asked.size(), 1u) << "later passes keep the status without asking again";
  EXPECT_EQ(asked[0].first.Status, AutoStatusKind::kConfirm);
  // Also checks that what the callback receives is enough to build the page's event: the order
  // gives the id and the production's name, the discovery gives the people, places and questions.
  json event = CheckEvent(asked[0].first, asked[0].second);
  EXPECT_EQ(event["auto_id"], a.ID);
  EXPECT_EQ(event["production"], "The Long Shore");
  EXPECT_EQ(event["people"].size(), 2u);
  EXPECT_EQ(event["people"][0]["name"], "Mara Quinn") << "keys in capitals read";
  EXPECT_EQ(event["people"][0]["low"], false);
  EXPECT_EQ(event["people"][1]["low"], true);
  EXPECT_EQ(event["places"][1]["int_ext"], "INT");
  EXPECT_EQ(event["questions"][0]["id"], "q1");

  // "Later": the next pass hands it over again.
  automator->ConfirmDone(Get(a.ID).JobID);
  // ConfirmDone took the job out of the asking set. The order's status and detail stay the same in
  // this pass, so nothing is saved, yet the check is still handed over, because that depends on
  // the set and not on a change of the order.
  ASSERT_TRUE(automator->Tick(Context::Background()));
  EXPECT_EQ(asked.size(), 2u);
}

// A job first seen waiting before its discovery is there is handed over once the discovery comes.
TEST_F(AutomatorTest, ACheckWhoseDiscoveryComesLater) {
  json waiting = Job(77, "awaiting_confirmation");
  ASSERT_TRUE(svc->Faults({{"rough_cut_state", {{"prod_id", kProd}, {"job", waiting}}}}));
  int asked = 0;
  automator->OnConfirm([&](const Automation&, const Discovery&) { ++asked; });
  Automation a = Add(AutoStatusKind::kRunning, 77);
  ASSERT_TRUE(automator->Tick(Context::Background()));
  EXPECT_EQ(Get(a.ID).Status, AutoStatusKind::kConfirm);
  // The status moves to the check without a discovery, but the job must not be marked as handed
  // over yet. If it were, the discovery below would never reach the callback.
  EXPECT_EQ(asked, 0);
  // An empty list of people will do: what counts is that a discovery is there, not what it holds.
  waiting["discovery"] = {{"title", "Shore"}, {"people", json::array()}};
  ASSERT_TRUE(svc->Faults({{"rough_cut_state", {{"prod_id", kProd}, {"job", waiting}}}}));
  ASSERT_TRUE(automator->Tick(Context::Background()));
  // This second pass after the discovery came shows that the count stays at 1.
  ASSERT_TRUE(automator->Tick(Context::Background()));
  EXPECT_EQ(asked, 1);
}

TEST_F(AutomatorTest, TwoPassesAtOnce) {
  Add(AutoStatusKind::kAwaitingPayment);
  // The delay keeps the first pass inside its state call long enough for the second Tick to meet
  // it.
  ASSERT_TRUE(svc->Faults({{"fail", {{"path", kPath}, {"action", "state"}, {"delay_ms", 600}}}}));
  std::atomic<bool> first{false};
  std::thread t([&] { first = automator->Tick(Context::Background()); });
  // Waits, for about a second at most, until the service has seen the call. By then the first pass
  // has surely set its busy flag; calling Tick sooner could let the second pass win instead.
  for (int i = 0; i < 200 && StateCalls() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(automator->Tick(Context::Background())) << "the second pass returns at once";
  t.join();
  EXPECT_TRUE(first);
  // A count of one shows that the second pass was dropped and not run later. It is read after the
  // join, when the first pass is over.
  EXPECT_EQ(StateCalls(), 1);
  EXPECT_TRUE(automator->Tick(Context::Background())) << "and the next one runs";
}

// The check for a sign-in comes before the orders are read, so there is neither a call to the
// service nor a change to an order.
TEST_F(AutomatorTest, NoPassWithoutSignIn) {
  Add(AutoStatusKind::kAwaitingPayment);
  client->SetTokens(std::nullopt);
  EXPECT_FALSE(automator->Tick(Context::Background()));
  EXPECT_EQ(StateCalls(), 0);
}

TEST_F(AutomatorTest, SignedOutWhileStarting) {
  // The start gets a 401 and the attempt to renew the sign-in is refused too, which together leave
  // the client signed out in the middle of the pass.
  ASSERT_TRUE(svc->Faults({{"rough_cut_state", {{"prod_id", kProd}, {"generations", 1}}},
                           {"fail", {{"path", kPath}, {"action", "start"}, {"status", 401}}},
                           {"refuse_refresh", {{"status", 400}}}}));
  Automation a = Add(AutoStatusKind::kWaitingUploads);
  Automation b = Add(AutoStatusKind::kAwaitingPayment);
  ASSERT_TRUE(automator->Tick(Context::Background()));
  // Back to waiting and not left at "starting": the service turned the call away, so the start can
  // simply be sent again after the next sign-in.
  EXPECT_EQ(Get(a.ID).Status, AutoStatusKind::kWaitingUploads);
  EXPECT_EQ(Get(a.ID).Detail, "Sign in again to continue");
  // Had the pass gone on, this order would have shown "Paid — waiting for the footage to finish
  // uploading", since the production has a generation. It was added second, so the pass would have
  // reached it after the first.
  EXPECT_EQ(Get(b.ID).Detail, "as before") << "the pass ends there";
}

TEST_F(AutomatorTest, CancelAndRetry) {
  Automation running = Add(AutoStatusKind::kRunning, 77);
  Automation unpaid = Add(AutoStatusKind::kAwaitingPayment);
  Automation failed = Add(AutoStatusKind::kFailed);
  Automation retryable = Add(AutoStatusKind::kFailed);
  // Add has no parameter for this member, so it is set on the last order in the queue. The line
  // must stay right behind the Add it belongs to.
  q->Update([&](QueueData& d) { d.Autos.back().Retryable = true; });
  Automation done = Add(AutoStatusKind::kDone);
  Automation starting = Add(AutoStatusKind::kStarting);

  EXPECT_FALSE(automator->Cancel(running.ID)) << "a started job is not cancelled here";
  EXPECT_FALSE(automator->Cancel(starting.ID))
      << "a start whose outcome is unknown may have used the generation";
  EXPECT_EQ(Get(starting.ID).Status, AutoStatusKind::kStarting);
  EXPECT_EQ(Get(running.ID).Status, AutoStatusKind::kRunning);
  EXPECT_TRUE(automator->Cancel(unpaid.ID));
  EXPECT_EQ(Get(unpaid.ID).Status, AutoStatusKind::kCancelled);
  EXPECT_EQ(Get(unpaid.ID).Detail, "Cancelled");
  EXPECT_FALSE(automator->Cancel(done.ID));
  EXPECT_FALSE(automator->Cancel("nope"));

  // A brief that differs from the one Add gives, so that the comparison below proves that Retry
  // took it over.
  Brief changed;
  changed.Story = "A new story about the harbour and its people.";
  EXPECT_FALSE(automator->Retry(failed.ID, changed)) << "a failure that used the generation is not retried";
  EXPECT_EQ(Get(failed.ID).Status, AutoStatusKind::kFailed);
  EXPECT_TRUE(automator->Retry(retryable.ID, changed));
  Automation r = Get(retryable.ID);
  EXPECT_EQ(r.Status, AutoStatusKind::kWaitingUploads);
  EXPECT_EQ(r.Detail, "Trying again");
  EXPECT_FALSE(r.Retryable);
  EXPECT_EQ(r.Brief, changed);
  // The first Retry cleared the flag and moved the order out of "failed", and Retry asks for both.
  // A double click therefore can't restart an order that is already waiting.
  EXPECT_FALSE(automator->Retry(retryable.ID, changed)) << "only once";
}

// A cancel made while a pass looks at the clips wins: the order is never started, so no
// generation is spent on it.
TEST_F(AutomatorTest, CancelDuringThePassIsNeverStarted) {
  ASSERT_TRUE(svc->Faults({{"rough_cut_state", {{"prod_id", kProd}, {"generations", 1}}},
                           {"fail", {{"path", kPath}, {"action", "source_lookup"}, {"delay_ms", 600}}}}));
  // The clip is needed for the timing: with nothing uploaded the driver makes no source lookup,
  // and there would be no delayed call during which to cancel.
  AddClips({{"c1", "done", 5, "ready"}});
  Automation a = Add(AutoStatusKind::kWaitingUploads);
  std::thread t([&] { automator->Tick(Context::Background()); });
  // Once the lookup has arrived, the pass has already read the order as waiting for its uploads.
  // The cancel now falls between that reading and the start.
  for (int i = 0; i < 200 && Calls("source_lookup") == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(automator->Cancel(a.ID));
  t.join();
  // Before calling the service, the driver moves the order to "starting" only if it is still
  // waiting for uploads. It finds "cancelled" instead and leaves it alone, although its own copy
  // still says waiting.
  EXPECT_EQ(Get(a.ID).Status, AutoStatusKind::kCancelled);
  EXPECT_TRUE(RoughCut()["starts"].empty()) << "nothing was started";
}

// While the start call is out, the order cannot be cancelled: the service's answer decides, and
// a started job is always followed.
TEST_F(AutomatorTest, NoCancelWhileTheStartIsOut) {
  ASSERT_TRUE(svc->Faults({{"rough_cut_state", {{"prod_id", kProd}, {"generations", 1}}},
                           {"fail", {{"path", kPath}, {"action", "start"}, {"delay_ms", 600}}}}));
  Automation a = Add(AutoStatusKind::kWaitingUploads);
  std::thread t([&] { automator->Tick(Context::Background()); });
  // The status can be seen from this thread because the driver writes it before it sends the
  // start, and it stays for the 600 ms that the answer takes.
  ASSERT_TRUE(WaitFor(a.ID, AutoStatusKind::kStarting));
  EXPECT_FALSE(automator->Cancel(a.ID));
  t.join();
  EXPECT_EQ(Get(a.ID).Status, AutoStatusKind::kRunning);
  EXPECT_GT(Get(a.ID).JobID, 0);
  // Exactly one start: the refused cancel neither stopped the call nor caused another one.
  EXPECT_EQ(RoughCut()["starts"].size(), 1u);
}

// The whole road on the stand-in as it plays the service: paid, started, checked, finished.
TEST_F(AutomatorTest, FromPaymentToTheFinishedRoughCut) {
  ASSERT_TRUE(svc->Faults({{"rough_cut", {{"advance", "state"}, {"payment_pending_ms", 0}}}}));
  auto url = RoughCutCheckout(Context::Background(), *client, kProd, "2026-03");
  ASSERT_TRUE(url) << url.error().Message();
  Automation a = Add(AutoStatusKind::kAwaitingPayment);
  ASSERT_TRUE(automator->Tick(Context::Background()));
  // Opening the checkout is not a payment: without a generation on the service the order has to
  // stay as it is.
  EXPECT_EQ(Get(a.ID).Status, AutoStatusKind::kAwaitingPayment);
  auto paid = HTTPPostForm(*url, "pay=1");
  ASSERT_TRUE(paid && paid->first == 200);
  std::optional<Discovery> found;
  automator->OnConfirm([&](const Automation&, const Discovery& d) { found = d; });
  // Ends as soon as the check is reached. Ten passes are the upper limit, so a job that gets stuck
  // fails the assertion below instead of looping without end.
  for (int i = 0; i < 10 && Get(a.ID).Status != AutoStatusKind::kConfirm; ++i)
    automator->Tick(Context::Background());
  ASSERT_EQ(Get(a.ID).Status, AutoStatusKind::kConfirm);
  // Set by the step that first saw the generation, and still there after the later steps, which
  // don't touch it.
  EXPECT_TRUE(Get(a.ID).PaidAt.has_value());
  ASSERT_TRUE(found);
  // The answer goes to the service directly and not through the automator, which learns of it only
  // when a later pass reads the job's new status.
  ASSERT_TRUE(RoughCutConfirm(Context::Background(), *client, kProd, Get(a.ID).JobID, "Shore", json::array(),
                              json::array(), json::object(), ""));
  // Only takes the job out of the asking set; the order itself doesn't change until the next pass.
  automator->ConfirmDone(Get(a.ID).JobID);
  for (int i = 0; i < 5 && Get(a.ID).Status != AutoStatusKind::kDone; ++i)
    automator->Tick(Context::Background());
  Automation got = Get(a.ID);
  ASSERT_EQ(got.Status, AutoStatusKind::kDone);
  EXPECT_TRUE(got.ProjectURL.starts_with(client->Site() + "/productions/cut_room.php?id=101&project="));
  // Not being empty says more than it seems to: the driver blanks an address that isn't on the
  // client's own site, so both must have passed that check.
  EXPECT_FALSE(got.ScriptURL.empty());
  EXPECT_FALSE(got.TranscriptURL.empty());
}

}  // namespace
}  // namespace vornak
