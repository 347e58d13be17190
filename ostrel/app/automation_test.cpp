// The controller's rough-cut loop on the real client and the stand-in: one pass at start, a pass
// at every beat while an order is live, none once every order is finished, and closing ends it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "core/session/session.h"
#include "core/testing/devservice.h"
#include "ostrel/app/app.h"
#include "ostrel/app/service.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a real App against a local DevService and judges its rough-cut loop from outside, by the
// order's status and by how many state calls the service has logged. The fixture points the
// environment at the service and stores a session in the test folder before the App is built,
// since the loop skips its pass unless signed in. The test then takes one order from awaiting
// payment to cancelled and closes the App.
class OstrelAutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = DevService::Start();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(*s);
    setenv("XDG_DATA_HOME", (dir / "user").c_str(), 1);
    setenv("VORNAK_DESKTOP_DEV", "1", 1);
    setenv("VORNAK_SITE", svc->URL().c_str(), 1);
    auto reply = svc->SignInAs();
    ASSERT_TRUE(reply);
    SaveSession(dir, tokensFromResponse(*reply, std::nullopt));
    ASSERT_TRUE(svc->Faults({{"rough_cut", {{"advance", "manual"}, {"payment_pending_ms", 0}}}}));
  }
  void TearDown() override {
    unsetenv("VORNAK_SITE");
    unsetenv("VORNAK_DESKTOP_DEV");
    unsetenv("XDG_DATA_HOME");
  }
  // Counts only calls whose action is "state"; a failed log fetch counts as zero.
  int64_t StateCalls() {
    auto calls = svc->CallsTo("/api/prod_rough_cut.php");
    int64_t n = 0;
    for (const json& c : calls.value_or(json::array())) n += c["action"] == "state";
    return n;
  }

  std::unique_ptr<DevService> svc;
  TestDir folder_{"ostrel-automation"};
  // Initialised from folder_, so it must stay declared after it.
  fs::path dir = folder_.path();
};

TEST_F(OstrelAutomationTest, TheLoopFollowsLiveOrdersOnly) {
  {
    // The block drops q before the App is built on the same folder, with the order already queued.
    auto q = LoadQueue(dir);
    Automation a;
    a.ID = "unpaid";
    a.ProductionID = 101;
    a.Status = AutoStatusKind::kAwaitingPayment;
    ASSERT_TRUE(q->AddAutomation(a));
  }
  AppOptions o;
  o.dir = dir;
  o.service = OpenOstrelService(dir);
  o.automation_period = 100ms;
  App app(std::move(o));
  ASSERT_NE(app.automator(), nullptr);
  app.Start();
  app.WaitForTasks();  // returns although the loop runs on
  EXPECT_GE(StateCalls(), 1) << "a pass at start";

  ASSERT_TRUE(svc->Faults({{"rough_cut_state", {{"prod_id", 101}, {"generations", 1}}}}));
  auto status = [&] { return app.queue().Automations()[0].Status; };
  // Polls for up to about 2 s, some twenty beats of 100 ms, and stops early once the status
  // changes.
  for (int i = 0; i < 100 && status() == AutoStatusKind::kAwaitingPayment; ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(status(), AutoStatusKind::kWaitingUploads) << "the loop saw the payment";
  EXPECT_EQ(app.State()["notice"], "");

  ASSERT_TRUE(app.automator()->Cancel("unpaid"));
  std::this_thread::sleep_for(150ms);  // a pass under way ends
  int64_t calls = StateCalls();
  // Spans about four beats, so a loop still making passes would raise the count.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(StateCalls(), calls) << "no passes while no order is live";

  auto started = std::chrono::steady_clock::now();
  app.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "closing ends the loop";
}

}  // namespace
}  // namespace vornak
