/*
 * Splits, resolves, escapes and decodes URLs. libcurl parses URLs that have an authority as well
 * as "file:" ones, while opaque ones such as "mailto:" are cut up by hand. Escaping and decoding
 * work byte by byte without libcurl: EncodeQuery escapes each key and value before joining them,
 * and DecodeQuery splits before decoding, so an escaped "&" or "=" inside a value never acts as a
 * separator.
 */
#include "core/base/url.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

#include "core/base/text.h"

namespace vornak {

namespace {
// Owns one libcurl URL handle and frees it when the scope ends, so the early returns below need no
// cleanup of their own.
struct UrlHandle {
  CURLU* h = curl_url();
  ~UrlHandle() { curl_url_cleanup(h); }
};

// libcurl allocates the part's text, so it is copied and then released with curl_free. A part the
// URL lacks comes back as an error code, hence nullopt.
std::optional<std::string> Part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s = out;
  curl_free(out);
  return s;
}
}  // namespace

std::optional<URL> ParseURL(std::string_view text) {
  UrlHandle u;
  std::string s(text);
  if (s.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
  URL out;
  size_t colon = s.find(':');
  if (colon != std::string::npos && s.compare(colon, 3, "://") != 0 && !s.starts_with("file:")) {
    // An opaque URL such as "mailto:x@y": a scheme and a path, no authority.
    std::string scheme = s.substr(0, colon);
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0])) ||
        scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") !=
            std::string::npos)
      return std::nullopt;
    out.scheme = ToLower(scheme);
    std::string rest = s.substr(colon + 1);
    size_t hash = rest.find('#');
    // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to
    // the fragment: "mailto:a?x#y?z" gives path "a", query "x" and fragment "y?z".
    if (hash != std::string::npos) out.fragment = rest.substr(hash + 1), rest.resize(hash);
    size_t q = rest.find('?');
    if (q != std::string::npos) out.query = rest.substr(q + 1), rest.resize(q);
    out.path = rest;
    return out;
  }
  // The flag admits schemes libcurl cannot transfer. No default scheme is asked for, so text
  // without one, such as "/relative/path", is refused.
  if (curl_url_set(u.h, CURLUPART_URL, s.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
  out.scheme = ToLower(Part(u.h, CURLUPART_SCHEME).value_or(""));
  if (out.scheme.empty()) return std::nullopt;
  auto user = Part(u.h, CURLUPART_USER);
  auto password = Part(u.h, CURLUPART_PASSWORD);
  // Recorded before missing parts turn into empty strings, after which absent and empty could not
  // be told apart.
  out.has_userinfo = user.has_value() || password.has_value();
  out.user = user.value_or("");
  out.password = password.value_or("");
  out.host = ToLower(Part(u.h, CURLUPART_HOST).value_or(""));
  out.port = Part(u.h, CURLUPART_PORT).value_or("");
  out.path = Part(u.h, CURLUPART_PATH).value_or("/");
  out.query = Part(u.h, CURLUPART_QUERY).value_or("");
  out.fragment = Part(u.h, CURLUPART_FRAGMENT).value_or("");
  return out;
}

std::optional<std::string> ResolveURL(std::string_view base, std::string_view ref) {
  UrlHandle u;
  std::string b(base), r(ref);
  if (r.find_first_of(" \t\r\n") != std::string::npos) return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // On a handle that holds a URL, setting another resolves it as a relative reference.
  if (curl_url_set(u.h, CURLUPART_URL, r.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return Part(u.h, CURLUPART_URL);
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

}  // namespace

// Works on bytes, so "é" becomes "%C3%A9". The loop variable is unsigned because a negative char
// would be widened and print more than two digits.
std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += Sprintf("%%%02X", c);
    }
  }
  return out;
}

// A space becomes "%20" here and not "+", since "+" in a path stands for itself.
std::string PathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (unreserved(c) || c == '/')
      out += char(c);
    else
      out += Sprintf("%%%02X", c);
  }
  return out;
}

std::string EncodeQuery(const Query& values) {
  std::string out;
  for (const auto& [k, v] : values) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

std::optional<std::string> PercentDecode(std::string_view s, bool plus_is_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both hex digits must lie inside s: "%4" fails, while "%41" has its last digit at index 2
      // of 3 and gives "A".
      if (i + 2 >= s.size()) return std::nullopt;
      int a = hex(s[i + 1]), b = hex(s[i + 2]);
      if (a < 0 || b < 0) return std::nullopt;
      out += char(a * 16 + b);
      i += 2;
    } else if (s[i] == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

Query DecodeQuery(std::string_view query) {
  Query out;
  for (std::string_view pair : Split(query, '&')) {
    const size_t eq = pair.find('=');
    // Without "=", eq is npos and substr takes the whole pair as the key; the value is then empty.
    auto key = PercentDecode(pair.substr(0, eq), true);
    auto value = PercentDecode(eq == std::string_view::npos ? "" : pair.substr(eq + 1), true);
    // emplace does nothing when the key is already there, which is how the first value wins.
    if (key && value) out.emplace(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace vornak
