/*
 * Sends JSON requests with the user's access token and renews that token when it has expired
 * locally or the service answers 401. Call takes a token from bearer, sends through raw and, on a
 * first 401, goes through refreshShared before trying once more. In refreshShared one task leads
 * the refresh while others wait for its result on a shared flight. Where both locks are needed,
 * set_mu_ is taken before mu_, and mu_ is released before the callback runs.
 */
#include "core/api/client.h"

#include <condition_variable>

#include "core/api/http.h"
#include "core/api/identity.h"
#include "core/api/site.h"
#include "core/base/text.h"

namespace vornak {

namespace {
constexpr std::string_view kDesktopApp = "/api/desktop_app.php";
}  // namespace

// Leader and waiters each hold a shared_ptr to it, so it outlives the reset of flight_. An empty
// result means the refresh is still running.
struct Client::RefreshFlight {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Status> result;  // guarded by mu
};

// Strips every trailing slash, so "host//" becomes "host" and a path beginning with "/" can be
// appended as it is.
Client::Client(std::string site, std::optional<vornak::Tokens> tokens)
    : site_([&] {
        while (site.ends_with('/')) site.pop_back();
        return site;
      }()),
      tokens_(std::move(tokens)) {}

std::unique_ptr<Client> NewClient(std::string site, std::optional<Tokens> tokens) {
  return std::make_unique<Client>(std::move(site), std::move(tokens));
}

std::string Client::Origin() const { return OriginOf(site_); }

std::optional<Tokens> Client::Tokens() const {
  std::lock_guard lock(mu_);
  return tokens_;
}

void Client::OnTokens(TokensCallback fn) {
  std::lock_guard lock(set_mu_);
  on_tokens_ = std::move(fn);
}

// Called with set_mu_ held and mu_ free, so the callback can read Tokens() without a deadlock.
void Client::notify(const std::optional<vornak::Tokens>& tokens) {
  if (on_tokens_) on_tokens_(tokens);
}

void Client::SetTokens(std::optional<vornak::Tokens> tokens) {
  std::lock_guard order(set_mu_);
  {
    std::lock_guard lock(mu_);
    tokens_ = tokens;
  }
  notify(tokens);
}

bool Client::replaceTokens(const std::string& expected, std::optional<vornak::Tokens> tokens) {
  std::lock_guard order(set_mu_);
  {
    std::lock_guard lock(mu_);
    // If the user signed out or signed in again meanwhile, the stored refresh token differs and
    // the late result is dropped without a callback.
    if (!tokens_ || tokens_->Refresh != expected) return false;
    tokens_ = tokens;
  }
  notify(tokens);
  return true;
}

Status Client::raw(const Context& ctx, std::string_view method, std::string_view path, const Query& query,
                   const json* body, const std::string& bearer, json* reply) {
  HTTPRequest req;
  req.method = std::string(method);
  req.url = site_ + std::string(path);
  if (!query.empty()) req.url += "?" + EncodeQuery(query);
  if (body != nullptr) {
    auto text = DumpJSON(*body);
    if (!text) return Fail(Wrap(text.error(), "could not encode the request"));
    req.body = std::move(*text);
  }
  req.headers = {"Accept: application/json", "User-Agent: " + Product() + "/" + Version()};
  if (body != nullptr) req.headers.push_back("Content-Type: application/json");
  if (!bearer.empty()) {
    req.headers.push_back("Authorization: Bearer " + bearer);
    req.headers.push_back("X-Vornak-Desktop-Authorization: Bearer " + bearer);
  }
  req.headers.push_back("Origin: " + Origin());

  auto got = SendHTTP(ctx, req);
  if (!got) return Fail(WrapAs(got.error(), ErrUnreachable));
  const HTTPReply& r = *got;

  // The envelope: a body that is not such JSON leaves all three empty.
  std::optional<bool> ok;
  std::string error_text, code;
  // Parsed before the status is looked at, because failure replies can carry their text and code
  // in the body too.
  auto parsed = ParseJSON(r.body);
  if (parsed && parsed->is_object()) {
    if (const json* v = Member(*parsed, "ok"); v != nullptr && v->is_boolean()) ok = v->get<bool>();
    error_text = GetString(*parsed, "error");
    code = GetString(*parsed, "code");
  }
  if (r.status >= 300 && r.status <= 399) {
    return Fail(NewAPIError(r.status, "", "Vornak redirected the request unexpectedly — sign in again"));
  }
  // A JSON object without a boolean "ok" counts as success, while status 200 with "ok" false goes
  // on to the error below.
  if (r.status < 400 && ok.value_or(true)) {
    // A caller that passes no reply gets success even when the body is not JSON.
    if (reply == nullptr) return {};
    if (!parsed)
      return Fail(MarkAs(Wrap(parsed.error(), "Vornak sent an unexpected reply"), ErrServiceFailed));
    *reply = std::move(*parsed);
    return {};
  }
  if (error_text.empty() && r.status >= 500) {
    error_text =
        Sprintf("Vornak had a problem (HTTP %lld). Try again shortly.", static_cast<long long>(r.status));
  }
  return Fail(NewAPIError(r.status, code, error_text));
}

Status Client::refresh(const Context& ctx) {
  std::optional<vornak::Tokens> current = Tokens();
  if (!current || current->Refresh.empty()) return Fail(ErrSignedOut);
  json body = {
      {"grant_type", "refresh_token"}, {"refresh_token", current->Refresh}, {"client_id", ClientID()}};
  json reply;
  auto s = raw(ctx, "POST", kDesktopApp, {{"action", "token"}}, &body, "", &reply);
  if (!s) {
    const APIError* api = As<APIError>(s.error());
    // These two statuses mean the refresh token itself was refused, so the user is signed out,
    // unless the tokens have been replaced in the meantime.
    if (api != nullptr && (api->Status == 400 || api->Status == 401)) {
      replaceTokens(current->Refresh, std::nullopt);
      return Fail(ErrSignedOut);
    }
    return s;  // network or server trouble: keep the tokens and try again next time
  }
  replaceTokens(current->Refresh, tokensFromResponse(reply, current));
  return {};
}

Status Client::refreshShared(const Context& ctx, const std::string& stale) {
  for (;;) {
    std::shared_ptr<RefreshFlight> flight;
    bool lead = false;
    {
      std::lock_guard lock(mu_);
      if (!tokens_ || tokens_->Refresh.empty()) return Fail(ErrSignedOut);
      // Compares access tokens: a task that arrives after the refresh finds a new one and sends
      // nothing.
      if (tokens_->Access != stale) return {};  // another task has refreshed already
      if (!flight_) {
        flight_ = std::make_shared<RefreshFlight>();
        lead = true;
      }
      flight = flight_;
    }
    if (lead) {
      Status s = refresh(ctx);
      {
        // Cleared before the result is published. Otherwise a waiter that retries after a
        // cancelled leader could join this finished flight again and read the same cancellation.
        std::lock_guard lock(mu_);
        flight_.reset();
      }
      {
        std::lock_guard lock(flight->mu);
        flight->result = s;
      }
      flight->cv.notify_all();
      return s;
    }
    Status result;
    {
      // The callback takes the flight's mutex so that its wake-up cannot fall between a waiter's
      // check of ctx and its wait.
      CancelRegistration wake = ctx.OnCancel([&flight] {
        std::lock_guard l(flight->mu);
        flight->cv.notify_all();
      });
      std::unique_lock lock(flight->mu);
      // Deadlines fire no callback, hence the bounded waits.
      while (!flight->result && !ctx.Done()) flight->cv.wait_for(lock, std::chrono::milliseconds(100));
      // The task's own cancellation or deadline takes precedence over a result that arrived at the
      // same time.
      if (auto err = ctx.Err()) return Fail(*err);
      result = *flight->result;
    }
    // A leader that was cancelled says nothing about this task's own request: try again.
    if (!result && IsCancellation(result.error())) continue;
    return result;
  }
}

Result<std::string> Client::bearer(const Context& ctx) {
  std::optional<vornak::Tokens> t = Tokens();
  if (!t) return Fail(ErrSignedOut);
  if (t->Access.empty() || Time::Now() > t->AccessExpires) {
    if (auto s = refreshShared(ctx, t->Access); !s) return Fail(s.error());
    // t is a copy from before the refresh, so it is read again; a sign-out may have come in
    // between.
    t = Tokens();
    if (!t) return Fail(ErrSignedOut);
  }
  return t->Access;
}

Status Client::Call(const Context& ctx, std::string_view method, std::string_view path, const Query& query,
                    const json* body, json* reply) {
  for (int round = 0;; ++round) {
    auto token = bearer(ctx);
    if (!token) return Fail(token.error());
    Status s = raw(ctx, method, path, query, body, *token, reply);
    const APIError* api = s ? nullptr : As<APIError>(s.error());
    if (round == 0 && api != nullptr && api->Status == 401) {
      // Passing the rejected token lets refreshShared skip the request when another task has
      // already replaced it. In the second round a 401 is returned to the caller like any other
      // error.
      if (auto r = refreshShared(ctx, *token); !r) return r;
      continue;
    }
    return s;
  }
}

Status Client::Validate(const Context& ctx) {
  if (!Tokens()) return Fail(ErrSignedOut);
  return ProductionsDetail(ctx).status;
}

}  // namespace vornak
