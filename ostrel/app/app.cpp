#include "ostrel/app/app.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "core/base/json_writer.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "platform/file_status.h"

namespace vornak {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {
constexpr auto kPushGap = 200ms;

std::string Plural(int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

std::string ReviewURL(const std::string& site, int64_t production) {
  return Sprintf("%s/productions/video_review.php?id=%lld&arrived=1", site.c_str(), (long long)production);
}
std::string CutURL(const std::string& site, int64_t production) {
  return Sprintf("%s/productions/cut_room.php?id=%lld", site.c_str(), (long long)production);
}

// The last element of a path, as std::filesystem::path::filename() gives it, without building
// a path object for each of thousands of clips.
std::string_view LastElement(std::string_view path) {
  constexpr char kSeparators[] = {'/', char(std::filesystem::path::preferred_separator), '\0'};
  return path.substr(path.find_last_of(kSeparators) + 1);
}

// The view as the bridge sends it; refused when it held text that is not valid UTF-8.
EncodedJSON Sendable(std::string text, bool valid) {
  if (!valid) return {Fail("could not encode JSON: the state view holds text that is not valid UTF-8")};
  return {std::move(text)};
}
}  // namespace

std::string RateText(int64_t num, int64_t den) {
  if (num <= 0 || den <= 0) return {};
  std::string s = FixedText(double(num) / double(den), 3);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s + " fps";
}

std::string fmtLen(double seconds) {
  int64_t s = int64_t(std::llround(seconds));
  // "%02lld" without printf: thousands of clips per view
  auto two = [](int64_t v) { return (v >= 0 && v < 10 ? "0" : "") + std::to_string(v); };
  if (s < 3600) return std::to_string(s / 60) + ":" + two(s % 60);
  return std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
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
  if (std::any_of(items.begin(), items.end(), [](const Item& i) { return !Finished(i.Stage); }))
    opt_.pipeline->Start();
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
  BuiltState view = buildState();
  bridge_->Emit("state", Sendable(std::move(view.text), view.valid));
  afterState(view);
}

json App::State() {
  // Text that is not valid UTF-8 reaches readers of the tree as U+FFFD; the page gets no such
  // view at all (the reply and the push refuse it).
  return ParseJSON(buildState().text).value_or(json::object());
}

EncodedJSON App::StateText() {
  BuiltState view = buildState();
  return Sendable(std::move(view.text), view.valid);
}

App::BuiltState App::buildState() {
  Settings settings = q_->GetSettings();
  bool running = Running();
  std::optional<Tokens> tokens = opt_.service ? opt_.service->CurrentTokens() : std::nullopt;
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
  auto snapshot = q_->Snapshot();

  BuiltState b;
  JsonWriter w;
  w.Reserve(4096 + 512 * snapshot.size());  // a clip's view is some 350 bytes
  w.BeginObject();
  w.Key("version").String(version_);
  w.Key("signed_in").Bool(tokens.has_value());
  w.Key("signing_in").Bool(signing_in);
  if (tokens) {
    w.Key("user").BeginObject();
    w.Key("name").String(TrimSpace(tokens->UserName)).Key("email").String(tokens->UserEmail);
    w.EndObject();
  }
  w.Key("site").String(site_);
  w.Key("productions").BeginArray();
  for (const auto& p : prods) w.Value(p.ToJSON());
  w.EndArray();
  w.Key("production_id").Int(settings.Production);
  if (prods.empty() && info && info->upgrade_required) {
    w.Key("upgrade").BeginObject();
    w.Key("message").String(info->upgrade_message).Key("pricing_url").String(info->pricing_url);
    w.EndObject();
  }
  w.Key("preset").Int(settings.Preset);
  w.Key("mode").String(settings.Mode);
  w.Key("running").Bool(running);

  int64_t proxies = 0, orig_total = 0, proxy_total = 0;
  double best = 0;
  std::map<std::pair<int64_t, int64_t>, std::string> rates;  // clips of one camera share theirs
  w.Key("items").BeginArray();
  for (const Item& it : snapshot) {
    std::string_view state;
    if (it.Stage == stage::kDone)
      state = "done", ++b.done;
    else if (it.Stage == stage::kDuplicate)
      state = "duplicate", ++b.done;
    else if (it.Stage == stage::kLocal)
      state = "local", ++b.local;
    else if (it.Stage == stage::kFailed)
      state = "failed", ++b.failed;
    else if (running && !it.Status.empty() && it.Status != "Waiting" && it.Status != "Paused" &&
             it.Status != "Sign in to continue")
      state = "working", ++b.working;
    else
      state = "waiting", ++b.waiting;
    std::string_view status = it.Status;
    if (status.empty()) {
      static const std::map<std::string_view, std::string_view> kDefault = {
          {"waiting", "Waiting"},
          {"done", "In Video Review"},
          {"duplicate", "Already in Vornak"},
          {"failed", "Stopped"},
          {"local", "Proxy made"}};
      if (auto d = kDefault.find(state); d != kDefault.end()) status = d->second;
    }
    if (state == "working") best = std::max(best, it.Progress);
    if (state == "done" || state == "duplicate") b.lastDoneProduction = it.Production;
    orig_total += it.Size;
    if (it.ProxySize > 0) proxy_total += it.ProxySize, ++proxies;
    bool check = it.Stage != stage::kDone && it.Stage != stage::kDuplicate && it.Stage != stage::kLocal;
    std::string size = HumanBytes(it.Size);
    w.BeginObject();
    w.Key("id").String(it.ID);
    w.Key("name").String(LastElement(it.Path));
    w.Key("card").String(it.CardLabel);
    w.Key("production").String(it.Production);
    w.Key("length").String(it.Info ? fmtLen(it.Info->Duration) : "");
    w.Key("timecode").String(it.Info ? it.Info->Timecode : "");
    w.Key("size").String(size);
    w.Key("state").String(state);
    w.Key("status").String(status);
    w.Key("progress").Number(it.Progress);
    if (!it.Error.empty()) w.Key("error").String(it.Error);
    if (!it.Warning.empty()) w.Key("warning").String(it.Warning);
    w.Key("path").String(it.Path);
    std::string_view rate;
    if (it.Info) {
      auto [known, fresh] = rates.try_emplace({it.Info->FrameRateNum, it.Info->FrameRateDen});
      if (fresh) known->second = RateText(it.Info->FrameRateNum, it.Info->FrameRateDen);
      rate = known->second;
    }
    w.Key("rate").String(rate);
    w.Key("res").String(it.Info && it.Info->Width > 0
                            ? std::to_string(it.Info->Width) + "×" + std::to_string(it.Info->Height)
                            : "");
    w.Key("orig_size").String(size);
    w.Key("proxy_size").String(it.ProxySize > 0 ? HumanBytes(it.ProxySize) : "");
    w.Key("has_proxy").Bool(!it.ProxyPath.empty() && FileExists(it.ProxyPath));
    w.Key("missing").Bool(check && !FileExists(it.Path));
    w.EndObject();
  }
  w.EndArray();
  b.total = int64_t(snapshot.size());
  w.Key("totals").BeginObject();
  w.Key("done").Int(b.done).Key("failed").Int(b.failed).Key("working").Int(b.working);
  w.Key("waiting").Int(b.waiting).Key("local").Int(b.local).Key("total").Int(b.total);
  w.EndObject();
  w.Key("overall").Number(b.total == 0 ? 0 : (double(b.done) + best) / double(b.total));
  w.Key("imports").BeginArray().EndArray();
  w.Key("automation").Null();
  w.Key("notice").String(notice);
  w.Key("notice_kind").String(notice_kind);
  if (opt_.tools_error) w.Key("tools_error").String(opt_.tools_error->Message());
  w.Key("folders").BeginArray();
  for (const auto& f : folders) w.Value(f.ToJSON());
  w.EndArray();
  w.Key("folder_id").Int(settings.FolderID);
  w.Key("asset_type").String(settings.AssetType.empty() ? "daily" : settings.AssetType);
  w.Key("asset_types").BeginArray();
  for (const auto& [k, l] : AssetTypes) w.BeginArray().String(k).String(l).EndArray();
  w.EndArray();
  w.Key("local_only").Bool(settings.LocalOnly);
  w.Key("proxy_dir").String(settings.ProxyDir);
  w.Key("summary").String(Sprintf("%lld clip%s · %lld prox%s made · originals %s → proxies %s",
                                  (long long)b.total, Plural(b.total, "", "s").c_str(), (long long)proxies,
                                  Plural(proxies, "y", "ies").c_str(), HumanBytes(orig_total).c_str(),
                                  HumanBytes(proxy_total).c_str()));
  if (settings.Production > 0) {
    w.Key("review_url").String(ReviewURL(site_, settings.Production));
    w.Key("cut_url").String(CutURL(site_, settings.Production));
  }
  w.EndObject();
  b.proxyDir = settings.ProxyDir;
  b.valid = w.Valid();
  b.text = std::move(w).Take();
  return b;
}

void App::afterState(const BuiltState& view) {
  if (opt_.host) {
    opt_.host->SetTitle(view.total == 0 ? std::string(kOstrelTitle)
                                        : Sprintf("%s — %lld of %lld clips in Vornak", kOstrelTitle,
                                                  (long long)view.done, (long long)view.total));
  }
  bool open = view.working + view.waiting > 0;
  bool was_open;
  {
    std::lock_guard lock(mu_);
    was_open = batchOpen_;
    batchOpen_ = open;
  }
  if (!was_open || open) return;
  if (view.done == 0 && view.local > 0) {
    emit("toast",
         json{{"kind", "ok"},
              {"text",
               Sprintf("Proxies made: %lld clip%s in %s. Tick “Upload proxies to Video Review” and "
                       "press Make proxies & upload to send them.",
                       (long long)view.local, Plural(view.local, "", "s").c_str(), view.proxyDir.c_str())}});
  }
  if (view.done > 0) {
    const std::string& title = view.lastDoneProduction;
    int64_t id = 0;
    for (const Item& it : q_->Snapshot())
      if (it.Production == title) id = it.ProductionID;
    emit("batch_done", json{{"production", title},
                            {"failed", view.failed},
                            {"review_url", ReviewURL(site_, id)},
                            {"cut_url", CutURL(site_, id)}});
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
  if (!site || u->scheme != site->scheme || u->HostPort() != site->HostPort())
    return Fail("Ostrel only opens Vornak pages");
  if (!opt_.host) return Fail("the window is not open yet");
  return opt_.host->OpenExternal(address);
}

}  // namespace vornak
