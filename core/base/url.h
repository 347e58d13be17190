// URL parsing (libcurl's parser) and query encoding. Any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vornak {

struct URL {
  std::string scheme;  // lower-cased
  std::string user, password;
  bool has_userinfo = false;
  std::string host;  // lower-cased, without port; IPv6 hosts keep their brackets
  std::string port;  // empty when none was given
  std::string path;  // as written (percent-encoding kept); "/" when the URL has none
  std::string query, fragment;

  // host, with ":port" when a port was given.
  std::string HostPort() const { return port.empty() ? host : host + ":" + port; }
};

// Parses an absolute URL with any scheme ("file:", "mailto:" included). nullopt when it does not
// parse.
std::optional<URL> ParseURL(std::string_view text);

// A reference (an absolute URL, "/path", "path", "?query" …) resolved against the absolute URL
// `base`, as a browser resolves a link (RFC 3986). nullopt when either does not parse.
std::optional<std::string> ResolveURL(std::string_view base, std::string_view ref);

// Query parameters; std::map keeps keys sorted, the order the service's requests use.
using Query = std::map<std::string, std::string>;

// Escapes a form value: RFC 3986 unreserved characters stay, space becomes "+", the rest %XX.
std::string QueryEscape(std::string_view s);
// Escapes a path for a URL: RFC 3986 unreserved characters and "/" stay, the rest %XX
// ("/a b#1" → "/a%20b%231").
std::string PathEscape(std::string_view s);
// "a=1&b=x+y": keys sorted, each key and value escaped as a form value.
std::string EncodeQuery(const Query& values);
// The members of a raw query ("a=1&b=x+y"), decoded as a form; the first value of a key counts
// and a pair that does not decode is left out.
Query DecodeQuery(std::string_view query);
// Decodes %XX escapes (and "+" as space when plus_is_space). nullopt on a malformed escape.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space = false);

}  // namespace vornak
