// The signed-in user's tokens: what the client sends and refreshes, and the content of the saved
// session. A plain value; copy it freely.
#pragma once

#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/base/timefmt.h"

namespace vornak {

struct Tokens {
  std::string Access;
  std::string Refresh;
  Time AccessExpires;   // when to refresh: one minute before the real expiry
  Time RefreshExpires;  // when the refresh token runs out
  std::string UserName;
  std::string UserEmail;

  // {"access_token", "refresh_token", "access_expires", "refresh_expires", "user_name", "user_email"}
  json ToJSON() const;
  static Tokens FromJSON(const json& j);  // lenient: missing or wrong-typed keys stay empty

  friend bool operator==(const Tokens&, const Tokens&) = default;
};

// Tokens from a token reply (access_token, refresh_token, expires_in, refresh_expires_in, user),
// starting from the previous tokens: a reply without a new refresh token leaves none, and missing
// lifetimes keep the previous expiry times.
Tokens tokensFromResponse(const json& reply, const std::optional<Tokens>& previous);

}  // namespace vornak
