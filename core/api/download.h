// Large files from the service (signed in: Client::DownloadTo) and from the addresses it hands
// out (no credentials: Client::downloadPublic), streamed to disk. Both save through saveResponse:
// the body goes to a new temporary file beside the destination (".<name>.<random>.part", made
// without following links), which is flushed to the disk and renamed over the destination in one
// step only when it is complete and its size checks pass, so the destination always holds either
// the older file or the whole new one.
//
// Any thread; each call uses its own connection. Memory stays flat: curl's receive buffer and at
// most 64 KiB of an error body.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/api/errors.h"
#include "core/api/http.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace vornak {

// "the download was larger than expected": more bytes than the caller allows.
extern const Error ErrDownloadTooLarge;
// "the download was cut short": fewer bytes than the reply announced. (Bytes after the announced
// length end the reply, as HTTP frames it; they are dropped with the connection.)
extern const Error ErrDownloadCutShort;
// "Vornak returned an unusable download link": not https, or with user information.
extern const Error ErrUnusableLink;
// "unsafe redirect": a redirect to anything but https, or more than five.
extern const Error ErrUnsafeRedirect;
// "the download was empty": a reply of no bytes where a file was expected (the older file stays).
extern const Error ErrDownloadEmpty;
// "could not download the file": no reply came from a handed-out address (wraps the cause).
extern const Error ErrDownloadFailed;

// The ending of every download's temporary file.
inline constexpr const char* kPartSuffix = ".part";
// How saveResponse treats a reply.
struct SaveRules {
  int64_t max_bytes = 0;       // above 0: a longer body fails with ErrDownloadTooLarge
  bool json_is_error = false;  // a JSON body (even with status 200) is the service's error
  // Set: a redirect reply (301, 302, 303, 307, 308 with a Location) writes nothing and leaves
  // its Location here, for the caller to decide whether to follow it.
  std::string* redirect = nullptr;
  bool empty_ok = false;  // an empty body is a file; otherwise it fails with ErrDownloadEmpty
  // What a request that got no reply at all is wrapped in (kept as its identity).
  Error unreachable = ErrUnreachable;
};

// Sends `req` (its sink is replaced) and saves the reply's body to `dest`; the number of bytes.
// A status other than 200 (or a JSON body under json_is_error) is an APIError with the status
// and the body's `error` and `code` (a short plain-text body is the message; an HTML page gives
// none), and nothing is written. Any failure removes the ".part" file and keeps `dest` as it was.
Result<int64_t> saveResponse(const Context& ctx, HTTPRequest req, const std::filesystem::path& dest,
                             const SaveRules& rules);

}  // namespace vornak
