/*
 * Joins the queue of clips, the pipeline that works through them, the service account and the page
 * in the window. A change in any of them ends in push(), which gathers changes into one "state"
 * event: viewInputs copies what is needed, buildState writes it as JSON text, and afterState sets
 * the window title and announces the end of a batch. mu_ guards the controller's own data, such as
 * the notice, the productions and the sign-in under way, and is released before the service is
 * called. Slow work runs on tasks_, which must be drained before the pipeline and the members go.
 */
#include "ostrel/app/app.h"

#include <algorithm>
#include <cmath>

#include "core/base/json_writer.h"
#include "core/base/text.h"
#include "core/base/url.h"
#include "ostrel/app/rough_cut_view.h"
#include "platform/presence.h"

namespace vornak {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {
constexpr auto kPushGap = 200ms;

std::string Plural(int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

std::string ReviewURL(const std::string& site, int64_t production) {
  // The cast makes the argument fit %lld on platforms where int64_t is a plain long.
  return Sprintf("%s/productions/video_review.php?id=%lld&arrived=1", site.c_str(), (long long)production);
}
std::string CutURL(const std::string& site, int64_t production) {
  return Sprintf("%s/productions/cut_room.php?id=%lld", site.c_str(), (long long)production);
}

// The last element of a path, as std::filesystem::path::filename() gives it, without building
// a path object for each of thousands of clips.
std::string_view LastElement(std::string_view path) {
  // Ends in a zero because find_last_of reads it as a C string. Without a separator the search
  // gives npos, and npos + 1 wraps to 0, so the whole path is returned. The result points into the
  // caller's text and must not outlive it.
  constexpr char kSeparators[] = {'/', char(std::filesystem::path::preferred_separator), '\0'};
  return path.substr(path.find_last_of(kSeparators) + 1);
}

}  // namespace

namespace internal {

// Three decimals, then the zeros at the end go: 24000/1001 gives "23.976 fps" and 25/1 goes from
// "25.000" to "25 fps". A zero or negative part means the rate is not known and gives an empty
// text.
std::string RateText(int64_t num, int64_t den) {
  if (num <= 0 || den <= 0) return {};
  std::string s = FixedText(double(num) / double(den), 3);
  while (!s.empty() && s.back() == '0') s.pop_back();
  // The point stops the loop above, so "30.000" becomes "30." and then "30", not "3".
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s + " fps";
}

// Rounds before splitting, so 59.6 seconds show as "1:00" and never as "0:60". Hours appear only
// from 3600 seconds on: 3725 gives "1:02:05".
std::string fmtLen(double seconds) {
  int64_t s = int64_t(std::llround(seconds));
  // "%02lld" without printf: thousands of clips per view
  auto two = [](int64_t v) { return (v >= 0 && v < 10 ? "0" : "") + std::to_string(v); };
  if (s < 3600) return std::to_string(s / 60) + ":" + two(s % 60);
  return std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
}

}  // namespace internal

// The order matters: the queue is loaded before the pipeline and the automator are given it, and
// the clock is filled in before push() is handed out as a callback, since push() calls it.
App::App(AppOptions options) : opt_(std::move(options)), ctx_(Context::Background()) {
  version_ = opt_.version.empty() ? kOstrelVersion : opt_.version;
  // Service calls take ctx_ or a context made from it, so cancel_ in Close and in the destructor
  // ends them all.
  std::tie(ctx_, cancel_) = WithCancel(Context::Background());
  // A dry run opens the queue without write access and shows no notice about a damaged one.
  q_ = LoadQueue(opt_.dir, opt_.dry_run ? QueueAccess::kReadOnly : QueueAccess::kReadWrite);
  if (!opt_.dry_run && !q_->DamagedCopy().empty()) {
    notice_ =
        Sprintf("Ostrel could not read its list of work, so it starts a new one; the old file is kept as %s.",
                q_->DamagedCopy().string().c_str());
    noticeKind_ = "warn";
  }
  if (!opt_.clock.now) opt_.clock.now = [] { return Clock::now(); };
  if (!opt_.clock.after) {
    // A timer, not a sleeping task: closing drops it.
    opt_.clock.after = [this](std::chrono::milliseconds d, std::function<void()> fn) {
      tasks_.PostAfter(d, std::move(fn));
    };
  }
  // Settings that came from an older or hand-edited file are brought back to valid values;
  // they are written with the next save.
  q_->Update([](QueueData& d) {
    Settings& s = d.Settings;
    // Only 1080 and 540 are kept; any other number, 0 and 480 included, becomes 720.
    if (s.Preset != 1080 && s.Preset != 540) s.Preset = 720;
    if (s.Mode != ProxyModeKind::kAutomatic) s.Mode = ProxyModeKind::kUpload;
    if (s.ProxyDir.empty()) {
      // With HOME unset or empty the proxy folder stays empty.
      if (const char* home = std::getenv("HOME"); home && *home)
        s.ProxyDir = (std::filesystem::path(home) / "Vornak Proxies").string();
    }
  });
  // A service decides the site; the stored one counts only without a service. The page links and
  // the check in openURL are built on site_.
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
  bc.in_order = {"settings"};
  bridge_ = std::make_unique<Bridge>(std::move(bc), tasks_);
  if (opt_.pipeline) opt_.pipeline->Attach(*q_, [this] { push(); });
  // auto_ stays null when there is no service or it has no client, so each use elsewhere tests it
  // first.
  if (Client* client = opt_.service ? opt_.service->ApiClient() : nullptr) {
    auto_ = std::make_unique<Automator>(*q_, *client);
    auto_->OnChange([this] { push(); });
    auto_->OnConfirm([this](const Automation& a, const Discovery& d) { askConfirm(a, d); });
    auto_->OnDone([this](const Automation& a) { emit("rc_done", AutoView(a)); });
  }
}

// The tasks call into this controller, its queue and its bridge, and may start the pipeline,
// which calls back here: so first no task is left, then the pipeline stops, then the members go.
// Once both are done no thread is inside the service's change callback either.
App::~App() {
  // Cleared first, because the callback holds a plain pointer to this controller.
  if (opt_.service) opt_.service->OnChange(nullptr);
  cancel_();
  tasks_.Drain();
  loop_.Drain();
  if (opt_.pipeline) opt_.pipeline->Stop();
}

bool App::SignedIn() const { return opt_.service && opt_.service->CurrentTokens().has_value(); }
bool App::Running() const { return opt_.pipeline && opt_.pipeline->Running(); }
std::string App::ServiceSite() const { return site_; }

void App::Start() {
  // Validating waits for the network, so it runs as a task and Start returns at once.
  tasks_.Post([this] {
    if (SignedIn()) {
      auto valid = opt_.service->Validate(ctx_);
      if (valid) {
        (void)loadProductions();
        resumeIfWaiting();
        if (auto_) auto_->Tick(ctx_);
      } else if (SignedIn()) {
        setNotice(valid.error().Message(), "warn");
      } else {
        setNotice("Your Vornak sign-in has ended. Sign in again to carry on.", "warn");
      }
    }
    push();
  });
  // The first pass of the loop is a full period away, as the task above makes its own Tick once
  // the sign-in proves valid.
  if (auto_) automationLoop(std::chrono::steady_clock::now() + opt_.automation_period);
}

Status App::Close() {
  cancel_();
  tasks_.Drain();
  loop_.Drain();
  // After the drain: a request still running could have started the pipeline again.
  if (Running()) opt_.pipeline->Pause();
  // Saved last, so the file has what the drained tasks and the pause left in the queue. The result
  // tells the caller when the write failed.
  return q_->Save();
}

// Starts the pipeline only if there is work: a clip at a stage that is not finished, or an import
// still waiting. A pipeline already running is left alone.
void App::resumeIfWaiting() {
  if (!opt_.pipeline || opt_.pipeline->Running()) return;
  auto items = q_->Snapshot();
  auto imports = q_->Snapshot2Imports();
  if (std::any_of(items.begin(), items.end(), [](const Item& i) { return !Finished(i.Stage); }) ||
      std::any_of(imports.begin(), imports.end(),
                  [](const TimelineImport& i) { return i.Status == ImportStatusKind::kWaiting; }))
    opt_.pipeline->Start();
}

void App::emit(const std::string& event, const json& data) { bridge_->Emit(event, data); }

void App::setNotice(const std::string& text, const std::string& kind) {
  {
    std::lock_guard lock(mu_);
    notice_ = text;
    noticeKind_ = kind;
  }
  // Called after the lock is released, because push() takes mu_ itself.
  push();
}

// Gathers bursts of changes. While one push is scheduled, further calls return, as that push reads
// the state only when it fires. Pushes keep 200 ms apart: 50 ms after the last one the delay is
// 150 ms, and 300 ms after it there is none.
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
    // Cleared before the state is read: a change that arrives during the build then schedules
    // another push. Clearing it afterwards would lose that change.
    pushScheduled_ = false;
    lastPush_ = opt_.clock.now();
  }
  BuiltState view = buildState();
  bridge_->Emit("state", EncodedJSON{std::move(view.text)});
  afterState(view);
}

