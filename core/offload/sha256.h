// An incremental SHA-256 digest (OpenSSL underneath), as the offload proves its copies with.
// One owner; not shared between threads while in use.
#pragma once

#include <cstddef>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace vornak {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Starts a new digest, forgetting anything fed so far.
  void Reset();
  void Update(const void* data, size_t n);
  // The digest of everything fed since the last Reset, as 64 lower-case hex digits; the digest
  // must be Reset before it is fed again.
  std::string HexDigest();

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace vornak
