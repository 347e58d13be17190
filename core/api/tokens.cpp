/*
 * Turns tokens into JSON and back, and builds them from a token reply. Relative lifetimes in a
 * reply become absolute times here, so the saved form does not depend on when it is read.
 */
#include "core/api/tokens.h"

#include <chrono>

namespace vornak {

json Tokens::ToJSON() const {
  return json{{"access_token", Access},
              {"refresh_token", Refresh},
              {"access_expires", AccessExpires.RFC3339()},
              {"refresh_expires", RefreshExpires.RFC3339()},
              {"user_name", UserName},
              {"user_email", UserEmail}};
}

Tokens Tokens::FromJSON(const json& j) {
  Tokens t;
  t.Access = GetString(j, "access_token");
  t.Refresh = GetString(j, "refresh_token");
  t.AccessExpires = GetTime(j, "access_expires");
  t.RefreshExpires = GetTime(j, "refresh_expires");
  t.UserName = GetString(j, "user_name");
  t.UserEmail = GetString(j, "user_email");
  return t;
}

Tokens tokensFromResponse(const json& reply, const std::optional<Tokens>& previous) {
  // Start from the old values: fields that are not assigned below survive.
  Tokens t = previous.value_or(Tokens{});
  auto text = [&](const char* key) {
    const json* v = Member(reply, key);
    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
  };
  auto after = [](const json& seconds) {
    // The cast drops the fraction: 86400.9 becomes 86400 seconds.
    auto whole = std::chrono::seconds(static_cast<int64_t>(seconds.get<double>()));
    return Time(std::chrono::time_point_cast<std::chrono::nanoseconds>(Time::Now().point() + whole));
  };
  t.Access = text("access_token");
  t.Refresh = text("refresh_token");
  if (const json* v = Member(reply, "expires_in"); v != nullptr && v->is_number()) {
    // With expires_in 3600 the stored time is 3540 seconds from now, so a refresh can happen while
    // the token still works.
    t.AccessExpires = Time(after(*v).point() - std::chrono::seconds(60));
  }
  if (const json* v = Member(reply, "refresh_expires_in"); v != nullptr && v->is_number()) {
    t.RefreshExpires = after(*v);
  }
  // A user object replaces both fields, so a missing email clears the old one; without a user
  // object both stay.
  if (const json* user = Member(reply, "user"); user != nullptr && user->is_object()) {
    t.UserName = GetString(*user, "name");
    t.UserEmail = GetString(*user, "email");
  }
  return t;
}

}  // namespace vornak
