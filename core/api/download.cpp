#include "core/api/download.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include "core/api/client.h"
#include "core/api/errors.h"
#include "core/api/identity.h"
#include "core/api/site.h"
#include "core/base/json.h"
#include "core/base/random.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "platform/file.h"
#include "platform/make_dirs.h"

namespace vornak {

namespace fs = std::filesystem;

const Error ErrDownloadTooLarge = NewSentinel("the download was larger than expected");
const Error ErrDownloadCutShort = NewSentinel("the download was cut short");
const Error ErrUnusableLink = NewSentinel("Vornak returned an unusable download link");
const Error ErrUnsafeRedirect = NewSentinel("unsafe redirect");
const Error ErrDownloadEmpty = NewSentinel("the download was empty");
const Error ErrDownloadFailed = NewSentinel("could not download the file");

namespace {

constexpr size_t kErrorBody = 65536;
constexpr size_t kMessageBody = 200;
// Large files on slow lines take what they take: a download ends when it stalls (no bytes for a
// minute), with a ceiling only against one that trickles for ever.
constexpr auto kStall = std::chrono::seconds(60);
constexpr auto kSignedInLimit = std::chrono::hours(24);
constexpr auto kPublicLimit = std::chrono::hours(24);
constexpr int kMostRequests = 6;  // the first request and five redirects
constexpr const char* kDevCAFile = "VORNAK_DEV_CA_FILE";

// Stops a transfer whose body is no longer wanted (an error body past its cap, a redirect's).
const Error errEnough = NewSentinel("enough of the body");

bool isRedirect(int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string header(const std::map<std::string, std::string>& headers, const char* name) {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// The reply's body on its way to its temporary file, or kept in memory when the reply is an error.
class Saver : public BodySink {
 public:
  Saver(fs::path dest, const SaveRules& rules) : dest_(std::move(dest)), rules_(rules) {}
  ~Saver() override {
    // Whatever went wrong, no half file stays behind.
    if (file_) discard();
  }

  Status Begin(int64_t status, const std::map<std::string, std::string>& headers) override {
    began_ = true;
    status_ = status;
    if (rules_.redirect != nullptr && isRedirect(status) && !header(headers, "location").empty()) {
      location_ = header(headers, "location");
      return Fail(errEnough);
    }
    const bool json = ToLower(header(headers, "content-type")).starts_with("application/json");
    if (status != 200 || (rules_.json_is_error && json)) {
      error_ = true;
      return {};
    }
    if (auto len = header(headers, "content-length"); !len.empty()) {
      char* end = nullptr;
      long long n = std::strtoll(len.c_str(), &end, 10);
      if (end != nullptr && *end == '\0' && n > 0) announced_ = n;
    }
    if (auto made = MakeDirs(dest_.parent_path().empty() ? fs::path(".") : dest_.parent_path(), 0755); !made)
      return Fail(made.error());
    return createPart();
  }

  Status Write(std::string_view bytes) override {
    if (error_) {
      body_.append(bytes.substr(0, kErrorBody - body_.size()));
      if (body_.size() >= kErrorBody) return Fail(errEnough);
      return {};
    }
    written_ += int64_t(bytes.size());
    if (rules_.max_bytes > 0 && written_ > rules_.max_bytes) return Fail(ErrDownloadTooLarge);
    if (auto w = file_->Write(bytes); !w) return Fail(fileError("write", w.error()));
    return {};
  }

  // The outcome, once SendHTTP has returned `sent`.
  Result<int64_t> Finish(const Context& ctx, const Result<HTTPReply>& sent) {
    const bool stopped = !sent && Is(sent.error(), errEnough);
    if (!began_) return Fail(WrapAs(sent.error(), rules_.unreachable));
    if (!location_.empty()) {
      *rules_.redirect = location_;
      return 0;
    }
    if (error_) {
      // What arrived of the error body says why, even when the connection then failed.
      if (!sent && !stopped && IsCancellation(sent.error())) return Fail(sent.error());
      return Fail(serviceError());
    }
    if (!sent) {
      discard();
      if (auto err = ctx.Err()) return Fail(*err);
      return Fail(sent.error());
    }
    // Bytes beyond the announced length are not the body (HTTP ends it there, and curl drops
    // them with the connection), so only a shorter body can differ here.
    if (announced_ > 0 && written_ != announced_) {
      discard();
      return Fail(ErrDownloadCutShort);
    }
    if (written_ == 0 && !rules_.empty_ok) {
      discard();
      return Fail(ErrDownloadEmpty);
    }
    // Flushed before the rename: otherwise a crash could leave the destination naming blocks that
    // never reached the disk, after the older good copy was already replaced.
    Status done = file_->Sync();
    if (done) done = file_->Close();
    if (!done) {
      discard();
      return Fail(fileError("write", done.error()));
    }
    file_.reset();
    // rename() replaces the destination in one step: there is never a moment without a file.
    std::error_code ec;
    fs::rename(part_, dest_, ec);
    if (ec) {
      fs::remove(part_, ec);
      return Fail(Sprintf("could not save %s: %s", dest_.c_str(), ec.message().c_str()));
    }
    return written_;
  }

 private:
  // The body's temporary file: a new file of a name no final name can have (names made safe never
  // start with "."), unique to this download, so that two downloads beside each other, a file
  // named like another's temporary, or a link planted under a guessable name are never written
  // through.
  Status createPart() {
    const fs::path folder = dest_.parent_path();
    Error last("no temporary name was free");
    for (int attempt = 0; attempt < 4; ++attempt) {
      part_ = folder / ("." + dest_.filename().string() + "." + RandomURLSafe(6) + kPartSuffix);
      auto f = File::CreateNew(part_, 0644);
      if (f) {
        file_.emplace(std::move(*f));
        return {};
      }
      last = f.error();
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(part_, ec))) break;  // not a clash: the folder refused
    }
    return Fail(fileError("create", last));
  }

  Error fileError(const char* op, const Error& cause) const {
    return Error(Sprintf("could not %s %s: %s", op, part_.c_str(), cause.Message().c_str()), cause);
  }

  void discard() {
    if (!file_) return;
    file_.reset();
    std::error_code ec;
    fs::remove(part_, ec);
  }

  Error serviceError() const {
    std::string message, code;
    if (auto j = ParseJSON(body_); j && j->is_object()) {
      message = GetString(*j, "error");
      code = GetString(*j, "code");
    }
    if (message.empty()) {
      std::string text = TrimSpace(body_);
      // A short plain text says why; an HTML page (or a long text) is no message for a person.
      if (text.size() <= kMessageBody && text.find('<') == std::string::npos) message = ValidUTF8Text(text);
    }
    return NewAPIError(status_, code, message);
  }

  const fs::path dest_;
  fs::path part_;
  const SaveRules& rules_;
  bool began_ = false;
  int64_t status_ = 0;
  bool error_ = false;
  std::string body_;  // an error reply's body, at most kErrorBody bytes
  std::string location_;
  int64_t announced_ = 0;
  int64_t written_ = 0;
  std::optional<File> file_;
};

std::string userAgent() { return "User-Agent: " + Product() + "/" + Version(); }

}  // namespace

Result<int64_t> saveResponse(const Context& ctx, HTTPRequest req, const fs::path& dest,
                             const SaveRules& rules) {
  Saver saver(dest, rules);
  req.sink = &saver;
  auto sent = SendHTTP(ctx, req);
  return saver.Finish(ctx, sent);
}

Result<int64_t> Client::DownloadTo(const Context& ctx, std::string_view method, std::string_view path,
                                   const Query& query, const Query& form, const fs::path& dest,
                                   int64_t max_bytes, bool empty_ok) {
  const Context limited = WithTimeout(ctx, kSignedInLimit);
  SaveRules rules;
  rules.max_bytes = max_bytes;
  rules.json_is_error = true;
  rules.empty_ok = empty_ok;
  for (int round = 0;; ++round) {
    auto token = bearer(limited);
    if (!token) return Fail(token.error());
    HTTPRequest req;
    req.method = std::string(method);
    req.url = site_ + std::string(path);
    if (!query.empty()) req.url += "?" + EncodeQuery(query);
    req.timeout = kSignedInLimit;
    req.stall = kStall;
    req.headers = {userAgent(), "Authorization: Bearer " + *token,
                   "X-Vornak-Desktop-Authorization: Bearer " + *token, "Origin: " + Origin()};
    if (!form.empty()) {
      req.body = EncodeQuery(form);
      req.headers.push_back("Content-Type: application/x-www-form-urlencoded");
    }
    auto saved = saveResponse(limited, req, dest, rules);
    const APIError* api = saved ? nullptr : As<APIError>(saved.error());
    if (round == 0 && api != nullptr && api->Status == 401) {
      if (auto r = refreshShared(limited, *token); !r) return Fail(r.error());
      continue;
    }
    return saved;
  }
}

Result<int64_t> Client::downloadPublic(const Context& ctx, const std::string& address, const fs::path& dest) {
  auto usable = [](const std::string& text) {
    auto u = ParseURL(text);
    return u && u->scheme == "https" && !u->has_userinfo && !u->host.empty();
  };
  if (!usable(address)) return Fail(ErrUnusableLink);
  const Context limited = WithTimeout(ctx, kPublicLimit);
  std::string ca;
  if (const char* file = std::getenv(kDevCAFile); file != nullptr && devSite(site_)) ca = file;
  std::string url = address;
  std::string location;
  SaveRules rules;
  rules.redirect = &location;
  rules.unreachable = ErrDownloadFailed;
  for (int requests = 1;; ++requests) {
    HTTPRequest req;
    req.url = url;
    req.headers = {userAgent()};
    req.timeout = kPublicLimit;
    req.stall = kStall;
    req.ca_file = ca;
    location.clear();
    auto saved = saveResponse(limited, req, dest, rules);
    if (!saved || location.empty()) return saved;
    auto next = ResolveURL(url, location);
    if (requests >= kMostRequests || !next || !usable(*next)) return Fail(ErrUnsafeRedirect);
    url = *next;
  }
}

}  // namespace vornak
