#include "core/api/site.h"

#include <cstdlib>

#include "core/base/text.h"
#include "core/base/url.h"

namespace vornak {

bool AllowedSite(std::string_view text) {
  auto u = ParseURL(TrimSpace(text));
  if (!u) return false;
  if (u->scheme != "https" || !u->user.empty() || !u->password.empty() || !u->port.empty()) return false;
  // A fragment would end up in the middle of every request URL built from the site.
  if (u->path != "/" || !u->query.empty() || !u->fragment.empty()) return false;
  std::string host = ToLower(u->host);
  std::string domain = kServiceDomain;
  return host == domain || host.ends_with("." + domain);
}

// Only in builds with the VORNAK_DEV_ORIGIN option (the tests'); a release package never takes a
// development origin.
bool devSite(std::string_view origin) {
#if VORNAK_DEV_ORIGIN
  const char* dev = std::getenv("VORNAK_DESKTOP_DEV");
  return dev != nullptr && std::string_view(dev) == "1" && origin.starts_with("http://127.0.0.1:");
#else
  (void)origin;
  return false;
#endif
}

std::string ChooseSite(std::string_view stored) {
  auto usable = [](std::string_view s) { return AllowedSite(s) || devSite(s); };
  auto trimmed = [](std::string_view s) {
    std::string t = TrimSpace(s);
    while (t.ends_with('/')) t.pop_back();
    return t;
  };
  if (const char* env = std::getenv("VORNAK_SITE"); env != nullptr && usable(env)) return trimmed(env);
  if (usable(stored)) return trimmed(stored);
  return kDefaultSite;
}

std::string OriginOf(std::string_view url) {
  auto u = ParseURL(url);
  if (!u) return std::string(url);
  std::string origin = u->scheme + "://" + u->host;
  if (!u->port.empty()) origin += ":" + u->port;
  return origin;
}

}  // namespace vornak
