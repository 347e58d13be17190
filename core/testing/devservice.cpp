#include "core/testing/devservice.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/base/random.h"
#include "core/base/text.h"
#include "core/offload/sha256.h"

namespace vornak {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);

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

std::string QueryString(const httplib::Params& params) {
  return httplib::detail::params_to_query_str(params);
}

// The first value of `key` in the query of a URL.
std::string QueryValue(const std::string& url, const std::string& key) {
  auto q = url.find('?');
  if (q == std::string::npos) return "";
  httplib::Params params;
  httplib::detail::parse_query_text(url.substr(q + 1), params);
  auto it = params.find(key);
  return it == params.end() ? "" : it->second;
}

Result<std::string> MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vornak-devservice-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return Fail("mkdtemp failed");
  return pattern;
}

std::string Challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return Base64URL(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace

Result<std::unique_ptr<DevService>> DevService::Start(const std::string& data_dir) {
  std::unique_ptr<DevService> svc(new DevService());
  if (data_dir.empty()) {
    auto dir = MakeTempDir();
    if (!dir) return Fail(dir.error());
    svc->data_dir_ = *dir;
    svc->own_dir_ = true;
  } else {
    svc->data_dir_ = data_dir;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe failed");
  std::string server = std::string(VORNAK_SOURCE_DIR) + "/devservice/server.mjs";
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return Fail("fork failed");
  if (pid == 0) {
    // The stand-in must not outlive a test binary that crashes.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(fds[1], STDOUT_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    execlp("node", "node", server.c_str(), "--port", "0", "--data", svc->data_dir_.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  svc->pid_ = pid;
  svc->out_fd_ = fds[0];

  std::string line;
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (line.find('\n') == std::string::npos) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{svc->out_fd_, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      return Fail("the devservice did not start within 30 s");
    }
    char buf[256];
    ssize_t n = read(svc->out_fd_, buf, sizeof buf);
    if (n <= 0) return Fail("the devservice exited before listening (is node installed?)");
    line.append(buf, static_cast<size_t>(n));
  }
  line.resize(line.find('\n'));
  const std::string prefix = "listening ";
  if (!line.starts_with(prefix)) return Fail("unexpected first line from the devservice: " + line);
  svc->url_ = line.substr(prefix.size());
  int fd = svc->out_fd_;
  svc->drain_ = std::thread([fd] {
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
  });
  return svc;
}

void DevService::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(10000);
    }
    pid_ = -1;
  }
  if (drain_.joinable()) drain_.join();
  if (out_fd_ >= 0) {
    close(out_fd_);
    out_fd_ = -1;
  }
}

DevService::~DevService() {
  Stop();
  if (own_dir_) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
}

Result<json> DevService::State() const {
  auto r = HTTPGet(url_ + "/__test/state");
  if (!r) return Fail(r.error());
  if (r->first != 200) return Fail(Sprintf("GET /__test/state: HTTP %d", r->first));
  return ParseJSON(r->second);
}

Result<json> DevService::Calls(const std::string& action) const {
  auto state = State();
  if (!state) return state;
  json calls = json::array();
  for (const auto& c : (*state)["calls"]) {
    if (c["path"] == "/api/desktop_app.php" && c["action"] == action) calls.push_back(c);
  }
  return calls;
}

Result<std::unique_ptr<Client>> DevService::SignedInClient(const std::string& email) const {
  auto reply = SignInAs(email);
  if (!reply) return Fail(reply.error());
  return NewClient(url_, tokensFromResponse(*reply, std::nullopt));
}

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
  return (*state)["upload_list"];
}

Status DevService::Faults(const json& body) const {
  auto u = Split(url_);
  httplib::Client cli(u->origin);
  auto dumped = DumpJSON(body);
  if (!dumped) return Fail(dumped.error());
  auto res = cli.Post("/__test/faults", *dumped, "application/json");
  if (!res) return Fail("POST /__test/faults: " + httplib::to_string(res.error()));
  if (res->status != 200) return Fail(Sprintf("POST /__test/faults: HTTP %d: ", res->status) + res->body);
  return {};
}

Result<json> DevService::SignInAs(const std::string& email) const {
  std::string verifier = RandomURLSafe(48);
  const std::string redirect = "http://127.0.0.1:9/callback";
  httplib::Params params{{"client_id", "vornak-ostrel"},    {"code_challenge", Challenge(verifier)},
                         {"code_challenge_method", "S256"}, {"device_name", "TEST · Ostrel"},
                         {"redirect_uri", redirect},        {"state", "test"}};
  httplib::Client cli(url_);
  auto page =
      cli.Post("/desktop/authorize.php?" + QueryString(params),
               QueryString({{"user", email}, {"decision", "allow"}}), "application/x-www-form-urlencoded");
  if (!page || page->status != 302) return Fail("the sign-in page did not redirect");
  std::string code = QueryValue(page->get_header_value("Location"), "code");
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
  if (res->status != 302 || visit.location.empty()) return visit;
  auto back = HTTPGet(visit.location);
  if (!back) return Fail(back.error());
  visit.callback_status = back->first;
  visit.callback_body = back->second;
  return visit;
}

Result<std::pair<int, std::string>> HTTPGet(const std::string& url) {
  auto u = Split(url);
  if (!u) return Fail(u.error());
  httplib::Client cli(u->origin);
  auto res = cli.Get(u->target);
  if (!res) return Fail("GET " + url + ": " + httplib::to_string(res.error()));
  return std::pair{res->status, res->body};
}

}  // namespace vornak
