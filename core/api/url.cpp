/*
 * Splits an address into its parts with libcurl's URL parser and writes query strings in form
 * encoding. ParseURL reads the parts through one helper that copies and frees libcurl's string,
 * and the parser handle is released on every return path.
 */
#include "core/api/url.h"

#include <curl/curl.h>

#include <memory>

#include "core/base/text.h"

namespace vornak {
namespace {

struct URLDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string Part(CURLU* u, CURLUPart what, std::string fallback = {}) {
  char* out = nullptr;
  if (curl_url_get(u, what, &out, 0) != CURLUE_OK || out == nullptr) return fallback;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

std::optional<URLParts> ParseURL(std::string_view text) {
  std::unique_ptr<CURLU, URLDeleter> u(curl_url());
  if (!u) return std::nullopt;
  // libcurl needs a terminating NUL, which a string_view does not promise.
  std::string s(text);
  // The flag lets schemes through that libcurl cannot transfer, so callers must judge the scheme
  // themselves.
  if (curl_url_set(u.get(), CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  URLParts p;
  p.scheme = ToLower(Part(u.get(), CURLUPART_SCHEME));
  p.user = Part(u.get(), CURLUPART_USER);
  p.password = Part(u.get(), CURLUPART_PASSWORD);
  p.host = Part(u.get(), CURLUPART_HOST);
  p.port = Part(u.get(), CURLUPART_PORT);
  p.path = Part(u.get(), CURLUPART_PATH, "/");
  p.query = Part(u.get(), CURLUPART_QUERY);
  p.fragment = Part(u.get(), CURLUPART_FRAGMENT);
  if (p.scheme.empty() || p.host.empty()) return std::nullopt;
  return p;
}

std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes above 127 positive: 0xC2 gives hex[12] and hex[2], so "%C2".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string EncodeQuery(const Query& query) {
  std::string out;
  for (const auto& [k, v] : query) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

}  // namespace vornak
