// The one way to the Vornak service. A Client knows the service's origin, holds the signed-in
// user's tokens, refreshes the access token before it runs out or when the service rejects it,
// sends JSON requests with the program's identity (identity.h), and turns every failure into an
// error whose text can be shown as it is (errors.h).
//
// Ownership: each program's controller makes one Client at start and shares it by reference
// with everything that calls the service, for the whole run.
//
// Thread-safety: every member may be called from any thread. mu_ guards the tokens and the
// refresh in flight; requests run outside it, so several may be in flight at once. Tasks that
// need a refresh at the same moment share one refresh request: the service rotates refresh
// tokens, so a second refresh with the same token would sign the user out. The OnTokens callback
// runs outside mu_, after every change, in the order of the changes (set_mu_); it must not call
// SetTokens itself.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/errors.h"
#include "core/api/records.h"
#include "core/api/tokens.h"
#include "core/base/context.h"
#include "core/base/json.h"
#include "core/base/url.h"

namespace vornak {

// The productions reply: as much of the list as the service's reply held, with the error that
// stopped the rest (success when there was none). Without a reply the list is empty.
struct ProductionsReply {
  ProductionList list;
  Status status;
};

class Client {
 public:
  using TokensCallback = std::function<void(const std::optional<vornak::Tokens>&)>;

  Client(std::string site, std::optional<vornak::Tokens> tokens);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The service origin, without a trailing "/".
  const std::string& Site() const { return site_; }
  // scheme://host[:port] of the site (the Origin header of every request).
  std::string Origin() const;

  std::optional<vornak::Tokens> Tokens() const;
  // Replaces the tokens, then calls the OnTokens callback.
  void SetTokens(std::optional<vornak::Tokens> tokens);
  // Called after every change of the tokens (sign-in, refresh, sign-out with none). Set it before
  // the client is shared.
  void OnTokens(TokensCallback fn);

  // ErrSignedOut without tokens; otherwise the error of fetching the productions.
  Status Validate(const Context& ctx);
  // An authenticated request: refreshes first when the access token has run out, and once more
  // (with one retry) when the service answers 401. `body` and `reply` may be null.
  Status Call(const Context& ctx, std::string_view method, std::string_view path, const Query& query,
              const json* body, json* reply);
  // One request and no authentication logic; `bearer` may be empty.
  Status raw(const Context& ctx, std::string_view method, std::string_view path, const Query& query,
             const json* body, const std::string& bearer, json* reply);

  // Downloads (download.cpp), each saved through saveResponse: to a temporary file beside `dest`,
  // renamed over `dest` only when complete. The number of bytes written.
  //
  // A signed-in download from the service: `method` to Site() + `path` with `query`; a non-empty
  // `form` is sent URL-encoded as the body. A 401 refreshes the tokens once and sends again; JSON
  // replies are the service's errors; `max_bytes` above 0 caps the size; an empty body fails
  // (ErrDownloadEmpty) unless `empty_ok`. No reply is ErrUnreachable. Fails when no byte has
  // come for a minute; 24 hours at most.
  Result<int64_t> DownloadTo(const Context& ctx, std::string_view method, std::string_view path,
                             const Query& query, const Query& form, const std::filesystem::path& dest,
                             int64_t max_bytes, bool empty_ok = false);
  // A download address the service handed out (a storage provider's): https only, no user
  // information, no credentials sent, at most five redirects and only to https; an empty body
  // fails. Fails when no byte has come for a minute; 24 hours at most.
  // Under a development origin, VORNAK_DEV_CA_FILE names the certificates to trust instead of the
  // system's (the stand-in's own storage listener).
  Result<int64_t> downloadPublic(const Context& ctx, const std::string& address,
                                 const std::filesystem::path& dest);

  // The desktop-app requests (desktop_app.cpp).
  // The list comes back even with an error: one production the program cannot read still
  // leaves the others and the upgrade notice.
  ProductionsReply ProductionsDetail(const Context& ctx);
  Result<std::vector<Folder>> Folders(const Context& ctx, int64_t production_id);
  Result<Choices> ProductionTypes(const Context& ctx);
  // An UpgradeError when the user's plan has no room for another production.
  Result<Production> CreateProduction(const Context& ctx, const std::string& title, const std::string& type);
  // Revokes the session on the service when signed in (its result ignored), then clears the
  // tokens in any case.
  void SignOut(const Context& ctx);

 private:
  struct RefreshFlight;
  // The access token to send, refreshing first when it is empty or past AccessExpires.
  Result<std::string> bearer(const Context& ctx);
  // Refreshes unless another task already replaced the access token `stale`; joins a refresh
  // already in flight instead of starting a second one.
  Status refreshShared(const Context& ctx, const std::string& stale);
  // One refresh request with the current refresh token.
  Status refresh(const Context& ctx);
  // Stores `tokens` only while the refresh token is still `expected` (a sign-out or a new
  // sign-in during a refresh wins over the refresh's result). Returns whether it stored them.
  bool replaceTokens(const std::string& expected, std::optional<vornak::Tokens> tokens);
  void notify(const std::optional<vornak::Tokens>& tokens);

  const std::string site_;
  mutable std::mutex mu_;
  std::optional<vornak::Tokens> tokens_;   // guarded by mu_
  std::shared_ptr<RefreshFlight> flight_;  // guarded by mu_: the refresh in flight, if any
  std::mutex set_mu_;                      // held across a change and its callback
  TokensCallback on_tokens_;               // set before sharing; read under set_mu_
};

std::unique_ptr<Client> NewClient(std::string site, std::optional<Tokens> tokens);

}  // namespace vornak
