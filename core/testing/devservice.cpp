/*
 * Starts a local development service for tests, signs users in to it and reads back what it
 * recorded. DevService::Start must succeed first, because it learns the base URL that the other
 * methods send their requests to. State fetches the service's record afresh on each call, and
 * Calls, CallsTo, Uploads and StorageListener each pick a part of it. Sign-in runs the
 * authorization code flow with PKCE over plain HTTP requests, either in one go (SignInAs) or as a
 * browser that visits the program's own callback (ScriptedBrowser).
 */
#include "core/testing/devservice.h"

#include <httplib.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/base/random.h"
#include "core/base/text.h"
#include "core/offload/sha256.h"
#include "platform/make_dirs.h"

namespace vornak {
namespace {

struct SplitURL {
  std::string origin;  // scheme://host:port
  std::string target;  // path?query
};

Result<SplitURL> Split(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return Fail("not a URL: " + url);
  auto slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return SplitURL{url, "/"};
  return SplitURL{url.substr(0, slash), url.substr(slash)};
}

// Percent-encodes names and values; it relies on httplib's internal detail namespace, so check it
// when that library is upgraded.
std::string QueryString(const httplib::Params& params) {
  return httplib::detail::params_to_query_str(params);
}

// The first value of `key` in the query of a URL.
std::string QueryValue(const std::string& url, const std::string& key) {
  auto q = url.find('?');
  if (q == std::string::npos) return "";
  httplib::Params params;
  httplib::detail::parse_query_text(url.substr(q + 1), params);
  // A missing key and an empty value both give "", so callers cannot tell them apart.
  auto it = params.find(key);
  return it == params.end() ? "" : it->second;
}

// The S256 challenge of PKCE: the encoding is applied to the 32 raw digest bytes, not to their hex
// text.
std::string Challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64URL(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace

Result<std::unique_ptr<DevService>> DevService::Start(const std::string& data_dir) {
  std::unique_ptr<DevService> svc(new DevService());
  if (data_dir.empty()) {
    auto dir = MakeUniqueDir(std::filesystem::temp_directory_path(), "vornak-devservice-", 0700);
    if (!dir) return Fail(Wrap(dir.error(), "could not make the devservice's data folder"));
    svc->data_dir_ = dir->string();
    // Records that the folder was made here and not handed in by the caller.
    svc->own_dir_ = true;
  } else {
    svc->data_dir_ = data_dir;
  }
  auto line = svc->Launch();
  if (!line) return Fail(line.error());
  const std::string prefix = "listening ";
  if (!line->starts_with(prefix)) return Fail("unexpected first line from the devservice: " + *line);
  svc->url_ = line->substr(prefix.size());
  return svc;
}

Result<json> DevService::State() const {
  auto r = HTTPGet(url_ + "/__test/state");
  if (!r) return Fail(r.error());
  if (r->first != 200) return Fail(Sprintf("GET /__test/state: HTTP %d", r->first));
  return ParseJSON(r->second);
}

// Keeps the calls to the one API endpoint whose action matches, in the order the service lists
// them; CallsTo filters by path prefix instead.
Result<json> DevService::Calls(const std::string& action) const {
  auto state = State();
  if (!state) return state;
  json calls = json::array();
  for (const auto& c : (*state)["calls"]) {
    if (c["path"] == "/api/desktop_app.php" && c["action"] == action) calls.push_back(c);
  }
  return calls;
}

// Signs in over HTTP first and then builds the client from the token reply, with no earlier tokens
// to carry over.
Result<std::unique_ptr<Client>> DevService::SignedInClient(const std::string& email) const {
  auto reply = SignInAs(email);
  if (!reply) return Fail(reply.error());
  return NewClient(url_, tokensFromResponse(*reply, std::nullopt));
}

// Hands back service and client together, since the client's requests go to the address of this
// very service.
Result<SignedInService> StartSignedIn() {
  auto svc = DevService::Start();
  if (!svc) return Fail(svc.error());
  auto client = (*svc)->SignedInClient();
  if (!client) return Fail(client.error());
  return SignedInService{std::move(*svc), std::move(*client)};
}

std::string FileSHA256(const std::string& path) {
  Sha256 digest;
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  // The last, short read sets the fail state but still delivers bytes, which gcount reveals. With
  // the 1 MiB buffer, a file of 1.5 MiB gives one full read, then a failed one with 524288 bytes
  // that must still be hashed, then none.
  while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) {
    digest.Update(buf.data(), size_t(in.gcount()));
  }
  return digest.HexDigest();
}

Result<json> DevService::CallsTo(const std::string& prefix) const {
  auto state = State();
  if (!state) return state;
  json calls = json::array();
  for (const auto& c : (*state)["calls"]) {
    if (GetString(c, "path").starts_with(prefix)) calls.push_back(c);
  }
  return calls;
}

Result<json> DevService::Uploads() const {
  auto state = State();
  if (!state) return state;
  // The list is passed on as the service reports it, without filtering.
  return (*state)["upload_list"];
}

Status DevService::Faults(const json& body) const {
  auto u = Split(url_);
  httplib::Client cli(u->origin);
  auto dumped = DumpJSON(body);
  if (!dumped) return Fail(dumped.error());
  auto res = cli.Post("/__test/faults", *dumped, "application/json");
  // No reply at all is reported with httplib's error; a reply with another status than 200 is
  // reported below with its body, which may say why.
  if (!res) return Fail("POST /__test/faults: " + httplib::to_string(res.error()));
  if (res->status != 200) return Fail(Sprintf("POST /__test/faults: HTTP %d: ", res->status) + res->body);
  return {};
}

// Like Faults, but for a path of the caller's choice and with the reply parsed and returned.
Result<json> DevService::Control(const std::string& path, const json& body) const {
  auto u = Split(url_);
  httplib::Client cli(u->origin);
  auto dumped = DumpJSON(body);
  if (!dumped) return Fail(dumped.error());
  auto res = cli.Post(path, *dumped, "application/json");
  if (!res) return Fail("POST " + path + ": " + httplib::to_string(res.error()));
  if (res->status != 200) return Fail(Sprintf("POST %s: HTTP %d: ", path.c_str(), res->status) + res->body);
  return ParseJSON(res->body);
}

Result<DevService::Storage> DevService::StorageListener() const {
  auto state = State();
  if (!state) return Fail(state.error());
  const json* s = Member(*state, "storage");
  // A missing member and one that is not an object are treated alike, so a caller gets either a
  // Storage or this error.
  if (s == nullptr || !s->is_object()) return Fail("the stand-in has no storage listener");
  return Storage{GetString(*s, "origin"), GetString(*s, "ca_file")};
}

Result<json> DevService::SignInAs(const std::string& email) const {
  std::string verifier = RandomURLSafe(48);
  // Nothing has to listen here: httplib does not follow redirects unless told to, and the code is
  // read from the Location header instead.
  const std::string redirect = "http://127.0.0.1:9/callback";
  httplib::Params params{{"client_id", "vornak-ostrel"},    {"code_challenge", Challenge(verifier)},
                         {"code_challenge_method", "S256"}, {"device_name", "TEST · Ostrel"},
                         {"redirect_uri", redirect},        {"state", "test"}};
  httplib::Client cli(url_);
  // The program's parameters travel in the query, while the user's choice goes in the form body,
  // as if the page had been submitted.
  auto page =
      cli.Post("/desktop/authorize.php?" + QueryString(params),
               QueryString({{"user", email}, {"decision", "allow"}}), "application/x-www-form-urlencoded");
  if (!page || page->status != 302) return Fail("the sign-in page did not redirect");
  std::string code = QueryValue(page->get_header_value("Location"), "code");
  // The verifier is revealed only now; the service can hash it and compare the result with the
  // challenge sent earlier. The redirect address repeats the one from the first request.
  json body = {{"grant_type", "authorization_code"},
               {"code", code},
               {"code_verifier", verifier},
               {"redirect_uri", redirect},
               {"client_id", "vornak-ostrel"}};
  auto res = cli.Post("/api/desktop_app.php?action=token", body.dump(), "application/json");
  if (!res || res->status != 200) return Fail("the code exchange failed");
  return ParseJSON(res->body);
}

Result<BrowserVisit> ScriptedBrowser(const std::string& authorize_url, const std::string& user,
                                     const std::string& decision) {
  auto u = Split(authorize_url);
  if (!u) return Fail(u.error());
  httplib::Client page(u->origin);
  auto res = page.Post(u->target, QueryString({{"user", user}, {"decision", decision}}),
                       "application/x-www-form-urlencoded");
  if (!res) return Fail("could not post the sign-in form: " + httplib::to_string(res.error()));
  BrowserVisit visit;
  visit.page_status = res->status;
  visit.location = res->get_header_value("Location");
  // A page that does not redirect is a result, not a failure: the visit returns with the page
  // status, and the callback fields stay as BrowserVisit initialises them.
  if (res->status != 302 || visit.location.empty()) return visit;
  // Plays the browser following the redirect, so whatever listens at the callback address must
  // already be running.
  auto back = HTTPGet(visit.location);
  if (!back) return Fail(back.error());
  visit.callback_status = back->first;
  visit.callback_body = back->second;
  return visit;
}

// Any HTTP status counts as success and is left for the caller to judge; an error means a
// malformed URL or no reply.
Result<std::pair<int, std::string>> HTTPGet(const std::string& url) {
  auto u = Split(url);
  if (!u) return Fail(u.error());
  httplib::Client cli(u->origin);
  auto res = cli.Get(u->target);
  if (!res) return Fail("GET " + url + ": " + httplib::to_string(res.error()));
  return std::pair{res->status, res->body};
}

// The form text is sent as it is, so the caller must have encoded it already.
Result<std::pair<int, std::string>> HTTPPostForm(const std::string& url, const std::string& form) {
  auto u = Split(url);
  if (!u) return Fail(u.error());
  httplib::Client cli(u->origin);
  auto res = cli.Post(u->target, form, "application/x-www-form-urlencoded");
  if (!res) return Fail("POST " + url + ": " + httplib::to_string(res.error()));
  return std::pair{res->status, res->body};
}

// The order matters: the development switch is set before anything starts, but the CA file is
// known only once the running service reports its storage listener. Both variables belong to the
// whole process and outlast the returned service until UntrustStorage clears them.
Result<SignedInService> StartSignedInTrustingStorage() {
  ::setenv("VORNAK_DESKTOP_DEV", "1", 1);
  auto s = StartSignedIn();
  if (!s) return s;
  auto storage = s->service->StorageListener();
  if (!storage) return Fail(storage.error());
  ::setenv("VORNAK_DEV_CA_FILE", storage->ca_file.c_str(), 1);
  return s;
}

// Removing a variable that is not set does nothing, so this also fits after a start that failed
// halfway.
void UntrustStorage() {
  ::unsetenv("VORNAK_DEV_CA_FILE");
  ::unsetenv("VORNAK_DESKTOP_DEV");
}

}  // namespace vornak
