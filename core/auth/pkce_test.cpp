/*
 * Checks the challenge against a fixed answer, then the shape and link of freshly made pairs.
 */
#include "core/auth/pkce.h"

#include <gtest/gtest.h>

#include <regex>

namespace vornak {
namespace {

TEST(PKCE, KnownAnswerAndShape) {
  // Computed independently: base64url(sha256(verifier)) without padding.
  EXPECT_EQ(ChallengeOf("vornak-verifier-0123456789-abcdefghijklmnopqrstuvwxyz"),
            "JdjDHBMSkoo0zuIC5qwGzL78irKtGb-1SFBR23skYTE");
  // Two pairs, because a constant verifier would pass the shape checks too.
  ProofKey a = PKCE(), b = PKCE();
  EXPECT_TRUE(std::regex_match(a.Verifier, std::regex("[A-Za-z0-9_-]{64}"))) << a.Verifier;
  EXPECT_EQ(a.Challenge.size(), 43u);
  EXPECT_EQ(a.Challenge, ChallengeOf(a.Verifier));
  EXPECT_NE(a.Verifier, b.Verifier);
}

}  // namespace
}  // namespace vornak
