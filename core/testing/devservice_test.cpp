#include "core/testing/devservice.h"

#include <gtest/gtest.h>

namespace vornak {
namespace {

// The helper every service test stands on: it must start the stand-in, sign in through the page
// and stop the process it started.
TEST(DevService, StartsSignsInAndStops) {
  auto svc = DevService::Start();
  ASSERT_TRUE(svc) << svc.error().Message();
  EXPECT_TRUE((*svc)->URL().starts_with("http://127.0.0.1:"));
  auto tokens = (*svc)->SignInAs();
  ASSERT_TRUE(tokens) << tokens.error().Message();
  EXPECT_EQ((*tokens)["user"]["email"], "editor@example.com");
  auto calls = (*svc)->Calls("token");
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->size(), 1u);
  ASSERT_TRUE((*svc)->Faults({{"access_ttl", 5}}));
  std::string url = (*svc)->URL();
  (*svc)->Stop();
  EXPECT_FALSE(HTTPGet(url + "/__test/state"));
}

}  // namespace
}  // namespace vornak
