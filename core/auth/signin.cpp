/*
 * Runs a browser sign-in from start to tokens. SignIn makes a proof key and a state, starts a
 * loopback server, sends the browser to the service's page and sleeps on a ResultSlot. The
 * server's handler runs on another thread, checks the state and offers a code or a refusal to the
 * slot, which wakes SignIn. ExchangeCode then trades the code, the verifier and the same redirect
 * address for tokens. The server has to be listening before the browser opens, because its port is
 * part of the address.
 */
#include "core/auth/signin.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "core/api/client.h"
#include "core/api/identity.h"
#include "core/api/site.h"
#include "core/auth/pkce.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "platform/host_name.h"
#include "platform/loopback_server.h"

namespace vornak {
namespace {

// The whole time a browser's connection may take; a client that trickles its request or sends
// nothing is closed then.
constexpr auto kConnectionLimit = std::chrono::seconds(10);
constexpr size_t kMaxCodeBytes = 512;

// One pass over the input, so the ampersand of an inserted entity is not escaped a second time.
std::string EscapeHTML(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Both texts are escaped because they may carry the app's name. Refusals are sent with status 200
// too, as ordinary pages for the person to read.
LoopbackReply page(const std::string& title, const std::string& text) {
  std::string t = EscapeHTML(title);
  return LoopbackReply{
      200, "text/html; charset=utf-8",
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + t +
          "</title><style>body{margin:0;background:#101411;color:#f3f0e8;font:16px system-ui,sans-serif}"
          "main{max-width:420px;margin:0 auto;min-height:90vh;display:flex;flex-direction:column;"
          "justify-content:center}h1{color:#d7b66c;font-weight:600}</style></head>\n<body><main><h1>" +
          t + "</h1><p>" + EscapeHTML(text) + "</p></main></body></html>\n"};
}

// The query of a request target, decoded as a form; the first value of a key counts.
Query queryOf(std::string_view target) {
  Query out;
  size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  return DecodeQuery(target.substr(q + 1));
}

// The one-place hand-over from the callback handler to the waiting sign-in. The first result
// stays; later ones are refused. Never blocks beyond a short lock.
class ResultSlot {
 public:
  bool Offer(Result<std::string> r) {
    {
      std::lock_guard lock(mu_);
      if (result_) return false;
      result_ = std::move(r);
    }
    cv_.notify_all();
    return true;
  }
  // Waits until a result arrives, the context ends or `until` passes (nullopt for the last two).
  std::optional<Result<std::string>> Wait(const Context& ctx, std::chrono::steady_clock::time_point until) {
    CancelRegistration wake = ctx.OnCancel([this] {
      // Taking the lock closes the gap between the waiter's check of ctx.Done() and its sleep;
      // without it a cancellation in that gap would go unnoticed until the next timed wake-up.
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    while (!result_ && !ctx.Done() && std::chrono::steady_clock::now() < until) {
      // Bounded, because a context's deadline fires no callback.
      cv_.wait_until(lock,
                     std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    }
    return result_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Result<std::string>> result_;  // guarded by mu_
};

}  // namespace

Result<Tokens> SignIn(const Context& ctx, const std::string& site, const OpenBrowser& open,
                      std::chrono::steady_clock::duration limit) {
  if (!AllowedSite(site) && !devSite(site))
    return Fail(std::string("Ostrel only signs in to ") + kServiceDomain);

  const ProofKey key = PKCE();
  // Ties callbacks to this attempt: the handler answers a request with another state but does not
  // let it touch the slot.
  const std::string state = RandomURLSafe(24);
  const std::string app = AppName();
  ResultSlot slot;
  // Declared after everything its handler uses, so that it is stopped (every connection closed,
  // its thread joined) before any of that goes, however SignIn returns.
  LoopbackServer loopback(
      [&](const LoopbackRequest& req) {
        std::string_view target = req.target;
        // Compares the path exactly, so "/callback/" is a 404 as well; without a "?" find gives
        // npos and substr keeps the whole target.
        if (target.substr(0, target.find('?')) != "/callback")
          return LoopbackReply{404, "text/plain; charset=utf-8", "404 page not found\n"};
        Query q = queryOf(target);
        // Checked before error and code, so a stray request can neither cancel nor finish the
        // sign-in. A missing state reads as empty text and does not match.
        if (q["state"] != state)
          return page("Sign-in not recognised", "This sign-in did not come from this copy of " + app +
                                                    ". Close this tab and try again.");
        if (!q["error"].empty()) {
          slot.Offer(Fail("sign-in was cancelled in the browser"));
          return page("Sign-in cancelled", app + " was not given access. You can close this tab.");
        }
        // An empty or over-long code, 513 bytes say, falls through to the last page and leaves the
        // slot free for a proper callback.
        if (const std::string& code = q["code"]; !code.empty() && code.size() <= kMaxCodeBytes) {
          if (slot.Offer(code))
            return page("Signed in",
                        app + " is signed in to Vornak. You can close this tab and return to the app.");
          return page("Already signed in", "You can close this tab.");
        }
        return page("Sign-in not recognised", "Close this tab and press Sign in again.");
      },
      LoopbackOptions{.connection_limit = kConnectionLimit});
  auto port = loopback.Start();
  if (!port) return Fail(Wrap(port.error(), "could not open a local sign-in port"));
  const std::string redirect_uri = Sprintf("http://127.0.0.1:%d/callback", *port);

  std::string device = HostName() + " · " + app;
  std::string url = site + "/desktop/authorize.php?" +
                    EncodeQuery({{"client_id", ClientID()},
                                 {"code_challenge", key.Challenge},
                                 {"code_challenge_method", "S256"},
                                 {"device_name", device},
                                 {"redirect_uri", redirect_uri},
                                 {"state", state}});
  if (auto s = open(url); !s) return Fail(Wrap(s.error(), "could not open your browser"));

  auto result = slot.Wait(ctx, std::chrono::steady_clock::now() + limit);
  // Cancellation is looked at before the result, so a code that arrived just before it is not
  // exchanged.
  if (auto err = ctx.Err()) return Fail(*err);
  if (!result) return Fail("sign-in timed out — press Sign in to try again");
  if (!*result) return Fail(result->error());
  // The server is still up during the exchange, so reloading the tab gets the "Already signed in"
  // page. `limit` no longer applies here; ctx does.
  return ExchangeCode(ctx, site, **result, key.Verifier, redirect_uri);
}

Result<Tokens> ExchangeCode(const Context& ctx, const std::string& site, const std::string& code,
                            const std::string& verifier, const std::string& redirect_uri) {
  auto client = NewClient(site, std::nullopt);
  json body = {{"grant_type", "authorization_code"},
               {"code", code},
               {"code_verifier", verifier},
               {"redirect_uri", redirect_uri},
               {"client_id", ClientID()}};
  json reply;
  if (auto s = client->raw(ctx, "POST", "/api/desktop_app.php", {{"action", "token"}}, &body, "", &reply);
      !s) {
    return Fail(s.error());
  }
  Tokens t = tokensFromResponse(reply, std::nullopt);
  // A reply can succeed and still carry no access token; that must not pass as a sign-in.
  if (t.Access.empty()) return Fail("Vornak did not return a sign-in token");
  return t;
}

}  // namespace vornak
