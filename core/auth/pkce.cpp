/*
 * Makes a PKCE pair: random text as the verifier and, as its challenge, the base64url form of
 * SHA-256 over that text, not over the raw random bytes.
 */
#include "core/auth/pkce.h"

#include <openssl/sha.h>

#include "core/base/random.h"

namespace vornak {

std::string ChallengeOf(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64URL(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

ProofKey PKCE() {
  std::string verifier = RandomURLSafe(48);
  return {verifier, ChallengeOf(verifier)};
}

}  // namespace vornak