// Like StateText, only reads the view: without afterState it neither sets the title nor ends a
// batch. Text that does not parse gives an empty object.
json App::State() { return ParseJSON(buildState().text).value_or(json::object()); }

EncodedJSON App::StateText() {
  BuiltState view = buildState();
  return EncodedJSON{std::move(view.text)};
}

// Copies everything a view needs, so the JSON is written without holding mu_. The parts are read
// one after another and not as a single moment.
App::ViewInputs App::viewInputs() {
  ViewInputs in;
  in.settings = q_->GetSettings();
  in.running = Running();
  in.tokens = opt_.service ? opt_.service->CurrentTokens() : std::nullopt;
  {
    std::lock_guard lock(mu_);
    in.signingIn = bool(signingIn_);
    in.prods = prods_;
    in.prodInfo = prodInfo_;
    in.notice = notice_;
    in.noticeKind = noticeKind_;
    // A lookup with find adds no empty entry for a production whose folders have not been loaded;
    // the page then gets an empty list.
    if (auto it = folders_.find(in.settings.Production); it != folders_.end()) in.folders = it->second;
  }
  in.items = q_->Snapshot();
  in.imports = q_->Snapshot2Imports();
  in.automation = currentAutomation(q_->Automations(), Time::Now());
  return in;
}

