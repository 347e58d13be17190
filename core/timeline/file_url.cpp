#include "core/timeline/file_url.h"

#include <optional>

#include "core/base/text.h"

namespace vornak::timeline {

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a "%" without two hex digits makes the URL unparseable.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The path of a URL that begins with "file:", or nullopt when it does not parse.
std::optional<std::string> filePath(std::string_view url) {
  for (char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  // Fragment first, then query: a raw "#" or "?" ends the path.
  url = url.substr(0, url.find('#'));
  url = url.substr(0, url.find('?'));
  std::string_view rest = url.substr(5);  // after "file:"
  // "file:C:/x" is an opaque URL: it has no path.
  if (!rest.starts_with("/")) return std::string();
  std::string host;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    auto h = unescape(authority);
    if (!h) return std::nullopt;
    host = std::move(*h);
  }
  auto path = unescape(rest);
  if (!path) return std::nullopt;
  if (!host.empty() && ToLower(host) != "localhost") *path = "//" + host + *path;
  if (path->size() > 2 && (*path)[0] == '/' && (*path)[2] == ':') path->erase(0, 1);
  return path;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

std::string fileURLToPath(std::string_view text) {
  std::string s = TrimSpace(text);
  if (s.empty()) return {};
  std::string path;
  if (ToLower(std::string_view(s).substr(0, 5)) == "file:") {
    auto p = filePath(s);
    if (!p) return {};
    path = std::move(*p);
  } else {
    path = std::move(s);
  }
  if (!ValidUTF8(path) || path.find('\0') != std::string::npos) return {};
  bool windows = (path.size() >= 2 && isLetter(path[0]) && path[1] == ':') || path.starts_with("//");
  if (windows)
    for (char& c : path)
      if (c == '/') c = '\\';
  return path;
}

}  // namespace vornak::timeline
