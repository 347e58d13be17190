// Rough-cut orders in the queue file: their exact keys, order and omissions, a round trip, what
// a damaged record loads as, and which order counts as a production's active one.
#include "core/queue/automation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/queue/queue.h"
#include "core/queue/queue_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

using queuetest::FreshDir;
using queuetest::Read;

// An order with every field set away from its default, so that a member forgotten in writing,
// reading or comparing shows up in the tests that use it.
Automation Full() {
  Automation a;
  a.ID = "AbCdEfGhIjKl";
  a.ProductionID = 101;
  a.Production = "The Long Shore";
  a.Brief.Story = "A ferry skipper keeps the last crossing running.";
  a.Brief.MustUse = "the storm";
  a.Brief.TargetMinutes = 2.5;
  a.Brief.Language = "fr";
  // Put in as tone, title; the map sorts by key, so the file has title first.
  a.Brief.Options = std::map<std::string, std::string>{{"tone", "warm"}, {"title", "Shore"}};
  a.Brief.AllFootage = true;
  a.Status = AutoStatusKind::kDone;
  a.Detail = "Rough cut, script and transcript ready";
  a.JobID = 77;
  a.ProjectURL = "https://vornak.app/productions/cut_room.php?id=101&project=9";
  a.ScriptURL = "https://vornak.app/s";
  a.TranscriptURL = "https://vornak.app/t";
  a.Retryable = true;
  a.TermsVersion = "2026-03";
  // The half second checks that fractions of a second survive being written and read.
  a.CreatedAt = *ParseRFC3339("2026-03-01T10:00:00.5Z");
  a.PaidAt = *ParseRFC3339("2026-03-01T10:05:00Z");
  a.Account = "editor@example.com";
  a.CheckoutURL = "https://checkout.stripe.com/c/pay/cs_1";
  a.CheckoutAt = *ParseRFC3339("2026-03-01T10:01:00Z");
  return a;
}

TEST(Automation, KeysInOrderAndOmissions) {
  // Compares the whole text, so a renamed, moved or added key fails here even if the order would
  // still load.
  EXPECT_EQ(
      Full().ToJSON().dump(),
      R"({"id":"AbCdEfGhIjKl","production_id":101,"production":"The Long Shore",)"
      R"("brief":{"story":"A ferry skipper keeps the last crossing running.","must_use":"the storm",)"
      R"("target_minutes":2.5,"language":"fr","options":{"title":"Shore","tone":"warm"},"all_footage":true},)"
      R"("status":"done","detail":"Rough cut, script and transcript ready","job_id":77,)"
      R"("project_url":"https://vornak.app/productions/cut_room.php?id=101&project=9",)"
      R"("script_url":"https://vornak.app/s","transcript_url":"https://vornak.app/t","retryable":true,)"
      R"("terms_version":"2026-03","created_at":"2026-03-01T10:00:00.5Z","paid_at":"2026-03-01T10:05:00Z",)"
      R"("account":"editor@example.com","checkout_url":"https://checkout.stripe.com/c/pay/cs_1",)"
      R"("checkout_at":"2026-03-01T10:01:00Z"})");

  // The other extreme: only an id and a status. It shows which members are written even when empty
  // (production_id, detail, a null options) and which are left out (job_id, the addresses,
  // retryable, paid_at).
  Automation bare;
  bare.ID = "x";
  bare.Status = AutoStatusKind::kAwaitingPayment;
  EXPECT_EQ(
      bare.ToJSON().dump(),
      R"({"id":"x","production_id":0,"production":"","brief":{"story":"","must_use":"","target_minutes":5,)"
      R"("language":"en","options":null,"all_footage":false},"status":"awaiting_payment","detail":"",)"
      R"("created_at":"0001-01-01T00:00:00Z"})");
}

TEST(Automation, QueueFileRoundTripAndLeftOutWhenNone) {
  auto dir = FreshDir("automation-roundtrip");
  {
    // The first save happens before any order exists, to show that the key is then missing
    // altogether rather than an empty list.
    auto q = LoadQueue(dir);
    ASSERT_TRUE(q->Save());
    EXPECT_EQ(Read(dir / "queue.json").find("automations"), std::string::npos);
    Automation second;
    second.ID = "second";
    second.Status = AutoStatusKind::kWaitingUploads;
    // No Save follows the two additions, yet the second load must find them: adding an order has
    // to bring it to the file without further help.
    ASSERT_TRUE(q->AddAutomation(Full()));
    ASSERT_TRUE(q->AddAutomation(second));
  }
  // A second queue, loaded after the first has gone out of scope, so what it holds can only come
  // from the file.
  auto q = LoadQueue(dir);
  auto autos = q->Automations();
  ASSERT_EQ(autos.size(), 2u);
  EXPECT_EQ(autos[0], Full());
  EXPECT_EQ(autos[1].ID, "second");
  EXPECT_FALSE(autos[1].Brief.Options.has_value()) << "null options stay null";
  // Key order in the file: items, (imports), automations, settings.
  std::string text = Read(dir / "queue.json");
  EXPECT_LT(text.find("\"items\""), text.find("\"automations\""));
  EXPECT_LT(text.find("\"automations\""), text.find("\"settings\""));
}

