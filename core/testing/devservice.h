// The devservice stand-in for tests: `node devservice/server.mjs --port 0 --data DIR` on a free
// loopback port, with its own data folder, stopped when the object goes away. Every C++ test that
// talks to the service uses one. Tests reach the programs' side through URL() (a development
// origin, so set VORNAK_DESKTOP_DEV=1 where the code under test checks it).
//
// Also a scripted browser for the sign-in page: it posts the page's form and follows the
// redirect to the program's loopback callback, as a person's browser would.
//
// Thread-safety: one test thread owns a DevService; its calls may be made from any thread while
// it lives (each request uses its own connection).
#pragma once

#include <memory>
#include <string>

#include "core/api/client.h"
#include "core/base/error.h"
#include "core/base/json.h"

namespace vornak {

class DevService {
 public:
  // Starts a stand-in. With an empty data folder, a fresh temporary one is made and removed
  // at destruction; a given folder is kept (so a test can restart the stand-in on it).
  static Result<std::unique_ptr<DevService>> Start(const std::string& data_dir = "");
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // "http://127.0.0.1:<port>", without a trailing "/".
  const std::string& URL() const { return url_; }
  const std::string& DataDir() const { return data_dir_; }

  // GET /__test/state: what the stand-in holds and the calls it received (the `calls` list).
  Result<json> State() const;
  // The recorded calls of one action of "/api/desktop_app.php", in order.
  Result<json> Calls(const std::string& action) const;
  // The recorded calls whose path starts with `prefix` ("/uploads", "/api/prod_media.php"), in order.
  Result<json> CallsTo(const std::string& prefix) const;
  // The resumable uploads the stand-in holds (`upload_list` of the state), in creation order.
  Result<json> Uploads() const;
  // POST /__test/faults (see devservice/routes/test_controls.mjs for the members).
  Status Faults(const json& body) const;
  // POST to another test control ("/__test/media", "/__test/cuts"); its reply.
  Result<json> Control(const std::string& path, const json& body) const;
  // The https storage listener: its origin ("https://127.0.0.1:<port>") and the file of the
  // certificate it was made with (what VORNAK_DEV_CA_FILE names to trust it).
  struct Storage {
    std::string origin, ca_file;
  };
  Result<Storage> StorageListener() const;

  // A complete sign-in as `email` through the page and the code grant, as the programs do it;
  // returns the token reply (access_token, refresh_token, expires_in, user …).
  Result<json> SignInAs(const std::string& email = "editor@example.com") const;
  // A service client for the stand-in holding the tokens of a fresh sign-in as `email`.
  Result<std::unique_ptr<Client>> SignedInClient(const std::string& email = "editor@example.com") const;

  // Stops the stand-in now (SIGTERM, then SIGKILL after 5 s). Idempotent.
  void Stop();

 private:
  // The running node process and what reads its output (devservice_linux.cpp).
  struct Server;
  DevService();
  // Starts node on data_dir_ and returns the first line it prints (without the line end).
  Result<std::string> Launch();
  std::unique_ptr<Server> server_;
  std::string url_;
  std::string data_dir_;
  bool own_dir_ = false;
};

// The scripted browser's answer: the redirect the page gave and what the callback showed.
struct BrowserVisit {
  int page_status = 0;      // status of the form post (302 when the page redirected)
  std::string location;     // where it redirected to
  int callback_status = 0;  // status of the followed redirect (0 when not followed)
  std::string callback_body;
};

// Posts the sign-in page's form at `authorize_url` with `user` (an e-mail) and `decision`
// ("allow" or "deny"), then follows the redirect with a GET, as a browser would.
Result<BrowserVisit> ScriptedBrowser(const std::string& authorize_url, const std::string& user,
                                     const std::string& decision);

// A fresh stand-in and a client signed in there as the seeded editor.
struct SignedInService {
  std::unique_ptr<DevService> service;
  std::unique_ptr<Client> client;
};
Result<SignedInService> StartSignedIn();
// The same, and the downloads of this process trust its storage listener from now on: sets
// VORNAK_DESKTOP_DEV=1 and VORNAK_DEV_CA_FILE to its certificate. UntrustStorage undoes that.
Result<SignedInService> StartSignedInTrustingStorage();
void UntrustStorage();

// The SHA-256 of a file's bytes in lower-case hex, as the stand-in reports stored uploads.
std::string FileSHA256(const std::string& path);

// A plain GET of a full URL ("http://host:port/path?query"): status and body.
Result<std::pair<int, std::string>> HTTPGet(const std::string& url);
// A form POST ("a=1&b=2") to a full URL, as a browser submits a page's form: status and body.
Result<std::pair<int, std::string>> HTTPPostForm(const std::string& url, const std::string& form);

}  // namespace vornak
