#include "core/auth/signin.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/api/client.h"
#include "core/api/identity.h"
#include "core/api/site.h"
#include "core/auth/pkce.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "platform/host_name.h"
#include "platform/os_error.h"

namespace vornak {
namespace {

constexpr auto kHeaderTimeout = std::chrono::seconds(10);
constexpr size_t kMaxCodeBytes = 512;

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

void ShowPage(httplib::Response& res, const std::string& title, const std::string& text) {
  std::string t = EscapeHTML(title);
  res.status = 200;
  res.set_content(
      "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + t +
          "</title><style>body{margin:0;background:#101411;color:#f3f0e8;font:16px system-ui,sans-serif}"
          "main{max-width:420px;margin:0 auto;min-height:90vh;display:flex;flex-direction:column;"
          "justify-content:center}h1{color:#d7b66c;font-weight:600}</style></head>\n<body><main><h1>" +
          t + "</h1><p>" + EscapeHTML(text) + "</p></main></body></html>\n",
      "text/html; charset=utf-8");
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

// The loopback server's life: started on a bound port, stopped and joined however SignIn ends.
class LoopbackServer {
 public:
  ~LoopbackServer() {
    if (!thread_.joinable()) return;
    // stop() does nothing until the server runs, and the thread may not have got there yet.
    while (!done_) {
      server_.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  // Binds 127.0.0.1 on a free port; returns the port or an error.
  Result<int> Bind() {
    int port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) return Fail("could not open a local sign-in port: " + ErrnoText(errno));
    return port;
  }
  void Serve() {
    thread_ = std::thread([this] {
      server_.listen_after_bind();
      done_ = true;
    });
  }

 private:
  httplib::Server server_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

}  // namespace

Result<Tokens> SignIn(const Context& ctx, const std::string& site, const OpenBrowser& open,
                      std::chrono::steady_clock::duration limit) {
  if (!AllowedSite(site) && !devSite(site))
    return Fail(std::string("Ostrel only signs in to ") + kServiceDomain);

  LoopbackServer loopback;
  auto port = loopback.Bind();
  if (!port) return Fail(port.error());
  const std::string redirect_uri = Sprintf("http://127.0.0.1:%d/callback", *port);
  const ProofKey key = PKCE();
  const std::string state = RandomURLSafe(24);
  const std::string app = AppName();

  ResultSlot slot;
  httplib::Server& server = loopback.server();
  server.set_read_timeout(kHeaderTimeout);
  server.set_keep_alive_max_count(1);
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/callback") {
      res.status = 404;
      res.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.get_param_value("state") != state) {
      ShowPage(res, "Sign-in not recognised",
               "This sign-in did not come from this copy of " + app + ". Close this tab and try again.");
    } else if (!req.get_param_value("error").empty()) {
      ShowPage(res, "Sign-in cancelled", app + " was not given access. You can close this tab.");
      slot.Offer(Fail("sign-in was cancelled in the browser"));
    } else if (std::string code = req.get_param_value("code");
               !code.empty() && code.size() <= kMaxCodeBytes) {
      if (slot.Offer(code)) {
        ShowPage(res, "Signed in",
                 app + " is signed in to Vornak. You can close this tab and return to the app.");
      } else {
        ShowPage(res, "Already signed in", "You can close this tab.");
      }
    } else {
      ShowPage(res, "Sign-in not recognised", "Close this tab and press Sign in again.");
    }
    return httplib::Server::HandlerResponse::Handled;
  });
  loopback.Serve();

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
  if (auto err = ctx.Err()) return Fail(*err);
  if (!result) return Fail("sign-in timed out — press Sign in to try again");
  if (!*result) return Fail(result->error());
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
  if (t.Access.empty()) return Fail("Vornak did not return a sign-in token");
  return t;
}

}  // namespace vornak
