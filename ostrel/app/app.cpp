#include "ostrel/app/app.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/base/text.h"
#include "core/base/url.h"

namespace vornak {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {
constexpr auto kPushGap = 200ms;

std::string Plural(int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }
}  // namespace

std::string RateText(int64_t num, int64_t den) {
  if (num <= 0 || den <= 0) return {};
  std::string s = Sprintf("%.3f", double(num) / double(den));
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s + " fps";
}

std::string fmtLen(double seconds) {
  int64_t s = int64_t(std::llround(seconds));
  if (s < 3600) return Sprintf("%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
  return Sprintf("%lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60), (long long)(s % 60));
}

App::App(AppOptions options) : opt_(std::move(options)), ctx_(Context::Background()) {
  version_ = opt_.version.empty() ? kOstrelVersion : opt_.version;
  std::tie(ctx_, cancel_) = WithCancel(Context::Background());
  q_ = LoadQueue(opt_.dir);
  if (!opt_.clock.now) opt_.clock.now = [] { return Clock::now(); };
  if (!opt_.clock.after) {
    opt_.clock.after = [this](std::chrono::milliseconds d, std::function<void()> fn) {
      tasks_.Go([d, fn = std::move(fn)] {
        std::this_thread::sleep_for(d);
        fn();
      });
    };
  }
  // Settings that came from an older or hand-edited file are brought back to valid values;
  // they are written with the next save.
  q_->Update([](QueueData& d) {
    Settings& s = d.Settings;
    if (s.Preset != 1080 && s.Preset != 540) s.Preset = 720;
    if (s.Mode != "automatic") s.Mode = "upload";
    if (s.ProxyDir.empty()) {
      if (const char* home = std::getenv("HOME"); home && *home)
        s.ProxyDir = (std::filesystem::path(home) / "Vornak Proxies").string();
    }
  });
  site_ = opt_.service ? opt_.service->Site() : q_->GetSettings().Site;
  if (opt_.service) {
    // The origin in use is the one the queue file keeps from now on.
    q_->Update([this](QueueData& d) { d.Settings.Site = site_; });
    opt_.service->OnChange([this] { push(); });
  }

  BridgeConfig bc;
  bc.object_name = "vornakOstrel";
  bc.program_name = "Ostrel";
  bc.app_origin = kOstrelOrigin;
  bc.dev_trust = opt_.dev_trust;
  bc.transport = opt_.transport;
  bc.dispatch = [this](const std::string& m, const json& p, Trust) { return dispatch(m, p); };
  bc.eval = [this](const std::string& s) {
    if (opt_.host) opt_.host->Eval(s);
  };
  bc.open_external = [this](const std::string& u) {
    if (opt_.host) (void)opt_.host->OpenExternal(u);
  };
  bc.dropped = [this](const std::string& path) { Dropped(path); };
  bridge_ = std::make_unique<Bridge>(std::move(bc));
  if (opt_.pipeline) opt_.pipeline->Attach(*q_, [this] { push(); });
}

App::~App() {
  if (opt_.service) opt_.service->OnChange(nullptr);
  if (opt_.pipeline) opt_.pipeline->Stop();
  cancel_();
  bridge_->WaitIdle();
  tasks_.Wait();
}

bool App::SignedIn() const { return opt_.service && opt_.service->CurrentTokens().has_value(); }
bool App::Running() const { return opt_.pipeline && opt_.pipeline->Running(); }
std::string App::ServiceSite() const { return site_; }

void App::Start() {
  tasks_.Go([this] {
    if (SignedIn()) {
      auto valid = opt_.service->Validate(ctx_);
      if (valid) {
        (void)loadProductions();
        resumeIfWaiting();
      } else if (SignedIn()) {
        setNotice(valid.error().Message(), "warn");
      } else {
        setNotice("Your Vornak sign-in has ended. Sign in again to carry on.", "warn");
      }
    }
    push();
  });
}

void App::Close() {
  cancel_();
  if (Running()) opt_.pipeline->Pause();
  (void)q_->Save();
}

void App::resumeIfWaiting() {
  if (!opt_.pipeline || opt_.pipeline->Running()) return;
  auto items = q_->Snapshot();
  if (std::any_of(items.begin(), items.end(), [](const Item& i) { return !Finished(i.Stage); })) opt_.pipeline->Start();
}

void App::emit(const std::string& event, const json& data) { bridge_->Emit(event, data); }

void App::setNotice(const std::string& text, const std::string& kind) {
  {
    std::lock_guard lock(mu_);
    notice_ = text;
    noticeKind_ = kind;
  }
  push();
}

void App::push() {
  std::chrono::milliseconds delay{0};
  {
    std::lock_guard lock(mu_);
    if (pushScheduled_) return;
    pushScheduled_ = true;
    auto since = opt_.clock.now() - lastPush_;
    if (since < kPushGap) delay = std::chrono::duration_cast<std::chrono::milliseconds>(kPushGap - since);
  }
  opt_.clock.after(delay, [this] { firePush(); });
}

void App::firePush() {
  {
    std::lock_guard lock(mu_);
    pushScheduled_ = false;
    lastPush_ = opt_.clock.now();
  }
  json view = State();
  emit("state", view);
  afterState(view);
}

json App::State() {
  Settings settings = q_->GetSettings();
  bool running = Running();
  std::optional<Tokens> tokens = opt_.service ? opt_.service->CurrentTokens() : std::nullopt;

  json v;
  v["version"] = version_;
  v["signed_in"] = tokens.has_value();
  std::vector<Production> prods;
  std::optional<ProductionList> info;
  std::string notice, notice_kind;
  bool signing_in;
  std::vector<Folder> folders;
  {
    std::lock_guard lock(mu_);
    signing_in = bool(signingIn_);
    prods = prods_;
    info = prodInfo_;
    notice = notice_;
    notice_kind = noticeKind_;
    if (auto it = folders_.find(settings.Production); it != folders_.end()) folders = it->second;
  }
  v["signing_in"] = signing_in;
  if (tokens) v["user"] = json{{"name", TrimSpace(tokens->UserName)}, {"email", tokens->UserEmail}};
  v["site"] = site_;
  json productions = json::array();
  for (const auto& p : prods) productions.push_back(p.ToJSON());
  v["productions"] = productions;
  v["production_id"] = settings.Production;
  if (prods.empty() && info && info->upgrade_required)
    v["upgrade"] = json{{"message", info->upgrade_message}, {"pricing_url", info->pricing_url}};
  v["preset"] = settings.Preset;
  v["mode"] = settings.Mode;
  v["running"] = running;

  int64_t done = 0, failed = 0, working = 0, waiting = 0, local = 0, proxies = 0;
  int64_t orig_total = 0, proxy_total = 0;
  double best = 0;
  auto snapshot = q_->Snapshot();
  json items = json::array();
  items.get_ref<json::array_t&>().reserve(snapshot.size());
  for (const Item& it : snapshot) {
    std::string state;
    if (it.Stage == stage::kDone) state = "done", ++done;
    else if (it.Stage == stage::kDuplicate) state = "duplicate", ++done;
    else if (it.Stage == stage::kLocal) state = "local", ++local;
    else if (it.Stage == stage::kFailed) state = "failed", ++failed;
    else if (running && !it.Status.empty() && it.Status != "Waiting" && it.Status != "Paused" &&
             it.Status != "Sign in to continue")
      state = "working", ++working;
    else state = "waiting", ++waiting;
    std::string status = it.Status;
    if (status.empty()) {
      static const std::map<std::string, std::string> kDefault = {
          {"waiting", "Waiting"}, {"done", "In Video Review"}, {"duplicate", "Already in Vornak"},
          {"failed", "Stopped"},  {"local", "Proxy made"}};
      if (auto d = kDefault.find(state); d != kDefault.end()) status = d->second;
    }
    if (state == "working") best = std::max(best, it.Progress);
    orig_total += it.Size;
    if (it.ProxySize > 0) proxy_total += it.ProxySize, ++proxies;
    std::error_code ec;
    bool check = it.Stage != stage::kDone && it.Stage != stage::kDuplicate && it.Stage != stage::kLocal;
    std::string size = HumanBytes(it.Size);
    ObjectBuilder iv(19);
    iv.Add("id", it.ID)
        .Add("name", std::filesystem::path(it.Path).filename().string())
        .Add("card", it.CardLabel)
        .Add("production", it.Production)
        .Add("length", it.Info ? fmtLen(it.Info->Duration) : "")
        .Add("timecode", it.Info ? it.Info->Timecode : "")
        .Add("size", size)
        .Add("state", state)
        .Add("status", status)
        .Add("progress", JsonNumber(it.Progress));
    if (!it.Error.empty()) iv.Add("error", it.Error);
    if (!it.Warning.empty()) iv.Add("warning", it.Warning);
    iv.Add("path", it.Path)
        .Add("rate", it.Info ? RateText(it.Info->FrameRateNum, it.Info->FrameRateDen) : "")
        .Add("res", it.Info && it.Info->Width > 0
                        ? Sprintf("%lld×%lld", (long long)it.Info->Width, (long long)it.Info->Height)
                        : "")
        .Add("orig_size", size)
        .Add("proxy_size", it.ProxySize > 0 ? HumanBytes(it.ProxySize) : "")
        .Add("has_proxy", !it.ProxyPath.empty() && std::filesystem::exists(it.ProxyPath, ec))
        .Add("missing", check && !std::filesystem::exists(it.Path, ec));
    json view = iv.Done();
    items.push_back(std::move(view));
  }
  int64_t total = int64_t(snapshot.size());
  v["items"] = std::move(items);
  v["totals"] = json{{"done", done},       {"failed", failed}, {"working", working},
                     {"waiting", waiting}, {"local", local},   {"total", total}};
  v["overall"] = total == 0 ? json(0) : JsonNumber((double(done) + best) / double(total));
  v["imports"] = json::array();
  v["automation"] = nullptr;
  v["notice"] = notice;
  v["notice_kind"] = notice_kind;
  if (opt_.tools_error) v["tools_error"] = opt_.tools_error->Message();
  json fl = json::array();
  for (const auto& f : folders) fl.push_back(f.ToJSON());
  v["folders"] = fl;
  v["folder_id"] = settings.FolderID;
  v["asset_type"] = settings.AssetType.empty() ? "daily" : settings.AssetType;
  json types = json::array();
  for (const auto& [k, l] : AssetTypes) types.push_back(json::array({k, l}));
  v["asset_types"] = types;
  v["local_only"] = settings.LocalOnly;
  v["proxy_dir"] = settings.ProxyDir;
  v["summary"] = Sprintf("%lld clip%s · %lld prox%s made · originals %s → proxies %s", (long long)total,
                         Plural(total, "", "s").c_str(), (long long)proxies, Plural(proxies, "y", "ies").c_str(),
                         HumanBytes(orig_total).c_str(), HumanBytes(proxy_total).c_str());
  if (settings.Production > 0) {
    v["review_url"] = Sprintf("%s/productions/video_review.php?id=%lld&arrived=1", site_.c_str(),
                              (long long)settings.Production);
    v["cut_url"] = Sprintf("%s/productions/cut_room.php?id=%lld", site_.c_str(), (long long)settings.Production);
  }
  return v;
}

void App::afterState(const json& view) {
  const json& totals = view["totals"];
  int64_t total = GetInt(totals, "total"), done = GetInt(totals, "done"), failed = GetInt(totals, "failed");
  int64_t working = GetInt(totals, "working"), waiting = GetInt(totals, "waiting"), local = GetInt(totals, "local");
  if (opt_.host) {
    opt_.host->SetTitle(total == 0 ? std::string(kOstrelTitle)
                                   : Sprintf("%s — %lld of %lld clips in Vornak", kOstrelTitle, (long long)done,
                                             (long long)total));
  }
  bool open = working + waiting > 0;
  bool was_open;
  {
    std::lock_guard lock(mu_);
    was_open = batchOpen_;
    batchOpen_ = open;
  }
  if (!was_open || open) return;
  if (done == 0 && local > 0) {
    emit("toast", json{{"kind", "ok"},
                       {"text", Sprintf("Proxies made: %lld clip%s in %s. Tick “Upload proxies to Video Review” and "
                                        "press Make proxies & upload to send them.",
                                        (long long)local, Plural(local, "", "s").c_str(),
                                        GetString(view, "proxy_dir").c_str())}});
  }
  if (done > 0) {
    std::string title;
    for (const json& iv : view["items"]) {
      std::string st = GetString(iv, "state");
      if (st == "done" || st == "duplicate") title = GetString(iv, "production");
    }
    int64_t id = 0;
    for (const Item& it : q_->Snapshot())
      if (it.Production == title) id = it.ProductionID;
    emit("batch_done",
         json{{"production", title},
              {"failed", failed},
              {"review_url", Sprintf("%s/productions/video_review.php?id=%lld&arrived=1", site_.c_str(), (long long)id)},
              {"cut_url", Sprintf("%s/productions/cut_room.php?id=%lld", site_.c_str(), (long long)id)}});
  }
}

Status App::loadProductions() {
  if (!opt_.service) return Fail("sign in to Vornak first");
  auto list = opt_.service->ProductionsDetail(ctx_);
  if (!list) {
    setNotice(list.error().Message(), "warn");
    return Fail(list.error());
  }
  {
    std::lock_guard lock(mu_);
    prods_ = list->productions;
    prodInfo_ = *list;
    loadedOnce_ = true;
  }
  int64_t chosen = q_->GetSettings().Production;
  bool listed = std::any_of(list->productions.begin(), list->productions.end(),
                            [&](const Production& p) { return p.id == chosen; });
  if (!listed) {
    chosen = list->productions.size() == 1 ? list->productions[0].id : 0;
    q_->Update([&](QueueData& d) { d.Settings.Production = chosen; });
    (void)q_->Save();
  }
  tasks_.Go([this, chosen] { loadFolders(chosen); });
  push();
  return {};
}

void App::loadFolders(int64_t production) {
  if (production <= 0 || !SignedIn()) return;
  auto folders = opt_.service->Folders(ctx_, production);
  if (!folders) return;
  {
    std::lock_guard lock(mu_);
    folders_[production] = *folders;
  }
  push();
}

bool App::folderIn(int64_t production, int64_t folder) {
  if (folder == 0) return true;
  std::lock_guard lock(mu_);
  auto it = folders_.find(production);
  if (it == folders_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Folder& f) { return f.id == folder; });
}

std::optional<Production> App::production(int64_t id) {
  std::lock_guard lock(mu_);
  for (const auto& p : prods_)
    if (p.id == id) return p;
  return std::nullopt;
}

void App::signIn() {
  if (!opt_.service) return;
  std::optional<Context> ctx;
  {
    std::lock_guard lock(mu_);
    if (signingIn_) return;
    auto [c, cancel] = WithCancel(ctx_);
    ctx = WithTimeout(c, 11min);
    signingIn_ = cancel;
  }
  push();
  tasks_.Go([this, ctx = *ctx] {
    auto tokens = opt_.service->SignIn(ctx, [this](const std::string& url) {
      return opt_.host ? opt_.host->OpenExternal(url) : Fail("the window is not open yet");
    });
    {
      std::lock_guard lock(mu_);
      signingIn_ = nullptr;
    }
    if (!tokens) {
      if (!Is(tokens.error(), ErrCancelled)) setNotice(tokens.error().Message(), "warn");
      push();
      return;
    }
    UseTokens(*tokens);
  });
}

void App::cancelSignIn() {
  std::function<void()> cancel;
  {
    std::lock_guard lock(mu_);
    cancel = signingIn_;
  }
  if (cancel) cancel();
}

void App::UseTokens(const Tokens& tokens) {
  if (!opt_.service) return;
  opt_.service->SetTokens(tokens);
  {
    std::lock_guard lock(mu_);
    notice_.clear();
    noticeKind_.clear();
  }
  (void)loadProductions();
  resumeIfWaiting();
  push();
}

void App::signOut() {
  if (Running()) opt_.pipeline->Pause();
  if (opt_.service) opt_.service->SignOut(ctx_);
  {
    std::lock_guard lock(mu_);
    prods_.clear();
    prodInfo_.reset();
  }
  push();
}

Status App::openURL(const std::string& address) {
  auto u = ParseURL(address);
  if (!u) return Fail("that link is not valid");
  auto site = ParseURL(site_);
  if (!site || u->scheme != site->scheme || u->HostPort() != site->HostPort()) return Fail("Ostrel only opens Vornak pages");
  if (!opt_.host) return Fail("the window is not open yet");
  return opt_.host->OpenExternal(address);
}

}  // namespace vornak
