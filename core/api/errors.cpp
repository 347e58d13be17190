/*
 * Builds the errors that callers take apart again with As and Is. Each maker fills a detail
 * record, copies the error's text out of it and hands the record to the Error. The
 * ErrServiceFailed mark put on here is what IsRefusal later looks for.
 */
#include "core/api/errors.h"

#include <memory>

#include "core/base/text.h"

namespace vornak {

const Error ErrSignedOut = NewSentinel("you are signed out of Vornak — sign in again");
const Error ErrUnreachable = NewSentinel("could not reach Vornak");

const Error ErrServiceFailed = NewSentinel("Vornak failed");

bool IsRefusal(const Error& err) { return As<APIError>(err) != nullptr && !Is(err, ErrServiceFailed); }

std::string APIError::Text() const {
  return Message.empty() ? Sprintf("Vornak returned HTTP %lld", static_cast<long long>(Status)) : Message;
}

Error NewAPIError(int64_t status, std::string code, std::string message) {
  auto d = std::make_shared<APIError>();
  d->Status = status;
  d->Code = std::move(code);
  d->Message = std::move(message);
  // Taken before the next line moves d away, which leaves it null.
  std::string text = d->Text();
  Error err(std::move(text), std::shared_ptr<const ErrorDetail>(std::move(d)));
  // So 302, 429 and 503 get the mark, while 404, or a 200 carrying an error, stays a refusal.
  const bool failed = status == 429 || (status >= 300 && status <= 399) || status >= 500;
  return failed ? MarkAs(err, ErrServiceFailed) : err;
}

Error NewUpgradeError(std::string message, std::string pricing_url) {
  auto d = std::make_shared<UpgradeError>();
  d->Message = std::move(message);
  d->PricingURL = std::move(pricing_url);
  std::string text = d->Message;
  return Error(std::move(text), std::shared_ptr<const ErrorDetail>(std::move(d)));
}

}  // namespace vornak
