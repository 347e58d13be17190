/*
 * Checks which addresses the client accepts as its service origin, and how origins and query
 * strings are written. The first test sets no environment; the ones on DevEnv set the two
 * variables that devSite and ChooseSite react to, and its TearDown clears both so that one test's
 * settings do not reach the next. The last two tests cover plain text functions: one cuts an
 * address to its origin, the other encodes a form.
 */
#include "core/api/site.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/base/url.h"

namespace vornak {
namespace {

TEST(AllowedSite, Cases) {
  const struct {
    const char* name;
    const char* in;
    bool want;
  } cases[] = {
      {"default origin", "https://vornak.app", true},
      {"trailing slash", "https://vornak.app/", true},
      {"white space around", "  https://vornak.app \n", true},
      {"subdomain", "https://staging.vornak.app", true},
      {"host in capitals", "https://VORNAK.App", true},
      {"plain http", "http://vornak.app", false},
      {"port", "https://vornak.app:8443", false},
      {"even the default port", "https://vornak.app:443", false},
      {"path", "https://vornak.app/api", false},
      {"query", "https://vornak.app/?x=1", false},
      {"fragment", "https://vornak.app#top", false},
      {"user info", "https://user@vornak.app", false},
      {"user and password", "https://user:pw@vornak.app", false},
      {"host only ending with the domain text", "https://evilvornak.app", false},
      {"domain as a subdomain elsewhere", "https://vornak.app.example.com", false},
      {"no scheme", "vornak.app", false},
      {"empty", "", false},
      {"loopback", "http://127.0.0.1:8787", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT, not ASSERT, so one wrong row does not hide the rows after it.
    EXPECT_EQ(AllowedSite(c.in), c.want);
  }
}

class DevEnv : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("VORNAK_DESKTOP_DEV");
    unsetenv("VORNAK_SITE");
  }
};

TEST_F(DevEnv, DevSiteNeedsTheSwitchAndLoopback) {
  unsetenv("VORNAK_DESKTOP_DEV");
  EXPECT_FALSE(devSite("http://127.0.0.1:8787"));
  // Being set is not enough: "true" leaves the switch off, and "1" turns it on.
  setenv("VORNAK_DESKTOP_DEV", "true", 1);
  EXPECT_FALSE(devSite("http://127.0.0.1:8787"));
  setenv("VORNAK_DESKTOP_DEV", "1", 1);
  EXPECT_TRUE(devSite("http://127.0.0.1:8787"));
  EXPECT_FALSE(devSite("http://localhost:8787"));
  // The host starts with the loopback text but is a name under evil.example, so a mere prefix
  // match would accept it.
  EXPECT_FALSE(devSite("http://127.0.0.1.evil.example:80"));
  EXPECT_FALSE(devSite("https://vornak.app"));
}

TEST_F(DevEnv, ChooseSite) {
  unsetenv("VORNAK_SITE");
  EXPECT_EQ(ChooseSite(""), "https://vornak.app");
  EXPECT_EQ(ChooseSite("https://eu.vornak.app/"), "https://eu.vornak.app");
  EXPECT_EQ(ChooseSite("https://evil.example"), "https://vornak.app");
  // An accepted variable wins over the argument, and loses its trailing slash just as an argument
  // does.
  setenv("VORNAK_SITE", "https://staging.vornak.app/", 1);
  EXPECT_EQ(ChooseSite("https://eu.vornak.app"), "https://staging.vornak.app");
  // A refused variable falls back to the argument, not straight to the default origin.
  setenv("VORNAK_SITE", "https://evil.example", 1);
  EXPECT_EQ(ChooseSite("https://eu.vornak.app"), "https://eu.vornak.app");
  setenv("VORNAK_SITE", "http://127.0.0.1:8787/", 1);
  EXPECT_EQ(ChooseSite(""), "https://vornak.app") << "a development origin needs VORNAK_DESKTOP_DEV=1";
  setenv("VORNAK_DESKTOP_DEV", "1", 1);
  EXPECT_EQ(ChooseSite(""), "http://127.0.0.1:8787");
}

TEST(OriginOf, KeepsPortDropsPath) {
  EXPECT_EQ(OriginOf("https://vornak.app"), "https://vornak.app");
  EXPECT_EQ(OriginOf("http://127.0.0.1:8787/x/y?z"), "http://127.0.0.1:8787");
  EXPECT_EQ(OriginOf("not a url"), "not a url");
}

TEST(EncodeQuery, SortedAndEscapedAsForms) {
  // The dot is U+00B7, the two UTF-8 bytes C2 B7, and each byte gets its own escape.
  EXPECT_EQ(EncodeQuery({{"state", "a b"}, {"action", "token"}, {"device_name", "PC · Ostrel"}}),
            "action=token&device_name=PC+%C2%B7+Ostrel&state=a+b");
  EXPECT_EQ(EncodeQuery({{"redirect_uri", "http://127.0.0.1:5/callback"}}),
            "redirect_uri=http%3A%2F%2F127.0.0.1%3A5%2Fcallback");
  EXPECT_EQ(EncodeQuery({}), "");
}

}  // namespace
}  // namespace vornak
