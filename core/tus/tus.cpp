/*
 * Uploads a file over the tus resumable protocol. CreateViaWorker announces the file with a POST
 * and returns the address to upload to; TusUpload then sends the content there in chunks with
 * PATCH. The server's own count of stored bytes, read by tusOffset with HEAD, decides where
 * sending starts and where it resumes after a failed try. No position is kept locally between
 * calls, so calling TusUpload again with the same address continues an interrupted upload.
 */
#include "core/tus/tus.h"

#include <charconv>
#include <optional>

#include "core/base/json.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "platform/file.h"

namespace vornak {

// Tells callers that retrying this address is pointless. TusUpload also tests for it with Is() to
// leave its retry loop early.
const Error ErrUploadExpired = NewSentinel("the upload address expired");

namespace {

// Tries for one chunk, the first included. The count starts again with each new chunk, so a long
// upload can survive more than seven failures in total.
constexpr int kChunkTries = 7;
constexpr size_t kCreateReplyBytes = 4096;
constexpr size_t kRefusalDetailBytes = 300;

// An upload address answers no more than headers: keep the reply small.
constexpr size_t kTusReplyBytes = 64 * 1024;

// A whole decimal number of at least 0, nothing else.
std::optional<int64_t> ParseOffset(const std::string& text) {
  if (text.empty()) return std::nullopt;
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character that is not a digit, so "12a" is caught by the end
  // check. A number too large for int64_t sets ec, and "-5" parses but fails the sign check.
  if (ec != std::errc() || end != text.data() + text.size() || v < 0) return std::nullopt;
  return v;
}

// A missing header and an unreadable one both give nullopt. tusOffset treats that as an error,
// while TusUpload falls back to the end of the chunk it sent.
std::optional<int64_t> HeaderOffset(const HTTPReply& r) {
  auto it = r.headers.find("upload-offset");
  if (it == r.headers.end()) return std::nullopt;
  return ParseOffset(it->second);
}

// The refusal's detail: the body trimmed, or the JSON body's `error` and `message`.
std::string RefusalDetail(const std::string& body) {
  std::string detail = TrimSpace(body);
  if (auto j = ParseJSON(body); j && j->is_object()) {
    std::string e = GetString(*j, "error"), m = GetString(*j, "message");
    // Either field may be empty, and the trim removes the joining space that is then left over.
    // "quota" and "full" give "quota full"; JSON with neither field leaves the raw body as the
    // detail.
    if (!e.empty() || !m.empty()) detail = TrimSpace(e + " " + m);
  }
  return std::string(FirstBytes(ValidUTF8Text(detail), kRefusalDetailBytes));
}

}  // namespace

// The common base of the POST, HEAD and PATCH requests. Callers append their own headers, so the
// list set here has to come first.
HTTPRequest UploadRequest(const std::string& method, const std::string& url, const std::string& origin,
                          const TusOptions& opts) {
  HTTPRequest req;
  req.method = method;
  req.url = url;
  req.headers = {"Tus-Resumable: 1.0.0", "Origin: " + origin};
  req.timeout = opts.request_timeout;
  req.follow_redirects = true;
  req.max_body = kTusReplyBytes;
  return req;
}

// Takes keys and values in turn and writes "key base64,key base64". Encoding the values keeps
// commas and spaces in a file name from being read as separators. A last key without a value is
// left out.
std::string tusMeta(const std::vector<std::string>& pairs) {
  std::string out;
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (!out.empty()) out += ",";
    out += pairs[i] + " " + Base64(pairs[i + 1]);
  }
  return out;
}

Result<std::string> CreateViaWorker(const Context& ctx, const Reservation& reservation, int64_t production,
                                    const std::string& file_name, int64_t size, const std::string& origin,
                                    const TusOptions& opts) {
  const std::string& endpoint = reservation.UploadEndpoint;
  HTTPRequest req = UploadRequest("POST", endpoint, origin, opts);
  req.body = "";
  req.max_body = kCreateReplyBytes;
  // The length is fixed when the upload is created. TusUpload measures the file again and sends up
  // to that size, so both must describe the same unchanged file.
  req.headers.push_back("Upload-Length: " + std::to_string(size));
  req.headers.push_back(
      "Upload-Metadata: " +
      tusMeta({"name", file_name, "filename", file_name, "filetype", "video/mp4", "vornakSessionId",
               reservation.SessionUUID, "vornakProductionId", std::to_string(production), "vornakVersionId",
               std::to_string(reservation.VersionID)}));
  req.headers.push_back("X-Vornak-Upload-Token: " + reservation.UploadToken);

  auto got = SendHTTP(ctx, req);
  if (!got) {
    // Cancelling also makes the request fail; checking it first keeps a cancelled upload from
    // being reported as a connection problem.
    if (auto err = ctx.Err()) return Fail(*err);
    auto u = ParseURL(endpoint);
    std::string host = u && !u->host.empty() ? u->HostPort() : endpoint;
    return Fail(
        Error(Sprintf("Vornak's video upload service (%s) could not be reached — check this computer's "
                      "internet connection; if other sites work, an administrator can see why in Admin → "
                      "Video Review → Check uploads (%s)",
                      host.c_str(), got.error().Message().c_str()),
              got.error()));
  }
  const HTTPReply& r = *got;
  if (r.status >= 200 && r.status <= 299) {
    auto loc = r.headers.find("location");
    if (loc == r.headers.end() || loc->second.empty()) {
      return Fail("the video service did not return a resumable upload address");
    }
    // The Location header may be relative: "/files/7" takes its scheme and host from the endpoint.
    auto resolved = ResolveURL(endpoint, loc->second);
    if (!resolved) {
      return Fail(Sprintf("the video service returned an upload address that could not be read: %s",
                          Quote(ValidUTF8Text(FirstBytes(loc->second, kRefusalDetailBytes))).c_str()));
    }
    return *resolved;
  }
  return Fail(Sprintf("Vornak's video upload service refused the upload (HTTP %lld): %s",
                      static_cast<long long>(r.status), RefusalDetail(r.body).c_str()));
}