namespace {

// The clip's state on the page: its finished stage, or whether the pipeline is at work on it.
enum class PageState { kWaiting, kWorking, kDone, kDuplicate, kLocal, kFailed };

// Finished stages count whether or not the pipeline runs. An unfinished clip is at work only while
// the pipeline runs and its status is set and not held, so a pause shows all unfinished clips as
// waiting.
PageState pageState(const Item& it, bool running) {
  if (it.Stage == StageKind::kDone) return PageState::kDone;
  if (it.Stage == StageKind::kDuplicate) return PageState::kDuplicate;
  if (it.Stage == StageKind::kLocal) return PageState::kLocal;
  if (it.Stage == StageKind::kFailed) return PageState::kFailed;
  if (running && it.Status.Kind != StatusKind::kNone && !it.Status.Held()) return PageState::kWorking;
  return PageState::kWaiting;
}

// The page's word for the state, and what it shows for a clip the pipeline has said nothing
// about yet.
struct PageStateText {
  std::string_view word, status;
};

PageStateText textOf(PageState state) {
  switch (state) {
    case PageState::kWaiting:
      return {"waiting", "Waiting"};
    case PageState::kWorking:
      // No text of its own is needed: pageState gives this state only to a clip that has a status,
      // and writeClip shows that status's label.
      return {"working", ""};
    case PageState::kDone:
      return {"done", "In Video Review"};
    case PageState::kDuplicate:
      return {"duplicate", "Already in Vornak"};
    case PageState::kLocal:
      return {"local", "Proxy made"};
    case PageState::kFailed:
      return {"failed", "Stopped"};
  }
  return {};
}

// Frame rate texts by rate: clips of one camera share theirs, so each is made once per view.
class RateTextCache {
 public:
  // The returned view points into the map, whose entries do not move when others are added, so it
  // stays valid as long as the cache. A rate that is not known is kept as an empty text.
  std::string_view Of(const MediaInfo& info) {
    auto [known, fresh] = texts_.try_emplace({info.FrameRateNum, info.FrameRateDen});
    if (fresh) known->second = internal::RateText(info.FrameRateNum, info.FrameRateDen);
    return known->second;
  }

