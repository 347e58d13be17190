// The proof key of a browser sign-in (PKCE, RFC 7636, method S256). Pure; any thread.
#pragma once

#include <string>

namespace vornak {

struct ProofKey {
  std::string Verifier;   // 48 random bytes, unpadded base64url (64 characters)
  std::string Challenge;  // base64url SHA-256 of the verifier's text (43 characters)
};

ProofKey PKCE();
std::string ChallengeOf(const std::string& verifier);

}  // namespace vornak
