// Built with the development origin switched off, as release packages are.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/api/site.h"

namespace vornak {
namespace {

TEST(ReleaseBuild, NeverTakesTheDevelopmentOrigin) {
  setenv("VORNAK_DESKTOP_DEV", "1", 1);
  setenv("VORNAK_SITE", "http://127.0.0.1:8787", 1);
  EXPECT_FALSE(devSite("http://127.0.0.1:8787"));
  EXPECT_EQ(ChooseSite("http://127.0.0.1:8787"), kDefaultSite);
  setenv("VORNAK_SITE", "https://staging.vornak.app", 1);
  EXPECT_EQ(ChooseSite(""), "https://staging.vornak.app");
  unsetenv("VORNAK_DESKTOP_DEV");
  unsetenv("VORNAK_SITE");
}

}  // namespace
}  // namespace vornak
