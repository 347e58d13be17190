/*
 * Derives a clip's identity as the SHA-1, in hex, of a text header followed by the start of its
 * content. The header holds the folded card label and path, the size and the modification time, so
 * a change beyond the hashed prefix shows only through size or time. A failed stat, open or read
 * returns an error naming the path.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "core/base/text.h"
#include "core/base/unicode.h"
#include "core/queue/queue.h"
#include "platform/file.h"
#include "platform/file_status.h"

namespace vornak {

namespace {
constexpr size_t kHashedPrefix = 4194304;  // 4 MiB of content identify a clip well enough
}  // namespace

Result<std::string> SourceID(const std::filesystem::path& path, const std::string& card_label,
                             const std::string& rel_path) {
  auto st = StatFile(path);
  if (!st) return Fail(Wrap(st.error(), "stat " + path.string()));
  auto file = File::OpenRead(path);
  if (!file) return Fail(Wrap(file.error(), "open " + path.string()));

  // Letter case of every script: "ÉTÉ" and "été" are the same card.
  std::string rel = LowerText(rel_path);
  // Either slash style gives the same id: "CLIP\C1.MP4" and "clip/c1.mp4" both hash as
  // "clip/c1.mp4".
  std::replace(rel.begin(), rel.end(), '\\', '/');
  std::string header = "vornak-source-v1|" + LowerText(card_label) + "|" + rel + "|" +
                       std::to_string(st->Size) + "|" + std::to_string(st->ModifiedSeconds) + "|";

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr);
  EVP_DigestUpdate(md.get(), header.data(), header.size());
  std::vector<char> buf(1 << 20);
  size_t left = kHashedPrefix;
  while (left > 0) {
    auto n = file->Read(std::span(buf.data(), std::min(left, buf.size())));
    if (!n) return Fail(Wrap(n.error(), "read " + path.string()));
    // End of file: a clip shorter than the prefix is hashed whole, without padding.
    if (*n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), *n);
    left -= *n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += Sprintf("%02x", digest[i]);
  return hex;
}

}  // namespace vornak
