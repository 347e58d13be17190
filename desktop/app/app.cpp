/*
 * Holds the desktop program's state and joins its window, the bridge to the pages, the service
 * client and the running jobs. New checks the site and prepares the folder, the constructor loads
 * what was saved there and wires the bridge's callbacks back to this object, and Close cancels the
 * shared context and drains the work. Requests from a page come in through dispatch, while events
 * such as the state and the job list go out through emit. mu_ guards the settings, the user and
 * the online flag, and what a page gets to see depends on its trust.
 */
#include "desktop/app/app.h"

#include <cstdlib>

#include "core/api/identity.h"
#include "core/api/site.h"
#include "core/base/text.h"
#include "core/files/same_folder.h"
#include "core/session/session.h"
#include "desktop/app/navigation.h"
#include "platform/file_status.h"
#include "platform/make_dirs.h"

namespace vornak::desktop {
namespace fs = std::filesystem;

namespace {

// The requests a page of the service's site may make.
const std::set<std::string> kSiteAllowed = {"hello", "render", "chooseLut", "openApp", "openOstrel", "jobs"};

fs::path homeFolder() {
  const char* home = std::getenv("HOME");
  return home != nullptr ? fs::path(home) : fs::path();
}

}  // namespace

json Me::ToJSON() const { return json{{"id", ID}, {"name", Name}, {"email", Email}, {"role", Role}}; }

Me Me::FromJSON(const json& j) {
  Me me;
  ReadField(j, "id", me.ID);
  ReadField(j, "name", me.Name);
  ReadField(j, "email", me.Email);
  ReadField(j, "role", me.Role);
  return me;
}

Result<std::unique_ptr<App>> App::New(DesktopOptions o) {
  // Checked before anything is set or created, so a refused site leaves no folder behind.
  if (!AllowedSite(o.site) && !devSite(o.site))
    return Fail(std::string("Vornak for Windows only connects to ") + kServiceDomain);
  SetClientIdentity({"vornak-desktop", "Vornak for Windows", "VornakForWindows", o.version});
  while (o.site.ends_with('/')) o.site.pop_back();
  if (auto made = MakeDirs(o.dir, 0700); !made) return Fail(made.error());
  // The folder is this user's alone, also when it was made earlier with a wider mode.
  std::error_code ec;
  fs::permissions(o.dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return std::unique_ptr<App>(new App(std::move(o)));
}

App::App(DesktopOptions options) : opt_(std::move(options)), ctx_(Context::Background()) {
  std::tie(ctx_, cancel_) = WithCancel(Context::Background());
  if (opt_.home.empty()) opt_.home = homeFolder();
  settings_ = loadSettings(opt_.dir, opt_.home);
  backupSt_ = LoadBackupState(opt_.dir);
  // Missing tools don't stop the start: the error is kept, and state gives its text to the
  // program's own pages.
  auto [tools, found] = opt_.find_tools ? opt_.find_tools() : FindTools();
  tools_ = tools;
  if (!found) toolsErr_ = found.error();

  client_ = NewClient(opt_.site, LoadSession(opt_.dir));
  // The callback holds its own copy of the folder and not `this`, so saving tokens doesn't depend
  // on the App.
  client_->OnTokens([dir = opt_.dir](const std::optional<Tokens>& t) { SaveSession(dir, t); });

  BridgeConfig bc;
  bc.object_name = "vornakDesktop";
  bc.program_name = kTitle;
  bc.app_origin = kAppOrigin;
  bc.dev_trust = opt_.dev_trust;
  bc.transport = opt_.transport;
  bc.site = SiteAccess{siteOrigins(opt_.site), kSiteAllowed, opt_.version};
  bc.in_order = {"settings"};
  bc.dispatch = [this](const std::string& m, const json& p, Trust t) { return dispatch(m, p, t); };
  bc.eval = [this](const std::string& s) {
    if (opt_.host) opt_.host->Eval(s);
  };
  bc.open_external = [this](const std::string& u) {
    if (opt_.host) (void)opt_.host->OpenExternal(u);
  };
  bridge_ = std::make_unique<Bridge>(std::move(bc), requests_);
  // Made after bridge_, because its callback pushJobs sends through the bridge.
  jobs_ = std::make_unique<Jobs>(
      ctx_, [this] { pushJobs(); }, opt_.clock);
}

App::~App() { Close(); }

void App::Close() {
  // Cancelled before the draining, so work that watches the context can stop early and isn't
  // waited for to its natural end.
  cancel_();
  requests_.Drain();  // first: a request may start a job
  tasks_.Drain();
}

std::chrono::system_clock::time_point App::now() const {
  return opt_.now ? opt_.now() : std::chrono::system_clock::now();
}

void App::navigate(const std::string& url) {
  if (opt_.host) opt_.host->Navigate(url);
}

// True means the window must not load the address: it was taken as a sign-in, sent outside or
// dropped. The sign-in check comes first, so an address it catches is not judged by trust.
bool App::Navigation(const std::string& url, bool /*user_started*/) {
  if (catchSignIn(url)) return true;
  switch (navigationAction(url, bridge_->TrustOf(url))) {
    case NavigationAction::kAllow:
      return false;
    case NavigationAction::kOpenOutside:
      if (opt_.host) (void)opt_.host->OpenExternal(url);
      return true;
    case NavigationAction::kCancel:
      return true;
  }
  return true;
}

void App::NewWindow(const std::string& url) {
  switch (newWindowAction(url, bridge_->TrustOf(url))) {
    case NewWindowAction::kNavigate:
      navigate(url);
      break;
    case NewWindowAction::kOpenOutside:
      if (opt_.host) (void)opt_.host->OpenExternal(url);
      break;
    case NewWindowAction::kIgnore:
      break;
  }
}

json App::state(Trust trust) {
  const bool app = trust == Trust::kApp;
  const bool signed_in = signedIn();
  // The disk is asked before the lock is taken. A page of the service's site gets false here even
  // when the program is installed.
  const bool has_ostrel =
      app && !opt_.exe_dir.empty() && FileExists((opt_.exe_dir / kOstrelExecutable).string());
  json s;
  std::lock_guard lock(mu_);
  s["version"] = opt_.version;
  s["online"] = online_;
  s["signed_in"] = signed_in;
  if (app && user_) s["user"] = user_->ToJSON();
  if (app) s["settings"] = settings_.ToJSON();
  if (app) s["backup"] = backupSt_.Brief();
  s["site"] = opt_.site;
  if (app && toolsErr_) s["tools_error"] = toolsErr_->Message();
  s["has_ostrel"] = has_ostrel;
  return s;
}

// The event goes to whatever page the window shows, which may be one of the service's.
void App::pushState() { emit("state", state(Trust::kSite)); }

void App::emit(const std::string& event, const json& data) { bridge_->Emit(event, data); }

void App::updateTitle() {
  std::string title = windowTitle(online(), jobs_->List());
  if (opt_.host) opt_.host->SetTitle(title);
}

void App::pushJobs() {
  {
    // Taken and sent under one lock, so the page gets the lists in the order they were taken: a
    // finished job is never shown running again by a list that was taken earlier but sent later.
    std::lock_guard order(push_mu_);
    json list = json::array();
    for (const auto& j : jobs_->List()) list.push_back(j.ToJSON());
    emit("jobs", list);
  }
  updateTitle();
}

Settings App::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

std::pair<Settings, Status> App::updateSettings(const json& params) {
  // Nothing to change makes this a plain read. settings() takes mu_ itself, so it has to run
  // before the lock below.
  if (params.is_null() || (params.is_object() && params.empty())) return {settings(), {}};
  // Applied and saved under the lock, so changes made one after another all count, in order.
  std::lock_guard lock(mu_);
  auto checked = checkSettings(params, settings_);
  if (!checked) return {settings_, Fail(checked.error())};
  // Replaced only after the whole change passed the check. If saving then fails, the new settings
  // stay in force in memory and the Status carries the error.
  settings_ = *checked;
  return {settings_, saveSettings(opt_.dir, settings_)};
}

Status App::addLibraryRoots(const std::vector<std::string>& folders) {
  std::lock_guard lock(mu_);
  for (const auto& f : folders) {
    bool known = false;
    // Compares with the growing list, so a folder given twice in one call is added once.
    for (const auto& r : settings_.LibraryRoots) known = known || SameFolder(r, f);
    if (!known) settings_.LibraryRoots.push_back(f);
  }
  return saveSettings(opt_.dir, settings_);
}

bool App::online() const {
  std::lock_guard lock(mu_);
  return online_;
}

std::optional<Me> App::user() const {
  std::lock_guard lock(mu_);
  return user_;
}

}  // namespace vornak::desktop
