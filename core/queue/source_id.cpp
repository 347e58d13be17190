#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/base/text.h"
#include "core/queue/queue.h"
#include "platform/os_error.h"

namespace vornak {

namespace {
constexpr size_t kHashedPrefix = 4194304;  // 4 MiB of content identify a clip well enough

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

Result<std::string> SourceID(const std::filesystem::path& path, const std::string& card_label,
                             const std::string& rel_path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return Fail(Sprintf("stat %s: %s", path.c_str(), ErrnoText(errno).c_str()));
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return Fail(Sprintf("open %s: %s", path.c_str(), ErrnoText(errno).c_str()));

  std::string rel = ToLower(rel_path);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  std::string header = "vornak-source-v1|" + ToLower(card_label) + "|" + rel + "|" +
                       std::to_string(int64_t(st.st_size)) + "|" +
                       std::to_string(int64_t(st.st_mtim.tv_sec)) + "|";

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr);
  EVP_DigestUpdate(md.get(), header.data(), header.size());
  std::vector<char> buf(1 << 20);
  size_t left = kHashedPrefix;
  while (left > 0) {
    ssize_t n = ::read(file.fd, buf.data(), std::min(left, buf.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Sprintf("read %s: %s", path.c_str(), ErrnoText(errno).c_str()));
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf.data(), size_t(n));
    left -= size_t(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  std::string hex;
  for (unsigned i = 0; i < len; ++i) hex += Sprintf("%02x", digest[i]);
  return hex;
}

}  // namespace vornak
