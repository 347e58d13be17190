/*
 * Sorts an address by the bridge's trust first, and parses it only when that trust is kNone.
 */
#include "desktop/app/navigation.h"

#include <algorithm>

#include "core/base/url.h"

namespace vornak::desktop {
namespace {

bool outsideScheme(const std::optional<URL>& u) {
  return u && (u->scheme == "https" || u->scheme == "mailto");
}

}  // namespace

NavigationAction navigationAction(const std::string& url, Trust trust) {
  if (url == "about:blank" || trust != Trust::kNone) return NavigationAction::kAllow;
  auto u = ParseURL(url);
  // The whole host must match, so a longer name that merely starts with a listed host goes to the
  // browser.
  if (u && u->scheme == "https" &&
      std::find(kOutsideHosts.begin(), kOutsideHosts.end(), u->host) != kOutsideHosts.end()) {
    return NavigationAction::kAllow;
  }
  return outsideScheme(u) ? NavigationAction::kOpenOutside : NavigationAction::kCancel;
}

NewWindowAction newWindowAction(const std::string& url, Trust trust) {
  if (trust != Trust::kNone) return NewWindowAction::kNavigate;
  // kOutsideHosts plays no part here: even a listed host opens outside.
  return outsideScheme(ParseURL(url)) ? NewWindowAction::kOpenOutside : NewWindowAction::kIgnore;
}

}  // namespace vornak::desktop