 private:
  std::map<std::pair<int64_t, int64_t>, std::string> texts_;
};

void writeClip(JsonWriter& w, const Item& it, PageState state, RateTextCache& rates, PresenceCheck& present) {
  const PageStateText text = textOf(state);
  // Kept in a variable because status may point into it until the clip is written.
  std::string label = it.Status.Label();
  std::string_view status = label.empty() ? text.status : std::string_view(label);
  // Once a clip is in Vornak or has its proxy, its original may go away without harm.
  const bool needsOriginal = !InVornak(it.Stage) && it.Stage != StageKind::kLocal;
  const std::string size = HumanBytes(it.Size);
  w.BeginObject();
  w.Key("id").String(it.ID);
  w.Key("name").String(LastElement(it.Path));
  w.Key("card").String(it.CardLabel);
  w.Key("production").String(it.Production);
  w.Key("length").String(it.Info ? internal::fmtLen(it.Info->Duration) : "");
  w.Key("timecode").String(it.Info ? it.Info->Timecode : "");
  w.Key("size").String(size);
  w.Key("state").String(text.word);
  w.Key("status").String(status);
  w.Key("progress").Number(it.Progress);
  if (!it.Error.empty()) w.Key("error").String(it.Error);
  if (!it.Warning.empty()) w.Key("warning").String(it.Warning);
  w.Key("path").String(it.Path);
  w.Key("rate").String(it.Info ? rates.Of(*it.Info) : std::string_view());
  w.Key("res").String(it.Info && it.Info->Width > 0
                          ? std::to_string(it.Info->Width) + "×" + std::to_string(it.Info->Height)
                          : "");
  w.Key("orig_size").String(size);
  w.Key("proxy_size").String(it.ProxySize > 0 ? HumanBytes(it.ProxySize) : "");
  // A recorded path is not enough, as the file may have been removed since; the disk is asked as
  // well.
  w.Key("has_proxy").Bool(!it.ProxyPath.empty() && present.Exists(it.ProxyPath));
  w.Key("missing").Bool(needsOriginal && !present.Exists(it.Path));
  w.EndObject();
}

}  // namespace

void App::writeAccount(JsonWriter& w, const ViewInputs& in) const {
  w.Key("version").String(version_);
  w.Key("signed_in").Bool(in.tokens.has_value());
  w.Key("signing_in").Bool(in.signingIn);
  if (in.tokens) {
    w.Key("user").BeginObject();
    w.Key("name").String(TrimSpace(in.tokens->UserName)).Key("email").String(in.tokens->UserEmail);
    w.EndObject();
  }
  w.Key("site").String(site_);
  w.Key("productions").BeginArray();
  for (const auto& p : in.prods) w.Value(p.ToJSON());
  w.EndArray();
  w.Key("production_id").Int(in.settings.Production);
  // The offer to upgrade appears only when there is no production to choose and the service asked
  // for it.
  if (in.prods.empty() && in.prodInfo && in.prodInfo->upgrade_required) {
    w.Key("upgrade").BeginObject();
    w.Key("message").String(in.prodInfo->upgrade_message).Key("pricing_url").String(in.prodInfo->pricing_url);
    w.EndObject();
  }
  w.Key("preset").Int(in.settings.Preset);
  w.Key("mode").String(in.settings.Mode.Word());
  w.Key("running").Bool(in.running);
}

// Writes and counts in one pass. The counts by state go into b, where afterState needs them too;
// the sums that only the page shows are returned.
App::ClipTotals App::writeClips(JsonWriter& w, const ViewInputs& in, BuiltState& b) const {
  ClipTotals t;
  RateTextCache rates;
  PresenceCheck present;
  w.Key("items").BeginArray();
  for (const Item& it : in.items) {
    const PageState state = pageState(it, in.running);
    switch (state) {
      case PageState::kDone:
      case PageState::kDuplicate:
        // The last finished clip in queue order names the production for the end-of-batch message.
        ++b.done, b.lastDoneProduction = it.Production;
        break;
      case PageState::kLocal:
        ++b.local;
        break;
      case PageState::kFailed:
        ++b.failed;
        break;
      case PageState::kWorking:
        ++b.working, t.bestProgress = std::max(t.bestProgress, it.Progress);
        break;
      case PageState::kWaiting:
        ++b.waiting;
        break;
    }
    t.originals += it.Size;
    // Both parts belong to the if, so a clip without a proxy size adds neither bytes nor a proxy.
    if (it.ProxySize > 0) t.proxyBytes += it.ProxySize, ++t.proxies;
    writeClip(w, it, state, rates, present);
  }
  w.EndArray();
  b.total = int64_t(in.items.size());
  return t;
}

