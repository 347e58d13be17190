// The browser sign-in: an authorisation-code sign-in with a proof key whose answer arrives on a
// short-lived web server on the loopback address, and the exchange of the one-time code for
// tokens (also used by the desktop program's in-window sign-in).
//
// SignIn blocks its caller until the sign-in ends (code exchanged, error, cancellation, time
// limit). Its loopback server runs on threads of its own and hands the result over through a
// one-place slot; the server and its port are closed when SignIn returns, however it returns.
// Each sign-in has its own port and state, so a stale tab of an earlier attempt cannot finish a
// new one. Any thread may call these functions.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "core/api/tokens.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vornak {

// Opens the address in the user's browser.
using OpenBrowser = std::function<Status(const std::string& url)>;

inline constexpr std::chrono::minutes kSignInLimit{10};

// Signs in at `site` (an allowed service origin, or a development origin): opens the service's
// sign-in page with `open` and waits for the browser to come back. `limit` is the time the user
// is given (tests shorten it).
Result<Tokens> SignIn(const Context& ctx, const std::string& site, const OpenBrowser& open,
                      std::chrono::steady_clock::duration limit = kSignInLimit);

// Exchanges a one-time sign-in code for tokens.
Result<Tokens> ExchangeCode(const Context& ctx, const std::string& site, const std::string& code,
                            const std::string& verifier, const std::string& redirect_uri);

}  // namespace vornak
