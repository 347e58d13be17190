/*
 * Parses a URL, refuses foreign hosts, then decodes the path; each refusal returns an empty
 * string.
 */
#include "core/files/file_url.h"

#include "core/base/url.h"

namespace vornak {

std::string FilePathFromURL(std::string_view url) {
  auto u = ParseURL(url);
  if (!u || u->scheme != "file") return {};
  if (!u->host.empty() && u->host != "localhost") return {};
  auto path = PercentDecode(u->path);
  // C file calls would end the path at a NUL.
  if (!path || path->empty() || path->find('\0') != std::string::npos) return {};
  while (path->size() > 1 && path->back() == '/') path->pop_back();
  return *path;
}

}  // namespace vornak
