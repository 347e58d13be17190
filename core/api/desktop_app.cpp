// The desktop-app requests of the Client ("/api/desktop_app.php").
#include "core/api/client.h"
#include "core/api/errors.h"

namespace vornak {
namespace {

constexpr std::string_view kDesktopApp = "/api/desktop_app.php";

// Keeps the reading error as the cause and marks it ErrServiceFailed, so callers can match an
// unreadable reply without knowing which reader refused it.
Error Unexpected(const Error& cause) {
  return MarkAs(Wrap(cause, "Vornak sent an unexpected reply"), ErrServiceFailed);
}

}  // namespace

// List and status are returned side by side: a failed call leaves the list at its defaults, while
// a reading error still returns whatever ReadProductionList had filled in.
ProductionsReply Client::ProductionsDetail(const Context& ctx) {
  ProductionsReply out;
  json reply;
  if (auto s = Call(ctx, "GET", kDesktopApp, {{"action", "productions"}}, nullptr, &reply); !s) {
    out.status = Fail(s.error());
    return out;
  }
  if (auto s = ReadProductionList(reply, out.list); !s) out.status = Fail(Unexpected(s.error()));
  // Only links into the service itself are kept.
  if (!out.list.pricing_url.starts_with(Site() + "/")) out.list.pricing_url.clear();
  return out;
}

Result<std::vector<Folder>> Client::Folders(const Context& ctx, int64_t production_id) {
  json reply;
  Query q{{"action", "folders"}, {"prod_id", std::to_string(production_id)}};
  if (auto s = Call(ctx, "GET", kDesktopApp, q, nullptr, &reply); !s) return Fail(s.error());
  const json* folders = reply.is_object() ? Member(reply, "folders") : nullptr;
  // A missing list is passed as JSON null, leaving FoldersFromJSON to decide whether that is an
  // error.
  auto list = FoldersFromJSON(folders != nullptr ? *folders : json());
  if (!list) return Fail(Unexpected(list.error()));
  return list;
}

Result<Choices> Client::ProductionTypes(const Context& ctx) {
  json reply;
  if (auto s = Call(ctx, "GET", kDesktopApp, {{"action", "production_types"}}, nullptr, &reply); !s) {
    return Fail(s.error());
  }
  const json* types = reply.is_object() ? Member(reply, "types") : nullptr;
  auto choices = ChoicesFromJSON(types != nullptr ? *types : json());
  if (!choices) return Fail(Unexpected(choices.error()));
  return choices;
}

Result<Production> Client::CreateProduction(const Context& ctx, const std::string& title,
                                            const std::string& type) {
  json body = {{"title", title}, {"type", type}};
  json reply;
  if (auto s = Call(ctx, "POST", kDesktopApp, {{"action", "create_production"}}, &body, &reply); !s) {
    const APIError* api = As<APIError>(s.error());
    // 402 is HTTP's Payment Required: it becomes an upgrade error with the service's text and the
    // pricing page, while other failures pass through unchanged.
    if (api != nullptr && api->Status == 402)
      return Fail(NewUpgradeError(api->Text(), Site() + "/billing/pricing.php"));
    return Fail(s.error());
  }
  const json* p = reply.is_object() ? Member(reply, "production") : nullptr;
  auto production = ProductionFromJSON(p != nullptr ? *p : json());
  if (!production) return Fail(Unexpected(production.error()));
  return production;
}

void Client::SignOut(const Context& ctx) {
  // Revoking comes before the tokens are dropped because the request is made with them. Its result
  // is ignored, so the client forgets them even if the service cannot be reached.
  if (Tokens()) {
    json empty = json::object();
    (void)Call(ctx, "POST", kDesktopApp, {{"action", "revoke"}}, &empty, nullptr);
  }
  SetTokens(std::nullopt);
}

}  // namespace vornak
