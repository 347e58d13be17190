#include "core/api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <span>

#include "core/base/text.h"

namespace vornak {
namespace {

// Bytes curl reads from a file body at a time: large enough that the read calls cost nothing
// next to the network, small enough to keep memory flat.
constexpr long kUploadBuffer = 1024 * 1024;
// Bytes curl hands a body sink at a time (curl's largest receive buffer): few, large writes to disk.
constexpr long kDownloadBuffer = 512 * 1024;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  HTTPReply reply;
  size_t max_body = 0;
  // The file body: where the next read starts (from the body's own start) and why a read failed.
  std::optional<FileBody> file;
  int64_t sent = 0;
  std::optional<Error> read_error;
  // A streamed body: where it goes, whether Begin has been called, and why the sink stopped it.
  BodySink* sink = nullptr;
  CURL* easy = nullptr;
  bool begun = false;
  std::optional<Error> sink_error;
};

// Tells the sink the status and headers once, before the first body byte.
bool beginSink(Transfer& t) {
  if (t.begun) return true;
  t.begun = true;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (auto s = t.sink->Begin(status, t.reply.headers); !s) {
    t.sink_error = s.error();
    return false;
  }
  return true;
}

size_t OnRead(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const FileBody& f = *t->file;
  size_t want = std::min<int64_t>(int64_t(size * n), f.length - t->sent);
  auto got = f.file->ReadAt(f.offset + t->sent, std::span(buffer, want));
  if (!got) {
    t->read_error = Wrap(got.error(), "could not read the file being sent");
    return CURL_READFUNC_ABORT;
  }
  if (*got < want) {
    // A file that shrank under the transfer would otherwise send a short body.
    t->read_error = Error("could not read the file being sent: it ended early");
    return CURL_READFUNC_ABORT;
  }
  t->sent += int64_t(*got);
  return *got;
}

// A redirect or a retried connection sends the body again from its start.
int OnSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > t->file->length) return CURL_SEEKFUNC_CANTSEEK;
  t->sent = offset;
  return CURL_SEEKFUNC_OK;
}

// Whether the caller set this header ("Name: value" or "Name:"), the name in any case.
bool hasHeader(const std::vector<std::string>& headers, std::string_view name) {
  std::string want = ToLower(name) + ":";
  return std::any_of(headers.begin(), headers.end(),
                     [&](const std::string& h) { return ToLower(h).starts_with(want); });
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (t->sink != nullptr) {
    if (!beginSink(*t)) return 0;
    if (auto s = t->sink->Write(std::string_view(data, len)); !s) {
      t->sink_error = s.error();
      return 0;
    }
    return len;
  }
  size_t room = t->max_body - t->reply.body.size();
  t->reply.body.append(data, std::min(len, room));
  if (len > room) {
    // Stop reading: the rest will not be looked at.
    t->reply.truncated = true;
    return 0;
  }
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    t->reply.headers.clear();  // a new reply (after 100 Continue, say)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->reply.headers[ToLower(line.substr(0, colon))] = TrimSpace(line.substr(colon + 1));
  }
  return size * n;
}

// The cause when no reply came. Texts are for the user, after "could not reach Vornak: ".
Error TransferError(CURLcode code, const char* detail, std::chrono::milliseconds timeout) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      if (timeout.count() % 1000 == 0) {
        return Error(Sprintf("no answer within %lld s", static_cast<long long>(timeout.count() / 1000)));
      }
      return Error(Sprintf("no answer within %lld ms", static_cast<long long>(timeout.count())));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Error("the server's name could not be found (check the internet connection)");
    case CURLE_COULDNT_CONNECT:
      return Error("the connection was refused or the network is down");
    default:
      return Error(detail != nullptr && *detail != '\0' ? std::string(detail) : curl_easy_strerror(code));
  }
}

// The headers sent: the caller's, and empty values that drop what libcurl would add by itself.
std::unique_ptr<curl_slist, ListDeleter> headerList(const HTTPRequest& req) {
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&](const std::string& h) { headers.reset(curl_slist_append(headers.release(), h.c_str())); };
  for (const auto& h : req.headers) add(h);
  add("Expect:");  // no "100-continue" round trip before bodies
  // Only the headers the caller gives: libcurl would add "Accept: */*", and a form type to a body
  // given as text, which a strict server (a tus worker) may refuse. An empty value drops them.
  if (!hasHeader(req.headers, "Accept")) add("Accept:");
  if (req.body && !hasHeader(req.headers, "Content-Type")) add("Content-Type:");
  return headers;
}

// Where the request goes, how long it may take, and where the reply goes.
void setTransfer(CURL* c, const HTTPRequest& req, curl_slist* headers, Transfer& t, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  if (req.follow_redirects) {
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_POSTREDIR, long(CURL_REDIR_POST_ALL));  // keep POST on 301-303
  }
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  if (req.stall) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stall->count()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  if (req.sink != nullptr) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kDownloadBuffer);
  if (!req.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, req.ca_file.c_str());
}

// The method and the body, given as text or streamed from a file.
void setMethodAndBody(CURL* c, const HTTPRequest& req, Transfer& t) {
  if (req.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    // A body would turn a GET into a POST (the rough-cut state is a GET with the body null).
    if (req.method == "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
  } else if (req.file_body) {
    t.file = req.file_body;
    // UPLOAD streams the body from the read callback with its exact length; the method stays
    // the custom one set above.
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.file_body->length));
    curl_easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(c, CURLOPT_READDATA, &t);
    curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, OnSeek);
    curl_easy_setopt(c, CURLOPT_SEEKDATA, &t);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
  }
}

// Runs the transfer until it ends or the Context is done; curl's result (CURLE_OK when the
// Context stopped it: the caller asks the Context first).
CURLcode perform(const Context& ctx, CURLM* m, CURL* c) {
  curl_multi_add_handle(m, c);
  CURLcode result = CURLE_OK;
  {
    // Cancelling wakes the poll below at once, so the transfer is dropped without delay.
    CancelRegistration wake = ctx.OnCancel([m] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        break;
      }
      if (ctx.Done()) break;
      // A bounded wait, so that a deadline (which fires no callback) is noticed soon.
      curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
  }
  curl_multi_remove_handle(m, c);
  return result;
}

}  // namespace

Result<HTTPReply> SendHTTP(const Context& ctx, const HTTPRequest& req) {
  GlobalInit();
  if (auto err = ctx.Err()) return Fail(*err);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return Fail("could not start an HTTP request");
  CURL* c = easy.get();

  auto headers = headerList(req);
  Transfer t;
  t.max_body = req.max_body;
  t.sink = req.sink;
  t.easy = c;
  char errbuf[CURL_ERROR_SIZE] = {0};
  setTransfer(c, req, headers.get(), t, errbuf);
  setMethodAndBody(c, req, t);

  CURLcode result = perform(ctx, multi.get(), c);
  if (auto err = ctx.Err()) return Fail(*err);
  if (t.sink_error) return Fail(*t.sink_error);
  if (result == CURLE_WRITE_ERROR && t.reply.truncated) result = CURLE_OK;
  if (result == CURLE_ABORTED_BY_CALLBACK && t.read_error) return Fail(*t.read_error);
  if (result != CURLE_OK) return Fail(TransferError(result, errbuf, req.timeout));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  t.reply.status = status;
  // An empty body still tells the sink its status.
  if (t.sink != nullptr && !beginSink(t)) return Fail(*t.sink_error);
  return std::move(t.reply);
}

}  // namespace vornak
