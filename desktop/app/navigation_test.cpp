/*
 * Runs both navigation policies over tables of addresses, each paired with the trust the bridge
 * would give it, since the policies take that trust as an argument and do not work it out.
 */
#include "desktop/app/navigation.h"

#include <gtest/gtest.h>

namespace vornak::desktop {
namespace {

TEST(DesktopNavigation, Table) {
  using A = NavigationAction;
  const struct {
    const char* url;
    Trust trust;
    A want;
  } cases[] = {
      {"vornak://desktop/index.html#home", Trust::kApp, A::kAllow},
      {"https://vornak.app/student/dashboard.php", Trust::kSite, A::kAllow},
      {"about:blank", Trust::kNone, A::kAllow},
      {"https://accounts.google.com/o/oauth2/auth", Trust::kNone, A::kAllow},
      {"https://ACCOUNTS.google.com:443/x", Trust::kNone, A::kAllow},
      {"https://checkout.stripe.com/c/pay", Trust::kNone, A::kAllow},
      {"https://billing.stripe.com/p/session", Trust::kNone, A::kAllow},
      {"https://myaccount.google.com/", Trust::kNone, A::kAllow},
      {"http://checkout.stripe.com/", Trust::kNone, A::kCancel},  // not https
      {"https://checkout.stripe.com.evil.example/", Trust::kNone, A::kOpenOutside},
      {"https://example.com/help", Trust::kNone, A::kOpenOutside},
      {"mailto:help@vornak.app", Trust::kNone, A::kOpenOutside},
      {"http://example.com/", Trust::kNone, A::kCancel},
      {"file:///home/ed/clip.mov", Trust::kNone, A::kCancel},
      {"javascript:alert(1)", Trust::kNone, A::kCancel},
      {"not a url", Trust::kNone, A::kCancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The upper-case host with port 443 passes only because ParseURL brings the host to the plain
    // lower-case form that the list is compared with. The http address of a listed host is
    // cancelled, not opened outside, because http is not among the schemes handed to the browser.
    EXPECT_EQ(navigationAction(c.url, c.trust), c.want);
  }
}

TEST(DesktopNavigation, NewWindowTable) {
  using A = NewWindowAction;
  EXPECT_EQ(newWindowAction("https://vornak.app/x", Trust::kSite), A::kNavigate);
  EXPECT_EQ(newWindowAction("vornak://desktop/index.html", Trust::kApp), A::kNavigate);
  EXPECT_EQ(newWindowAction("https://example.com/", Trust::kNone), A::kOpenOutside);
  EXPECT_EQ(newWindowAction("mailto:a@b.c", Trust::kNone), A::kOpenOutside);
  // The same address is allowed inside the main window; asking for a new window sends it to the
  // browser.
  EXPECT_EQ(newWindowAction("https://checkout.stripe.com/", Trust::kNone), A::kOpenOutside);
  EXPECT_EQ(newWindowAction("file:///etc/passwd", Trust::kNone), A::kIgnore);
  EXPECT_EQ(newWindowAction("http://example.com/", Trust::kNone), A::kIgnore);
}

}  // namespace
}  // namespace vornak::desktop
