/*
 * Keeps the session file in step with the client's tokens and passes each change on to a single
 * listener, and builds that service from the data folder's queue settings and saved session.
 */
#include "ostrel/app/service.h"

#include "core/api/identity.h"
#include "core/api/site.h"
#include "core/auth/signin.h"
#include "core/queue/queue.h"
#include "core/session/session.h"

namespace vornak {

ClientService::ClientService(std::unique_ptr<Client> client, std::filesystem::path dir)
    : client_(std::move(client)), dir_(std::move(dir)) {
  client_->OnTokens([this](const std::optional<Tokens>& t) {
    SaveSession(dir_, t);
    // The listener is copied under the lock but called after its release, so it may call OnChange
    // itself without deadlocking on mu_.
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      fn = on_change_;
    }
    if (fn) fn();
  });
}

void ClientService::OnChange(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  on_change_ = std::move(fn);
}

Result<Tokens> ClientService::SignIn(const Context& ctx,
                                     const std::function<Status(const std::string&)>& open) {
  // Unqualified, the name would find this member instead of the free function.
  return vornak::SignIn(ctx, client_->Site(), open);
}

std::shared_ptr<ClientService> OpenOstrelService(const std::filesystem::path& dir,
                                                 const std::string& version) {
  // The identity must be set before NewClient makes the client.
  SetClientIdentity(OstrelIdentity(version));
  std::string site = ChooseSite(LoadQueue(dir)->GetSettings().Site);
  return std::make_shared<ClientService>(NewClient(site, LoadSession(dir)), dir);
}

}  // namespace vornak
