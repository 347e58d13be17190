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

// "could not reach Vornak": no reply came (the network, a time-out, a dropped connection). The client
// wraps the transport's error in it with WrapAs, so the cause still says what happened.
extern const Error ErrUnreachable;

// The service answered, but failed: a server error (5xx), too many requests (429), a redirect, or
// a reply that could not be read. Trouble that may pass; the client marks such errors with MarkAs,
// so their text stays the service's own.
extern const Error ErrServiceFailed;

// The service answered with an error (or with a redirect). Made by NewAPIError, which marks the
// statuses above as ErrServiceFailed.
struct APIError : ErrorDetail {
  int64_t Status = 0;
  std::string Code;     // the service's error code, may be empty
  std::string Message;  // the service's message, may be empty

  // Message, or "Vornak returned HTTP %d" when it is empty.
  std::string Text() const;
};
Error NewAPIError(int64_t status, std::string code, std::string message);

// True when the service itself said no to the request (a 4xx other than 429, or "ok": false): asking
// again gets the same answer. No reply (ErrUnreachable) or a failure of the service
// (ErrServiceFailed) is trouble that may pass.
bool IsRefusal(const Error& err);

// The service refuses to create a production until the user's plan is upgraded.
struct UpgradeError : ErrorDetail {
  std::string Message;
  std::string PricingURL;
};
Error NewUpgradeError(std::string message, std::string pricing_url);

}  // namespace vornak
