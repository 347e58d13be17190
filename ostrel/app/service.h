// The real service behind the controller's ServicePort: the service client of core/api with the
// saved session, and the browser sign-in of core/auth.
//
// Ownership: made once per run by the program's entry (or a command-line tool) and handed to the
// controller, which shares it with whatever calls the service. Thread-safety: as Client — every
// member may be called from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/api/client.h"
#include "ostrel/app/seams.h"

namespace vornak {

class ClientService : public ServicePort {
 public:
  // Saves the session in `dir` after every change of the client's tokens, then calls the
  // listener set with OnChange.
  ClientService(std::unique_ptr<Client> client, std::filesystem::path dir);

  std::optional<Tokens> CurrentTokens() const override { return client_->Tokens(); }
  void SetTokens(std::optional<Tokens> t) override { client_->SetTokens(std::move(t)); }
  std::string Site() const override { return client_->Site(); }
  Status Validate(const Context& ctx) override { return client_->Validate(ctx); }
  Result<ProductionList> ProductionsDetail(const Context& ctx) override {
    auto reply = client_->ProductionsDetail(ctx);
    if (!reply.status) return Fail(reply.status.error());
    return std::move(reply.list);
  }
  Result<std::vector<Folder>> Folders(const Context& ctx, int64_t production) override {
    return client_->Folders(ctx, production);
  }
  Result<Choices> ProductionTypes(const Context& ctx) override { return client_->ProductionTypes(ctx); }
  Result<Production> CreateProduction(const Context& ctx, const std::string& title,
                                      const std::string& type) override {
    return client_->CreateProduction(ctx, title, type);
  }
  void SignOut(const Context& ctx) override { client_->SignOut(ctx); }
  Result<Tokens> SignIn(const Context& ctx, const std::function<Status(const std::string&)>& open) override;
  void OnChange(std::function<void()> fn) override;
  Client* ApiClient() override { return client_.get(); }

  Client& client() { return *client_; }

 private:
  std::unique_ptr<Client> client_;
  std::filesystem::path dir_;
  std::mutex mu_;
  std::function<void()> on_change_;  // guarded by mu_
};

// The proxy program's service for its data folder: sets the program's client identity (an
// empty version means "3.0.0"), chooses the origin (VORNAK_SITE, else the queue's site setting,
// when allowed or a development origin; else the default) and resumes the saved session.
std::shared_ptr<ClientService> OpenOstrelService(const std::filesystem::path& dir,
                                                 const std::string& version = "");

}  // namespace vornak
