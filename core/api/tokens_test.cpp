/*
 * Checks how token replies merge with earlier tokens, and that the saved JSON form reads back to
 * an equal value. Lifetimes are measured against the current clock, so those checks allow two
 * seconds of drift, while values carried over are compared exactly.
 */
#include "core/api/tokens.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

using std::chrono::seconds;

int64_t SecondsFromNow(const Time& t) { return t.UnixSeconds() - Time::Now().UnixSeconds(); }

TEST(TokensFromResponse, FullReply) {
  auto reply = ParseJSON(R"({"access_token":"A","refresh_token":"R","expires_in":3600,
    "refresh_expires_in":86400.9,"user":{"name":"Test Editor","email":"editor@example.com"}})");
  Tokens t = tokensFromResponse(*reply, std::nullopt);
  EXPECT_EQ(t.Access, "A");
  EXPECT_EQ(t.Refresh, "R");
  EXPECT_NEAR(SecondsFromNow(t.AccessExpires), 3600 - 60, 2) << "a minute before the real expiry";
  EXPECT_NEAR(SecondsFromNow(t.RefreshExpires), 86400, 2) << "whole seconds";
  EXPECT_EQ(t.UserName, "Test Editor");
  EXPECT_EQ(t.UserEmail, "editor@example.com");
}

TEST(TokensFromResponse, PartialReplyKeepsWhatItDoesNotSay) {
  Tokens prev{"A0", "R0", Time::FromUnixSeconds(100), Time::FromUnixSeconds(200), "Name", "e@x"};
  // "soon" is not a number, so the old expiry stays. The user object is present, so its numeric
  // name and missing email overwrite the old texts with empty ones.
  Tokens t =
      tokensFromResponse(*ParseJSON(R"({"access_token":"A1","expires_in":"soon","user":{"name":5}})"), prev);
  EXPECT_EQ(t.Access, "A1");
  EXPECT_EQ(t.Refresh, "") << "a reply without a new refresh token leaves none";
  EXPECT_EQ(t.AccessExpires, Time::FromUnixSeconds(100));
  EXPECT_EQ(t.RefreshExpires, Time::FromUnixSeconds(200));
  EXPECT_EQ(t.UserName, "");
  EXPECT_EQ(t.UserEmail, "");
}

TEST(Tokens, JSONRoundTripInKeyOrder) {
  Tokens t{"A", "R", Time::FromUnixSeconds(1700000000), Time::FromUnixSeconds(1800000000), "N", "e@x"};
  json j = t.ToJSON();
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Alphabetical order would put access_expires first, so this fails if the JSON type sorts its
  // keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"access_token", "refresh_token", "access_expires",
                                            "refresh_expires", "user_name", "user_email"}));
  EXPECT_EQ(j["access_expires"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(Tokens::FromJSON(j), t);
}

}  // namespace
}  // namespace vornak
