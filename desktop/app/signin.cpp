// The sign-in inside the window and the connection: the window shows the service's authorisation
// page, the service sends the browser to a loopback address nothing listens on, and the
// navigation hook catches that address before it loads, checks it and exchanges the code.
#include "core/auth/signin.h"

#include <map>

#include "core/api/http.h"
#include "core/api/identity.h"
#include "core/auth/pkce.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "desktop/app/app.h"
#include "platform/host_name.h"

namespace vornak::desktop {
using namespace std::chrono_literals;

namespace {

constexpr auto kSignInValid = 15min;
constexpr auto kExchangeLimit = 60s;
constexpr auto kSignOutLimit = 15s;
constexpr auto kCheckLimit = 12s;
constexpr auto kWatchEvery = 60s;
constexpr size_t kMaxCode = 512;

// The first value of `key` in a raw query, decoded; nullopt when it is not there.
std::optional<std::string> queryValue(const std::string& query, std::string_view key) {
  for (const auto& pair : Split(query, '&')) {
    auto eq = pair.find('=');
    auto name = PercentDecode(pair.substr(0, eq), true);
    if (!name || *name != key) continue;
    if (eq == std::string::npos) return std::string();
    return PercentDecode(pair.substr(eq + 1), true).value_or("");
  }
  return std::nullopt;
}

}  // namespace

int loopbackPort(unsigned char high, unsigned char low) { return (high << 8 | low) % 40000 + 20000; }

std::string App::beginSignIn() {
  ProofKey key = PKCE();
  std::string two = RandomBytes(2);
  std::string redirect =
      Sprintf("http://127.0.0.1:%d/callback", loopbackPort(uint8_t(two[0]), uint8_t(two[1])));
  std::string state = RandomURLSafe(24);
  {
    std::lock_guard lock(mu_);
    signin_ = pendingSignIn{redirect, state, key.Verifier, now()};
  }
  Query q{{"client_id", ClientID()},
          {"redirect_uri", redirect},
          {"state", state},
          {"code_challenge", key.Challenge},
          {"code_challenge_method", "S256"},
          {"device_name", HostName() + " \u00b7 " + kTitle}};
  std::string address = opt_.site + "/desktop/authorize.php?" + EncodeQuery(q);
  navigate(address);
  return address;
}

bool App::catchSignIn(const std::string& url) {
  if (!url.starts_with("http://127.0.0.1:")) return false;
  // A development origin is a loopback address too: its pages are the site's, and loading them
  // is the ordinary policy's to decide. Every other loopback address stays the watcher's.
  if (bridge_->TrustOf(url) == Trust::kSite) return false;
  std::optional<pendingSignIn> pending;
  {
    std::lock_guard lock(mu_);
    pending = signin_;
  }
  if (!pending) return true;
  auto u = ParseURL(url);
  if (!u) return true;
  if (u->scheme + "://" + u->HostPort() + u->path != pending->redirect) return true;
  auto state = queryValue(u->query, "state");
  bool fresh = now() - pending->started <= kSignInValid;
  if (!state || !ConstantTimeEqual(*state, pending->state) || !fresh) {
    navigate(HomeURL() + "#signin=invalid");
    return true;
  }
  {
    std::lock_guard lock(mu_);
    // Another sign-in may have begun meanwhile; only this one's redirect ends it.
    if (!signin_ || signin_->state != pending->state) return true;
    signin_.reset();
  }
  if (auto err = queryValue(u->query, "error"); err && !err->empty()) {
    navigate(HomeURL() + "#signin=cancelled");
    return true;
  }
  auto code = queryValue(u->query, "code").value_or("");
  if (code.empty() || code.size() > kMaxCode) {
    navigate(HomeURL() + "#signin=invalid");
    return true;
  }
  post([this, code, p = *pending] { finishSignIn(code, p); });
  return true;
}

void App::finishSignIn(const std::string& code, const pendingSignIn& pending) {
  Context ctx = WithTimeout(ctx_, kExchangeLimit);
  auto tokens = ExchangeCode(ctx, opt_.site, code, pending.verifier, pending.redirect);
  if (!tokens) {
    navigate(HomeURL() + "#signin=failed");
    return;
  }
  client_->SetTokens(*tokens);
  {
    std::lock_guard lock(mu_);
    online_ = true;
  }
  (void)loadMe(ctx);
  navigate(opt_.site + "/student/dashboard.php");
  maybeBackup(opt_.backup_after_signin);
}

Status App::loadMe(const Context& ctx) {
  json reply;
  auto s = client_->Call(ctx, "GET", "/api/desktop/workspace.php", {{"action", "me"}}, nullptr, &reply);
  if (!s) return s;
  const json* u = reply.is_object() ? Member(reply, "user") : nullptr;
  std::lock_guard lock(mu_);
  user_ = Me::FromJSON(u != nullptr ? *u : json::object());
  return {};
}

void App::signOut() {
  client_->SignOut(WithTimeout(ctx_, kSignOutLimit));
  client_->SetTokens(std::nullopt);
  {
    std::lock_guard lock(mu_);
    user_.reset();
  }
  pushState();
  navigate(opt_.site + "/logout.php");
}

void App::Start() {
  post([this] {
    checkOnline();
    if (!signedIn()) {
      navigate(HomeURL() + "#signin");
    } else if (online()) {
      navigate(opt_.site + "/student/dashboard.php");
    } else {
      navigate(HomeURL() + "#home");
    }
    updateTitle();
    watchConnection();
    maybeBackup(opt_.backup_after_start);
  });
}

bool App::checkOnline() {
  Context ctx = WithTimeout(ctx_, kCheckLimit);
  bool result = false;
  bool cleared = false;
  if (signedIn()) {
    auto me = loadMe(ctx);
    if (me) {
      result = true;
    } else if (Is(me.error(), ErrSignedOut)) {
      // The service answered: it no longer takes these tokens, and the user goes with them.
      client_->SetTokens(std::nullopt);
      {
        std::lock_guard lock(mu_);
        user_.reset();
      }
      cleared = true;
      result = true;
    } else {
      result = As<APIError>(me.error()) != nullptr;
    }
  } else {
    HTTPRequest req;
    req.method = "HEAD";
    req.url = opt_.site + "/";
    req.follow_redirects = true;
    req.timeout = kCheckLimit;
    result = SendHTTP(ctx, req).has_value();
  }
  bool previous;
  {
    std::lock_guard lock(mu_);
    previous = online_;
    online_ = result;
  }
  if (previous != result || cleared) pushState();
  if (previous != result) updateTitle();
  return result;
}

void App::watchConnection() {
  tasks_.PostAfter(kWatchEvery, [this] {
    if (checkOnline()) maybeBackup(std::chrono::milliseconds(0));
    watchConnection();
  });
}

}  // namespace vornak::desktop
