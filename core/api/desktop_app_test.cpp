#include <gtest/gtest.h>

#include "core/api/client.h"
#include "core/api/identity.h"
#include "core/testing/devservice.h"

namespace vornak {
namespace {

class DesktopAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before StartSignedIn, because the scripted sign-in belongs to this program's
    // identity.
    SetClientIdentity(OstrelIdentity());
    auto s = StartSignedIn();
    ASSERT_TRUE(s) << s.error().Message();
    svc = std::move(s->service);
    client = std::move(s->client);
  }
  Context ctx = Context::Background();
  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
};

TEST_F(DesktopAppTest, ProductionsFoldersAndTypes) {
  EXPECT_TRUE(client->Validate(ctx));
  auto reply = client->ProductionsDetail(ctx);
  ASSERT_TRUE(reply.status) << reply.status.error().Message();
  const ProductionList* list = &reply.list;
  ASSERT_GE(list->productions.size(), 2u);
  // 64LL << 30 is 68,719,476,736; without the LL the shift would overflow a 32-bit int.
  EXPECT_EQ(list->productions[0], (Production{101, "The Long Shore", "owner", 64LL << 30, 4 * 3600}));
  EXPECT_FALSE(list->upgrade_required);
  EXPECT_EQ(list->pricing_url, svc->URL() + "/billing/pricing.php");

  auto folders = client->Folders(ctx, 101);
  ASSERT_TRUE(folders) << folders.error().Message();
  ASSERT_GE(folders->size(), 2u);
  EXPECT_EQ((*folders)[1], (Folder{202, "Day 1", 201}));
  // The id travels in the query string, so the number 101 is recorded as the text "101".
  EXPECT_EQ(svc->Calls("folders")->at(0)["query"]["prod_id"], "101");
  auto missing = client->Folders(ctx, 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(As<APIError>(missing.error())->Status, 404);

  auto types = client->ProductionTypes(ctx);
  ASSERT_TRUE(types) << types.error().Message();
  std::vector<std::string> keys;
  for (const auto& c : types->List) keys.push_back(c.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"feature", "short", "documentary", "series", "commercial",
                                            "music_video"}));
  EXPECT_EQ(types->Label("short"), "Short film");
}

// The links are a foreign host, a host that merely begins with the service's URL (a plain prefix
// comparison would let it through), and the service's URL with no path. Each gives an empty
// pricing_url, while the status stays good and the upgrade fields are kept.
TEST_F(DesktopAppTest, PricingLinksToOtherSitesAreDropped) {
  for (std::string url :
       {std::string("https://evil.example/pricing"), svc->URL() + ".evil.example/pricing", svc->URL()}) {
    SCOPED_TRACE(url);
    json body = {{"ok", true},
                 {"productions", json::array()},
                 {"upgrade_required", true},
                 {"upgrade_message", "Upgrade to add productions."},
                 {"pricing_url", url}};
    // Status 200 makes the scripted body pass for an ordinary reply, so it is parsed as a list and
    // not turned into an HTTP error.
    ASSERT_TRUE(svc->Faults({{"fail", {{"action", "productions"}, {"status", 200}, {"body", body}}}}));
    auto reply = client->ProductionsDetail(ctx);
    ASSERT_TRUE(reply.status) << reply.status.error().Message();
    const ProductionList* list = &reply.list;
    EXPECT_TRUE(list->upgrade_required);
    EXPECT_EQ(list->upgrade_message, "Upgrade to add productions.");
    EXPECT_EQ(list->pricing_url, "");
  }
}

// The reply carries its status and its list separately, so one bad entry can fail the status
// without losing the rest. Here the id 7 is a number and is kept, while the id "8" is text and
// causes the error.
TEST_F(DesktopAppTest, AnUnreadableProductionKeepsTheRestOfTheList) {
  json body = {{"ok", true},
               {"productions", {{{"id", 7}, {"title", "Kept"}}, {{"id", "8"}, {"title", "Bad"}}}},
               {"upgrade_required", true},
               {"upgrade_message", "Upgrade to add productions."},
               {"pricing_url", svc->URL() + "/billing/pricing.php"}};
  ASSERT_TRUE(svc->Faults({{"fail", {{"action", "productions"}, {"status", 200}, {"body", body}}}}));
  auto reply = client->ProductionsDetail(ctx);
  ASSERT_FALSE(reply.status);
  EXPECT_EQ(reply.status.error().Message(),
            "Vornak sent an unexpected reply: production.id should be a whole number");
  ASSERT_EQ(reply.list.productions.size(), 1u);
  EXPECT_EQ(reply.list.productions[0].title, "Kept");
  EXPECT_TRUE(reply.list.upgrade_required);
  EXPECT_EQ(reply.list.upgrade_message, "Upgrade to add productions.");
  EXPECT_EQ(reply.list.pricing_url, svc->URL() + "/billing/pricing.php");

  // No reply at all: the error, and no list.
  svc->Stop();
  auto none = client->ProductionsDetail(ctx);
  EXPECT_FALSE(none.status);
  EXPECT_TRUE(none.list.productions.empty());
}

// The plan allows three productions, the first create succeeds and the second is refused, so this
// relies on the account starting with two.
TEST_F(DesktopAppTest, CreatingUntilThePlanIsFull) {
  auto made = client->CreateProduction(ctx, "Third Act", "documentary");
  ASSERT_TRUE(made) << made.error().Message();
  EXPECT_EQ(made->title, "Third Act");
  EXPECT_EQ(made->role, "owner");
  EXPECT_EQ(svc->Calls("create_production")->at(0)["body"],
            json({{"title", "Third Act"}, {"type", "documentary"}}));

  auto refused = client->CreateProduction(ctx, "Fourth", "short");
  ASSERT_FALSE(refused);
  // As gives null for an error of another kind, hence the ASSERT before PricingURL is read.
  const UpgradeError* up = As<UpgradeError>(refused.error());
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(refused.error().Message(), "The Indie plan allows 3 productions. Upgrade to create more.");
  EXPECT_EQ(up->PricingURL, svc->URL() + "/billing/pricing.php");
}

TEST_F(DesktopAppTest, SignOutRevokesAndForgets) {
  std::vector<std::optional<Tokens>> changes;
  // Registered after the sign-in, so changes holds just what SignOut reports: one empty value.
  client->OnTokens([&](const std::optional<Tokens>& t) { changes.push_back(t); });
  // Copied now, because the client has no tokens left after SignOut and the revoke's header is
  // compared with the old one.
  std::string access = client->Tokens()->Access;
  client->SignOut(ctx);
  EXPECT_FALSE(client->Tokens());
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], std::nullopt);
  auto revoke = svc->Calls("revoke");
  ASSERT_EQ(revoke->size(), 1u);
  EXPECT_EQ((*revoke)[0]["body"], json::object());
  EXPECT_EQ((*revoke)[0]["headers"]["authorization"], "Bearer " + access);
  EXPECT_TRUE(Is(client->Validate(ctx).error(), ErrSignedOut));

  // Signing out while the service is unreachable still forgets the tokens.
  auto again = NewClient(svc->URL(), Tokens{"A", "R", Time::Now(), Time::Now(), "", ""});
  svc->Stop();
  again->SignOut(ctx);
  EXPECT_FALSE(again->Tokens());
}

}  // namespace
}  // namespace vornak
