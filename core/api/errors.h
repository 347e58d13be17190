// The errors of the service client. Their texts are shown to the user as they are. Callers find
// the details through any wrapping: As<APIError>(err)->Status, As<UpgradeError>(err)->PricingURL,
// Is(err, ErrSignedOut).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.h"

namespace vornak {

// "you are signed out of Vornak — sign in again": no tokens, or the refresh token was refused.
extern const Error ErrSignedOut;

// The service answered with an error (or with a redirect).
struct APIError : ErrorDetail {
  int64_t Status = 0;
  std::string Code;     // the service's error code, may be empty
  std::string Message;  // the service's message, may be empty

  // Message, or "Vornak returned HTTP %d" when it is empty.
  std::string Text() const;
};
Error NewAPIError(int64_t status, std::string code, std::string message);

// The service refuses to create a production until the user's plan is upgraded.
struct UpgradeError : ErrorDetail {
  std::string Message;
  std::string PricingURL;
};
Error NewUpgradeError(std::string message, std::string pricing_url);

}  // namespace vornak