void App::writeTotals(JsonWriter& w, const BuiltState& b, double bestProgress) const {
  w.Key("totals").BeginObject();
  w.Key("done").Int(b.done).Key("failed").Int(b.failed).Key("working").Int(b.working);
  w.Key("waiting").Int(b.waiting).Key("local").Int(b.local).Key("total").Int(b.total);
  w.EndObject();
  // Finished clips plus the progress of the furthest working one: 3 of 8 done and one at 0.5 give
  // 3.5 / 8 = 0.4375. Failed and local clips add nothing, and an empty queue gives 0 instead of a
  // division by zero.
  w.Key("overall").Number(b.total == 0 ? 0 : (double(b.done) + bestProgress) / double(b.total));
}

void App::writeAfterClips(JsonWriter& w, const ViewInputs& in, const BuiltState& b,
                          const ClipTotals& t) const {
  const Settings& settings = in.settings;
  w.Key("imports").BeginArray();
  for (const TimelineImport& imp : in.imports) {
    w.BeginObject();
    w.Key("id").String(imp.ID).Key("name").String(imp.Name).Key("production").String(imp.Production);
    w.Key("status")
        .String(imp.Status.Word())
        .Key("detail")
        .String(imp.Detail)
        .Key("project_url")
        .String(imp.ProjectURL);
    w.EndObject();
  }
  w.EndArray();
  if (in.automation)
    w.Key("automation").Value(AutoView(*in.automation));
  else
    w.Key("automation").Null();
  w.Key("notice").String(in.notice);
  w.Key("notice_kind").String(in.noticeKind);
  if (opt_.tools_error) w.Key("tools_error").String(opt_.tools_error->Message());
  w.Key("folders").BeginArray();
  for (const auto& f : in.folders) w.Value(f.ToJSON());
  w.EndArray();
  w.Key("folder_id").Int(settings.FolderID);
  w.Key("asset_type").String(settings.AssetType.empty() ? "daily" : settings.AssetType);
  w.Key("asset_types").BeginArray();
  for (const auto& [k, l] : AssetTypes) w.BeginArray().String(k).String(l).EndArray();
  w.EndArray();
  w.Key("local_only").Bool(settings.LocalOnly);
  w.Key("proxy_dir").String(settings.ProxyDir);
  // Each count picks its own ending: 3 clips with 1 proxy read "3 clips · 1 proxy made".
  w.Key("summary").String(Sprintf("%lld clip%s · %lld prox%s made · originals %s → proxies %s",
                                  (long long)b.total, Plural(b.total, "", "s").c_str(), (long long)t.proxies,
                                  Plural(t.proxies, "y", "ies").c_str(), HumanBytes(t.originals).c_str(),
                                  HumanBytes(t.proxyBytes).c_str()));
  if (settings.Production > 0) {
    w.Key("review_url").String(ReviewURL(site_, settings.Production));
    w.Key("cut_url").String(CutURL(site_, settings.Production));
  }
}

