#include "core/api/errors.h"

#include <memory>

#include "core/base/text.h"

namespace vornak {

const Error ErrSignedOut = NewSentinel("you are signed out of Vornak — sign in again");
const Error ErrUnreachable = NewSentinel("could not reach Vornak");

bool IsRefusal(const Error& err) {
  const APIError* api = As<APIError>(err);
  return api != nullptr && api->Status != 429 &&
         (api->Status < 300 || (api->Status >= 400 && api->Status <= 499));
}

std::string APIError::Text() const {
  return Message.empty() ? Sprintf("Vornak returned HTTP %lld", static_cast<long long>(Status)) : Message;
}

Error NewAPIError(int64_t status, std::string code, std::string message) {
  auto d = std::make_shared<APIError>();
  d->Status = status;
  d->Code = std::move(code);
  d->Message = std::move(message);
  std::string text = d->Text();
  return Error(std::move(text), std::shared_ptr<const ErrorDetail>(std::move(d)));
}

Error NewUpgradeError(std::string message, std::string pricing_url) {
  auto d = std::make_shared<UpgradeError>();
  d->Message = std::move(message);
  d->PricingURL = std::move(pricing_url);
  std::string text = d->Message;
  return Error(std::move(text), std::shared_ptr<const ErrorDetail>(std::move(d)));
}

}  // namespace vornak
