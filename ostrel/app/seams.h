// What the proxy program's controller needs of the service client and of the clip pipeline.
// The controller talks only to these interfaces, so it can run (and be tested) before the real
// client and pipeline are wired in, and headless tools can run it with neither (signed out,
// nothing processing).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/api/records.h"
#include "core/api/tokens.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/queue/pipeline_port.h"  // the clip pipeline's side

namespace vornak {

class Client;

// The service client (thread-safe; every call may block on the network).
class ServicePort {
 public:
  virtual ~ServicePort() = default;
  virtual std::optional<Tokens> CurrentTokens() const = 0;
  // Replaces the tokens; the client then reports the change (the controller saves the session).
  virtual void SetTokens(std::optional<Tokens> t) = 0;
  virtual std::string Site() const = 0;
  virtual Status Validate(const Context& ctx) = 0;
  virtual Result<ProductionList> ProductionsDetail(const Context& ctx) = 0;
  virtual Result<std::vector<Folder>> Folders(const Context& ctx, int64_t production) = 0;
  virtual Result<Choices> ProductionTypes(const Context& ctx) = 0;
  virtual Result<Production> CreateProduction(const Context& ctx, const std::string& title,
                                              const std::string& type) = 0;
  virtual void SignOut(const Context& ctx) = 0;
  // The browser sign-in against the client's site; `open` shows the address to the user.
  virtual Result<Tokens> SignIn(const Context& ctx,
                                const std::function<Status(const std::string&)>& open) = 0;
  // `fn` runs after every change of the tokens, the service's own included (a refresh, or a
  // refused refresh that signs the user out); null stops it.
  virtual void OnChange(std::function<void()> fn) { (void)fn; }
  // The service client behind this port, for the rough-cut driver; null when there is none (the
  // controller then orders and follows no rough cuts).
  virtual Client* ApiClient() { return nullptr; }
};

}  // namespace vornak
