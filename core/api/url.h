// URL parsing (through libcurl's parser) and query encoding, for the service client and the
// browser sign-in. Pure functions; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vornak {

struct URLParts {
  std::string scheme;  // lower case
  std::string user, password;
  std::string host;    // as written, without brackets' removal
  std::string port;    // empty when none was written
  std::string path;    // "/" when none was written
  std::string query;   // without "?", empty when none
  std::string fragment;
};

// nullopt when the text is not an absolute URL with a scheme and a host.
std::optional<URLParts> ParseURL(std::string_view text);

// Query parameters; std::map keeps keys sorted, the order the service's requests use.
using Query = std::map<std::string, std::string>;

// "a=1&b=x+y": keys sorted, each key and value escaped as a form value (space as "+").
std::string EncodeQuery(const Query& query);
std::string QueryEscape(std::string_view s);

}  // namespace vornak
