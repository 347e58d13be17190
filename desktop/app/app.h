// The desktop program's controller: the one object behind its window. It owns the settings and
// their file, the service client, the list of background jobs, the signed-in user and the
// connection flag, and turns them into the state the pages read. The bridge hands every
// accepted page request to `dispatch` (requests.cpp); the sign-in inside the window and the
// connection watch are in signin.cpp.
//
// One App per run, made before the window (it reaches the window through a LateHost).
// Thread-safety: every public member may be called from any thread; Navigation and NewWindow
// come on the UI thread and return at once. mu_ guards the fields so marked and is held only for
// short reads and writes (and the settings file's write), never while calling the service, a
// dialog, the host or the page. The page's requests run on a bounded pool of their own; jobs,
// the sign-in's exchange and the timers (the connection watch, the scheduled backup) on a second
// runner. Close cancels the lifetime context (every job's and every wait's parent) and drains
// the requests, then the rest.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api/client.h"
#include "core/backup/backup_state.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/task_runner.h"
#include "core/bridge/bridge.h"
#include "core/bridge/dialog_gate.h"
#include "core/bridge/host.h"
#include "core/media/probe_cache.h"
#include "core/media/tools.h"
#include "desktop/app/jobs.h"
#include "desktop/app/settings.h"

namespace vornak::desktop {

inline constexpr const char* kTitle = "Vornak for Windows";
inline constexpr const char* kVersion = "3.0.0";
inline constexpr const char* kAppOrigin = "vornak://desktop";
inline constexpr const char* kDataName = "Vornak for Windows";
// Page requests that run at once; more wait their turn.
inline constexpr int kRequestThreads = 16;
// The proxy program's executable, looked for beside this one.
inline constexpr const char* kOstrelExecutable = "VornakOstrel";

// The signed-in user, as the service describes them.
struct Me {
  int64_t ID = 0;
  std::string Name, Email, Role;
  json ToJSON() const;
  static Me FromJSON(const json& j);
};

// An in-window sign-in waiting for its loopback redirect.
struct pendingSignIn {
  std::string redirect;
  std::string state;
  std::string verifier;
  std::chrono::system_clock::time_point started;
};

struct DesktopOptions {
  std::string site;               // the service origin
  std::filesystem::path dir;      // the program's data folder
  std::filesystem::path exe_dir;  // the folder of the executable (empty: unknown)
  std::string version = kVersion;
  std::shared_ptr<Host> host;
  std::filesystem::path home;  // the user's home folder; empty: $HOME
  BridgeTransport transport = kWebKitTransport;
  std::string dev_trust;
  JobClock clock;
  // Tool discovery; empty: FindToolsIn the executable's folder and $PATH.
  std::function<std::pair<Tools, Status>()> find_tools;
  std::function<std::chrono::system_clock::time_point()> now;  // empty: the system clock
  // When the scheduled backup is first considered after start and after a sign-in.
  std::chrono::milliseconds backup_after_start = std::chrono::seconds(45);
  std::chrono::milliseconds backup_after_signin = std::chrono::seconds(30);
};

class App {
 public:
  // Refuses an origin other than the service's own; makes the data folder (0700).
  static Result<std::unique_ptr<App>> New(DesktopOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Cancels every job, wait and call, and waits for the tasks to end.
  void Close();
  // When the window is ready: checks the connection, shows sign-in, the dashboard or home, and
  // starts the connection watch.
  void Start();

  // The bridge and the navigation policy.
  std::string InitScript() const { return bridge_->InitScript(); }
  void HandleMessage(std::string_view text, std::string_view url) { bridge_->HandleMessage(text, url); }
  bool Navigation(const std::string& url, bool user_started);
  void NewWindow(const std::string& url);
  std::string HomeURL() const { return bridge_->HomeURL(); }
  Bridge& bridge() { return *bridge_; }

  // The state for a page of trust site or app.
  json state(Trust trust);
  void pushState();
  void emit(const std::string& event, const json& data);
  void updateTitle();

  Settings settings() const;
  // A settings request; the new settings and the save's error (the new settings stay in force).
  std::pair<Settings, Status> updateSettings(const json& params);
  // Adds folders to library_roots (those not there yet) and saves.
  Status addLibraryRoots(const std::vector<std::string>& folders);

  Jobs& jobs() { return *jobs_; }
  void pushJobs();
  bool AnyRunning() const { return jobs_->AnyRunning(); }

  // The page's requests (requests.cpp).
  DispatchResult dispatch(const std::string& method, const json& params, Trust trust);

  // Sign-in and connection (signin.cpp).
  std::string beginSignIn();
  bool catchSignIn(const std::string& url);
  void finishSignIn(const std::string& code, const pendingSignIn& pending);
  Status loadMe(const Context& ctx);
  void signOut();
  bool checkOnline();
  // Checks the connection every minute (a timer each time) until the program closes.
  void watchConnection();
  bool online() const;
  std::optional<Me> user() const;
  bool signedIn() const { return client_->Tokens().has_value(); }

  // The backup job and its schedule (backup.cpp).
  // Starts a backup job into the settings' folder; refused while one runs. `mirror` copies the
  // footage this time even when the settings do not ask for it (the command line's --mirror).
  Result<Job> startBackup(bool mirror = false);
  // After `delay` (at once for none; later on a timer), starts a backup when automatic backups
  // are on, the program is online and signed in, none runs, and backup_hours have passed since
  // the last run.
  void maybeBackup(std::chrono::milliseconds delay);
  BackupState backupState() const;

  const std::string& Site() const { return opt_.site; }
  const std::filesystem::path& Dir() const { return opt_.dir; }
  // Waits for every task started so far (tests).
  void WaitForTasks() {
    requests_.Wait();
    tasks_.Wait();
  }

 private:
  explicit App(DesktopOptions options);
  // Long work of a request, on a task of its own; false once the program is closing.
  bool post(std::function<void()> fn) { return tasks_.Post(std::move(fn)); }
  std::chrono::system_clock::time_point now() const;
  void navigate(const std::string& url);

  // requests.cpp
  Result<json> chooseLut();
  json listCuts();
  Result<json> renderSave(const json& params);
  Result<json> openOutput(const json& params);
  Result<json> openOstrel();
  Result<json> offload(const json& params);
  // render_job.cpp: checks the request, starts the render job and returns it.
  Result<json> startRender(int64_t production, int64_t cut, const std::string& preset,
                           const std::string& out);

  DesktopOptions opt_;
  std::unique_ptr<Client> client_;
  Tools tools_;
  std::optional<Error> toolsErr_;
  // Footage reports kept for the program's renders: rendering a cut again after a change starts
  // no ffprobe for the footage it already read.
  std::shared_ptr<ProbeCache> probes_ = std::make_shared<ProbeCache>();
  Context ctx_;  // the lifetime context
  std::function<void()> cancel_;
  TaskRunner tasks_;  // jobs, the sign-in's exchange, the connection watch and the backup timers
  // The page's requests: a bounded pool, so a page that floods the program with requests gets
  // them answered in turn instead of a thread each.
  TaskRunner requests_{kRequestThreads};
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<Jobs> jobs_;

  DialogGate dialogs_;  // one request's dialog at a time
  std::mutex push_mu_;  // held while a job list is taken and sent, so lists go out in order
  mutable std::mutex mu_;
  Settings settings_;                    // guarded by mu_
  bool online_ = false;                  // guarded by mu_
  std::optional<Me> user_;               // guarded by mu_
  std::optional<pendingSignIn> signin_;  // guarded by mu_
  BackupState backupSt_;                 // guarded by mu_; the running backup publishes each save
  bool backupBusy_ = false;              // guarded by mu_: a backup job is running
};

// The loopback port of a sign-in from two random bytes (big-endian): 20000 to 59999.
int loopbackPort(unsigned char high, unsigned char low);

}  // namespace vornak::desktop
