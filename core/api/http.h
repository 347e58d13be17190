// One HTTP exchange over libcurl, for the service client and the uploads: a whole-request
// time-out, redirects not followed unless asked (the redirect reply itself is returned), a cap on
// the reply body, a body given as text or streamed from a file, and the Context's cancellation
// aborting the transfer at once. This is the one place where libcurl's error codes become errors.
//
// Any thread may call SendHTTP; each call uses its own handles.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "platform/file.h"

namespace vornak {

// Where a reply body goes when it is not to be held in memory (a download): Begin once the status
// and headers are known, before any body byte (also for an empty body); Write for each piece as it
// arrives, in order. An error from either stops the transfer at once, and SendHTTP returns it.
// Called on the thread that runs SendHTTP.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Status Begin(int64_t status, const std::map<std::string, std::string>& headers) = 0;
  virtual Status Write(std::string_view bytes) = 0;
};

// A request body read from an open file as it is sent, so a large body is never held in memory.
struct FileBody {
  const File* file = nullptr;  // borrowed: must stay open until SendHTTP returns
  int64_t offset = 0;          // where the body starts in the file
  int64_t length = 0;          // exactly this many bytes are sent (the Content-Length)
};

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value", sent exactly as given
  std::optional<std::string> body;
  std::optional<FileBody> file_body;  // instead of `body`
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Set: a transfer that moves less than one byte a second for this long has stalled and fails
  // (a slow line that keeps moving does not). For downloads whose size allows no short time-out.
  std::optional<std::chrono::seconds> stall;
  size_t max_body = 8 * 1024 * 1024;  // bytes of the reply body kept; the rest is not read
  bool follow_redirects = false;      // follow them as ordinary clients do (the method is kept)
  BodySink* sink = nullptr;           // borrowed: takes the body instead of HTTPReply::body
  std::string ca_file;                // trust only the certificates in this file; empty: the system's
};

struct HTTPReply {
  int64_t status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased; the last value wins
  std::string body;                            // at most max_body bytes; empty with a sink
  bool truncated = false;                      // the body was longer than max_body
};

// Sends the request and returns the reply, whatever its status. An error means no reply came:
// the Context's error when it was cancelled or its deadline passed (checked first), otherwise
// an error saying why (refused, not found, timed out, the file body could not be read …).
// With follow_redirects the reply is that of the last request. With a sink, an error the sink
// returned is returned as it is, before any other (the transfer stopped because of it).
Result<HTTPReply> SendHTTP(const Context& ctx, const HTTPRequest& req);

}  // namespace vornak
