#include "core/timeline/file_url.h"

#include <algorithm>
#include <optional>

#include "core/base/text.h"
#include "core/base/url.h"

namespace vornak::timeline {

namespace {
// The path of a URL that begins with "file:", or nullopt when it does not parse. Split here rather
// than by ParseURL: libcurl refuses file URLs that name a host other than localhost (network
// shares) and "file://localhost/C:/…" (a Windows drive, Premiere's form), both of which editors
// write.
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
    auto h = PercentDecode(authority);
    if (!h) return std::nullopt;
    host = std::move(*h);
  }
  auto path = PercentDecode(rest);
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

namespace vornak {

std::string FileURL(std::string_view path) {
  std::string p(path);
  bool drive = p.size() >= 2 && timeline::isLetter(p[0]) && p[1] == ':';
  if (drive || p.starts_with("\\\\") || p.starts_with("//")) std::replace(p.begin(), p.end(), '\\', '/');
  std::string url = "file://";
  url.reserve(p.size() + 16);
  std::string_view rest = p;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);  // the server's name, then its path
  } else if (!rest.starts_with("/")) {
    url += '/';
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : rest) {
    auto b = static_cast<unsigned char>(c);
    bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                 std::string_view("-_.~$&+,/:;=@").find(c) != std::string_view::npos;
    if (plain) {
      url += c;
    } else {
      url += '%';
      url += kHex[b >> 4];
      url += kHex[b & 15];
    }
  }
  return url;
}

}  // namespace vornak