// The parts are written in a fixed order because writeClips fills the counts that writeTotals and
// writeAfterClips read. Each part adds its keys to the one object opened here.
App::BuiltState App::buildState() {
  const ViewInputs in = viewInputs();
  BuiltState b;
  JsonWriter w;
  w.Reserve(4096 + 512 * in.items.size());  // a clip's view is some 350 bytes
  w.BeginObject();
  writeAccount(w, in);
  const ClipTotals totals = writeClips(w, in, b);
  writeTotals(w, b, totals.bestProgress);
  writeAfterClips(w, in, b, totals);
  w.EndObject();
  b.proxyDir = in.settings.ProxyDir;
  b.text = std::move(w).Done();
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
    // Read and replaced under one lock, so two views finishing together cannot both see the batch
    // end.
    was_open = batchOpen_;
    batchOpen_ = open;
  }
  // Goes on only when the previous view had clips working or waiting and this one has none, so a
  // batch is announced once and not with every later push.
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
    // The view carries only the production's title, so its number is looked up in the queue; the
    // last clip with that title decides.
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
    // A stored choice that is no longer listed is replaced: by the only production if there is
    // just one, otherwise by 0, which stands for none chosen.
    chosen = list->productions.size() == 1 ? list->productions[0].id : 0;
    q_->Update([&](QueueData& d) { d.Settings.Production = chosen; });
    (void)q_->Save();
  }
  // The folders need another call to the service, so they load in a task and the page gets the
  // productions without waiting for them.
  tasks_.Post([this, chosen] { loadFolders(chosen); });
  push();
  return {};
}

void App::loadFolders(int64_t production) {
  if (production <= 0 || !SignedIn()) return;
  auto folders = opt_.service->Folders(ctx_, production);
  // A failed call leaves the folders loaded earlier in place and shows no notice.
  if (!folders) return;
  {
    std::lock_guard lock(mu_);
    folders_[production] = *folders;
  }
  push();
}

bool App::folderIn(int64_t production, int64_t folder) {
  // 0 means no folder and fits any production. Any other folder is accepted only if the
  // production's list has been loaded and holds it.
  if (folder == 0) return true;
  std::lock_guard lock(mu_);
  auto it = folders_.find(production);
  if (it == folders_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Folder& f) { return f.id == folder; });
}

// Returns a copy, since prods_ may be replaced as soon as the lock is released.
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
    // signingIn_ is both the mark of a sign-in under way and the function that cancels it, so a
    // second request does nothing. The context ends by that function, by cancel_ through ctx_, or
    // after 11 minutes.
    if (signingIn_) return;
    auto [c, cancel] = WithCancel(ctx_);
    ctx = WithTimeout(c, 11min);
    signingIn_ = cancel;
  }
  push();
  tasks_.Post([this, ctx = *ctx] {
    auto tokens = opt_.service->SignIn(ctx, [this](const std::string& url) {
      return opt_.host ? opt_.host->OpenExternal(url) : Fail("the window is not open yet");
    });
    {
      std::lock_guard lock(mu_);
      signingIn_ = nullptr;
    }
    if (!tokens) {
      // A sign-in the user cancelled is not a fault, so it leaves no notice.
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
    // Copied so that the cancelling runs without mu_. signingIn_ stays set until the sign-in's own
    // task has returned, and no new sign-in starts before that.
    cancel = signingIn_;
  }
  if (cancel) cancel();
}

void App::UseTokens(const Tokens& tokens) {
  if (!opt_.service) return;
  // The tokens come first because loading the productions needs them. The old notice is cleared
  // before that load, so a warning the load sets stays visible.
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
  // Paused while the account is still signed in, before its tokens are given up.
  if (Running()) opt_.pipeline->Pause();
  if (opt_.service) opt_.service->SignOut(ctx_);
  std::map<std::string, ConfirmAsk> checks;
  {
    std::lock_guard lock(mu_);
    prods_.clear();
    prodInfo_.reset();
    // Swapped out under the lock, so that ConfirmDone below is called without holding mu_.
    checks.swap(confirms_);  // an open check is the signed-out account's to answer
  }
  // The next sign-in's passes hand those checks over again.
  if (auto_)
    for (const auto& [id, ask] : checks) auto_->ConfirmDone(ask.automation.JobID);
  push();
}

Status App::openURL(const std::string& address) {
  auto u = ParseURL(address);
  if (!u) return Fail("that link is not valid");
  auto site = ParseURL(site_);
  // Compares the parsed scheme, host and port. Comparing the start of the text would also accept a
  // longer host name that begins with the site's.
  if (!site || u->scheme != site->scheme || u->HostPort() != site->HostPort())
    return Fail("Ostrel only opens Vornak pages");
  if (!opt_.host) return Fail("the window is not open yet");
  return opt_.host->OpenExternal(address);
}

}  // namespace vornak