// Returns how many bytes the server holds, at least 0 but not checked against the file size. 403,
// 404 and 410 become ErrUploadExpired; other failures stay ordinary errors, which TusUpload
// retries only inside its chunk loop.
Result<int64_t> tusOffset(const Context& ctx, const std::string& location, const std::string& origin,
                          const TusOptions& opts) {
  auto got = SendHTTP(ctx, UploadRequest("HEAD", location, origin, opts));
  if (!got) return Fail(got.error());
  const HTTPReply& r = *got;
  if (r.status >= 200 && r.status <= 299) {
    auto offset = HeaderOffset(r);
    if (!offset) return Fail("the video service returned an invalid upload position");
    return *offset;
  }
  if (r.status == 403 || r.status == 404 || r.status == 410) return Fail(ErrUploadExpired);
  return Fail(Sprintf("upload position could not be read (HTTP %lld)", static_cast<long long>(r.status)));
}

Status TusUpload(const Context& ctx, const std::string& location, const std::filesystem::path& file,
                 const std::string& origin, const UploadProgress& progress, const TusOptions& opts) {
  auto opened = File::OpenRead(file);
  if (!opened) return Fail(Wrap(opened.error(), "open " + file.string()));
  auto measured = opened->Size();
  if (!measured) return Fail(Wrap(measured.error(), "stat " + file.string()));
  const int64_t size = *measured;
  // A chunk size of 0 or less would make empty chunks that never advance the offset, so the
  // default is used instead.
  const int64_t chunk = opts.chunk_size > 0 ? opts.chunk_size : TusOptions{}.chunk_size;

  auto start = tusOffset(ctx, location, origin, opts);
  if (!start) return Fail(start.error());
  int64_t offset = *start;

  // A file the server already holds completely, or an empty one, skips the loop and succeeds
  // without a PATCH.
  while (offset < size) {
    std::optional<Error> last;
    bool stored = false;
    for (int attempt = 1; attempt <= kChunkTries && !stored; ++attempt) {
      if (attempt > 1) {
        // The second try uses retry_waits[0] and the seventh retry_waits[5]. Tries beyond the end
        // of the list follow without a wait.
        size_t w = size_t(attempt - 2);
        auto wait = w < opts.retry_waits.size() ? opts.retry_waits[w] : std::chrono::milliseconds(0);
        if (!ctx.Sleep(wait)) return Fail(*ctx.Err());
        // The failed PATCH may have stored part of its bytes, so the position is read again. If 20
        // of the bytes 100 to 150 arrived, the next try starts at 120.
        auto now = tusOffset(ctx, location, origin, opts);
        if (!now) {
          // An expired address or a cancelled context ends the upload. Any other failure to read
          // the position uses up one try.
          if (Is(now.error(), ErrUploadExpired) || ctx.Done()) return Fail(now.error());
          last = now.error();
          continue;
        }
        offset = *now;
        // The last chunk did arrive and only its reply was lost, so the upload is complete.
        if (offset >= size) return {};
      }
      const int64_t end = std::min(offset + chunk, size);
      HTTPRequest req = UploadRequest("PATCH", location, origin, opts);
      req.headers.push_back("Upload-Offset: " + std::to_string(offset));
      req.headers.push_back("Content-Type: application/offset+octet-stream");
      // The body refers to the open file rather than holding the bytes, so `opened` has to outlive
      // the request. The last chunk is shorter: with size 250, chunk 100 and offset 200 it has 50
      // bytes.
      req.file_body = FileBody{&*opened, offset, end - offset};
      auto got = SendHTTP(ctx, req);
      if (!got) {
        if (auto err = ctx.Err()) return Fail(*err);
        last = got.error();
        continue;
      }
      const int64_t status = got->status;
      if (status >= 200 && status <= 299) {
        auto told = HeaderOffset(*got);
        // The server may have taken less than was sent: for bytes 100 to 150, an answer of 130
        // makes the next chunk start at 130. Without an answer above the old offset the whole
        // chunk counts as stored, so the loop still advances.
        offset = told && *told > offset ? *told : end;
        if (progress) progress(offset, size);
        stored = true;
      } else if (status == 404 || status == 410) {
        return Fail(ErrUploadExpired);
      } else {
        // Other statuses, such as 409 for a wrong offset or a 5xx, are worth another try, because
        // the next one first asks for the position.
        last = Error(Sprintf("upload chunk failed (HTTP %lld)", static_cast<long long>(status)));
      }
    }
    // Reports the latest failure of this chunk, not the first.
    if (!stored) return Fail(last.value_or(Error("the upload could not continue")));
  }
  return {};
}

}  // namespace vornak
