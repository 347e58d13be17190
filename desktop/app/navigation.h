// Where the desktop window may go. The program's own pages and the service's site load inside
// the window, and so do four outside hosts the sign-in and billing need (the identity provider's
// account pages, the payment provider's checkout and billing portal); everything else is
// cancelled, and https and mailto addresses open in the user's browser. The sign-in watcher sees
// every address before this policy does (App::Navigation). Pure; any thread.
#pragma once

#include <array>
#include <string>

#include "core/bridge/bridge.h"

namespace vornak::desktop {

inline constexpr std::array<const char*, 4> kOutsideHosts = {"accounts.google.com", "myaccount.google.com",
                                                             "checkout.stripe.com", "billing.stripe.com"};

enum class NavigationAction { kAllow, kCancel, kOpenOutside };
enum class NewWindowAction { kNavigate, kOpenOutside, kIgnore };

// `trust` is the bridge's trust of the address.
NavigationAction navigationAction(const std::string& url, Trust trust);
NewWindowAction newWindowAction(const std::string& url, Trust trust);

}  // namespace vornak::desktop
