// Which service origins the programs talk to: the Vornak service's own origins (https, its domain
// or a subdomain, nothing else in the URL), and for the proxy program a local development
// server. Pure functions of their input and the environment; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vornak {

inline constexpr const char* kServiceDomain = "vornak.app";
// The service's default origin.
inline constexpr const char* kDefaultSite = "https://vornak.app";

// Whether `text` is an origin of the Vornak service the programs may use.
bool AllowedSite(std::string_view text);

// A local development origin: VORNAK_DESKTOP_DEV is exactly "1" and the origin begins with
// "http://127.0.0.1:". Only the proxy program (and the tools built on its core) accept one.
bool devSite(std::string_view origin);

// The proxy program's service origin: VORNAK_SITE when it is allowed or a development origin,
// else `stored` (the queue's setting) when it is, else the default; trailing "/" removed.
std::string ChooseSite(std::string_view stored);

// scheme + "://" + host (with the port when one is given) of a URL, or the text itself when it
// does not parse.
std::string OriginOf(std::string_view url);

}  // namespace vornak