// A hand-edited or damaged record loads as far as it can, and the file is still written whole
// afterwards — text from elsewhere that is not UTF-8 included.
TEST(Automation, DamagedRecordsLoadAndTheFileStaysWritable) {
  // Each bad member stands for one kind of damage: a number written as text, a text where an
  // object belongs, a time that does not parse, a time given as a number, a text for a flag.
  auto dir = FreshDir("automation-damaged");
  std::ofstream(dir / "queue.json") << R"({"items":null,"automations":[
    7, {"id":"a1","production_id":"101","status":"running","job_id":5.0,"brief":"nope",
        "created_at":"yesterday","paid_at":12,"retryable":"yes"},
    {"id":"a2","brief":{"story":"s","options":{"tone":"warm","n":3},"target_minutes":"long"}}]})";
  auto q = LoadQueue(dir);
  auto autos = q->Automations();
  ASSERT_EQ(autos.size(), 2u) << "a record that is not an object is dropped";
  EXPECT_EQ(autos[0].ProductionID, 0);
  // 5.0 is accepted for a whole-number field, whereas the quoted "101" above leaves the production
  // id at 0.
  EXPECT_EQ(autos[0].JobID, 5);
  EXPECT_TRUE(autos[0].CreatedAt.IsZero());
  EXPECT_FALSE(autos[0].PaidAt.has_value());
  EXPECT_FALSE(autos[0].Retryable);
  EXPECT_EQ(autos[1].Brief.TargetMinutes, 5);
  // The numeric option n is dropped alone; its neighbour stays.
  EXPECT_EQ(autos[1].Brief.Options, (std::map<std::string, std::string>{{"tone", "warm"}}));

  // Byte e9 followed by a space is not valid UTF-8. Byte 01 is a control character but valid, so
  // JSON can carry it escaped.
  q->Update([](QueueData& d) { d.Autos[1].Brief.Story = std::string("caf\xe9 \x01 story"); });
  ASSERT_TRUE(q->Save());
  auto again = LoadQueue(dir)->Automations();
  ASSERT_EQ(again.size(), 2u);
  // The stray byte has become U+FFFD, the three bytes ef bf bd; the control character came through
  // unchanged.
  EXPECT_EQ(again[1].Brief.Story, "caf\xef\xbf\xbd \x01 story");
}

TEST(Automation, ActiveAutomation) {
  auto dir = FreshDir("automation-active");
  auto q = LoadQueue(dir);
  // ASSERT_TRUE inside the lambda leaves only the lambda, not the test: a failed addition is
  // reported, and the checks after it still run.
  auto add = [&](std::string id, int64_t prod, AutoStatusKind status, bool retryable = false) {
    Automation a;
    a.ID = std::move(id);
    a.ProductionID = prod;
    a.Status = status;
    a.Retryable = retryable;
    ASSERT_TRUE(q->AddAutomation(a));
  };
  add("done", 1, AutoStatusKind::kDone);
  add("cancelled", 1, AutoStatusKind::kCancelled);
  add("failed", 1, AutoStatusKind::kFailed);
  EXPECT_FALSE(q->ActiveAutomation(1)) << "finished, cancelled and failed orders are not active";
  // Added before the running order on purpose: with both active, the result shows that queue order
  // decides and not the status.
  add("retryable", 1, AutoStatusKind::kFailed, true);
  add("running", 1, AutoStatusKind::kRunning);
  add("other", 2, AutoStatusKind::kAwaitingPayment);
  auto a = q->ActiveAutomation(1);
  // Must stop the test here when empty, since the next line dereferences it.
  ASSERT_TRUE(a);
  EXPECT_EQ(a->ID, "retryable") << "the first in queue order, a failure that may be retried included";
  EXPECT_EQ(q->ActiveAutomation(2)->ID, "other");
  EXPECT_FALSE(q->ActiveAutomation(3));
}

}  // namespace
}  // namespace vornak
