// The proxy program's controller: owns the work queue, the bridge to the page, and (through
// seams) the service client and the clip pipeline; keeps what only the window needs (loaded
// productions and folders, the notice line, a running sign-in) and turns it all into one state
// view that it pushes to the page at most every 200 ms.
//
// One App per run, created before the window (it talks to the window through a LateHost).
// Thread-safety: every public member may be called from any thread. mu_ guards the fields so
// marked and is held only for short copies, never while calling the service, the queue or the
// host. The page's requests and drops, the timed state push (a timer), the sign-in, the start-up
// check and the folder loads all run as tasks of one bounded TaskRunner; the settings requests
// one at a time, in the order the page sent them. Close (and the destructor) cancels
// them, drains the runner and only then stops the pipeline, which a late request could have
// started again; from the drain on, later requests and pushes are dropped.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/automation/automator.h"
#include "core/base/context.h"
#include "core/base/task_runner.h"
#include "core/bridge/bridge.h"
#include "core/bridge/dialog_gate.h"
#include "core/bridge/host.h"
#include "core/queue/queue.h"
#include "core/timeline/timeline.h"
#include "ostrel/app/seams.h"

namespace vornak {

class JsonWriter;

inline constexpr const char* kOstrelTitle = "Vornak Ostrel";
inline constexpr const char* kOstrelVersion = "3.0.0";
inline constexpr const char* kOstrelOrigin = "vornak://ostrel";
// Background tasks (the page's requests among them) that run at once; more wait their turn, so a
// page that floods the program never costs it a thread each.
inline constexpr int kTaskThreads = 16;

// Footage found by the pickers or a drop, waiting for the user to name its card.
struct PendingAdd {
  std::string Token;
  std::vector<std::string> Paths;
  std::vector<vornak::Found> Found;
  int64_t Clips = 0;
  std::string Suggested;
  std::string Where;
  json ToJSON() const;
};

// A timeline opened on the page, kept under its token until it is confirmed (or the program
// exits). Its own lock keeps one request at a time on it: a search for its media may walk a
// whole drive, and must not hold the controller's lock meanwhile.
struct PendingImport {
  std::mutex mu;
  vornak::Timeline Timeline;         // guarded by mu; paths rewritten as media is found
  std::vector<std::string> Folders;  // guarded by mu; where the user said to look, in order
};

// When a state push runs: now() and after(delay, fn). Tests give a manual clock.
struct PushClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
};

struct AppOptions {
  std::filesystem::path dir;  // the program's data folder
  std::string version;        // empty: "3.0.0"
  std::shared_ptr<Host> host;
  std::shared_ptr<ServicePort> service;    // null: always signed out
  std::shared_ptr<PipelinePort> pipeline;  // null: nothing processes; attached to the queue here
  std::optional<Error> tools_error;        // why ffmpeg or ffprobe could not be found
  BridgeTransport transport = kWebKitTransport;
  std::string dev_trust;
  PushClock clock;       // empty: the steady clock and a timer thread
  bool dry_run = false;  // the queue file is read and never written (a command's dry run)
  // The rough-cut loop's period; tests shorten it.
  std::chrono::milliseconds automation_period{8000};
};

class App {
 public:
  explicit App(AppOptions options);
  ~App();

  void Start();
  // Shuts down what runs for the window: cancels and waits for the running requests and tasks
  // (later ones are dropped), pauses the pipeline, saves the queue and answers whether that save
  // worked (when it did not, changes since the last good save are lost at exit). The controller
  // can still be read (State, queue) afterwards.
  Status Close();

  // The state view as a tree (tests, the command-line tool).
  json State();
  // The state view as the page gets it: the `state` and `hello` requests.
  EncodedJSON StateText();
  void push();
  void emit(const std::string& event, const json& data);
  void setNotice(const std::string& text, const std::string& kind);
  Status loadProductions();
  void loadFolders(int64_t production);
  bool folderIn(int64_t production, int64_t folder);
  std::optional<Production> production(int64_t id);
  void signIn();
  void cancelSignIn();
  void UseTokens(const Tokens& tokens);
  void signOut();
  Status openURL(const std::string& address);
  bool Running() const;
  // Waits for the background tasks started so far (requests, sign-in, start-up, folder loads).
  void WaitForTasks() { tasks_.Wait(); }

  // Adding footage: find the video files and keep them under a token until the card is named.
  Result<PendingAdd> prepareAdd(const std::vector<std::string>& paths);
  Result<json> confirmAdd(const std::string& token, const std::string& name);
  // A file or folder dropped on the window (from the navigation policy's task).
  void Dropped(const std::string& path);
  // Sends local proxies on to upload and retries failed clips (all, or those of `ids`).
  json makeAndUpload(const std::vector<std::string>& ids);
  // Finds moved originals in a folder the user chooses; nullopt when the choice was cancelled.
  Result<std::optional<json>> relink();
  // "Export for editing…": the chosen clips (all when `ids` is empty) as an FCPXML edit, saved
  // where the user picks and shown in the file manager; {clips, path}, or nullopt when the save
  // dialog was cancelled. See edit_export.h.
  Result<std::optional<json>> exportEdit(const std::vector<std::string>& ids, bool proxies);

  // Importing a timeline (imports.cpp): open one with the file picker, look for its media in
  // more folders, confirm. Each answers the summary the page shows; importOpen answers null
  // when the picker was cancelled, importFind the summary as it was.
  DispatchResult importOpen();
  Result<json> importFind(const std::string& token);
  Result<json> importConfirm(const std::string& token);
  // What importOpen does after the picker, for a timeline file and folders to search at once
  // (the command-line tool).
  Result<json> openTimeline(const std::string& path, const std::vector<std::string>& folders = {});
  // Searches the pending import's folders for its missing media, then describes it.
  Result<json> importSummary(const std::string& token, PendingImport& pending);

  // The rough-cut driver; null without a service client (the controller then follows no rough
  // cuts). Its change callback pushes the state; the confirm and done callbacks are the page's.
  Automator* automator() { return auto_.get(); }
  // One rough-cut pass on a task of its own (dropped when a pass is running): after an order, a
  // retry or an answered check.
  void startTick();

  // The rough cut's requests (rough_cut.cpp), as the page sends them; see the requests of the
  // same names.
  Result<json> rcBegin(int64_t production, const std::string& auto_id);
  Result<json> rcReview(const json& params);
  Result<json> rcConfirm(const json& params);
  Result<json> rcAction(const std::string& id);
  Result<json> rcSubmitConfirm(const json& params);
  // Opens the checkout of one generation for this order in the user's browser; only ever for an
  // order the user confirmed or a "Pay…" the user pressed, one at a time. The order's session is
  // opened again while it may still be paid, so that an order never has two payable sessions.
  Status pay(const std::string& auto_id);
  // Keeps the check under the automation's id and hands it to the page (the "confirm" event).
  void askConfirm(const Automation& a, const Discovery& d);
  // Hands every check still waiting to the page again: one that loaded after a check was sent.
  void resendChecks();
  // The check waiting for this automation's answer: the one handed over, else one a pass or the
  // service gives now (the command-line tool, which has no page to hand it to).
  Result<Discovery> fetchCheck(const std::string& id);

  // The page's requests, by name.
  DispatchResult dispatch(const std::string& method, const json& params);

  Bridge& bridge() { return *bridge_; }
  Queue& queue() { return *q_; }
  const std::string& Site() const { return site_; }

 private:
  // One build of the state view, with what the after-push step reads from it.
  struct BuiltState {
    std::string text;  // text that is not valid UTF-8 appears as U+FFFD
    int64_t done = 0, failed = 0, working = 0, waiting = 0, local = 0, total = 0;
    std::string lastDoneProduction;  // of the last clip that is done or a duplicate
    std::string proxyDir;
  };
  // What one state view shows, copied from the queue, the service and the guarded fields.
  struct ViewInputs {
    Settings settings;
    bool running = false;
    std::optional<Tokens> tokens;
    bool signingIn = false;
    std::vector<Production> prods;
    std::optional<ProductionList> prodInfo;
    std::string notice, noticeKind;
    std::vector<Folder> folders;  // of the chosen production
    std::vector<Item> items;
    std::vector<TimelineImport> imports;
    std::optional<Automation> automation;  // the one the window shows
  };
  // Sizes and progress summed over the clips, for the summary line and the overall progress.
  struct ClipTotals {
    int64_t proxies = 0, originals = 0, proxyBytes = 0;
    double bestProgress = 0;  // of the clips at work
  };
  BuiltState buildState();
  ViewInputs viewInputs();
  void writeAccount(JsonWriter& w, const ViewInputs& in) const;
  // Writes each clip's view and counts the clips by state word into b.
  ClipTotals writeClips(JsonWriter& w, const ViewInputs& in, BuiltState& b) const;
  void writeTotals(JsonWriter& w, const BuiltState& b, double bestProgress) const;
  // Everything after the clips: the notice, folders and settings, the summary line and the links.
  void writeAfterClips(JsonWriter& w, const ViewInputs& in, const BuiltState& b, const ClipTotals& t) const;
  void afterState(const BuiltState& view);
  void firePush();
  void resumeIfWaiting();
  // Runs a rough-cut pass at every beat of the period while signed in and some order is live;
  // beats missed during a long pass are dropped. Ends when the program's context does.
  // Runs a rough-cut pass at `due` and then every automation_period (skipping periods a long pass
  // overran), until Close.
  void automationLoop(std::chrono::steady_clock::time_point due);
  std::shared_ptr<PendingImport> pendingImport(const std::string& token);
  // A names-and-places check handed to the page and not answered yet.
  struct ConfirmAsk {
    Automation automation;
    Discovery discovery;
  };
  Result<RCState> rcState(int64_t production);
  // Asks the service for the check of an automation in "confirm" and hands it to the page.
  Result<Discovery> askAgain(const Automation& a);
  std::optional<Discovery> pendingCheck(const std::string& id);
  bool SignedIn() const;
  std::string ServiceSite() const;

  AppOptions opt_;
  std::string version_;
  std::string site_;
  std::unique_ptr<Queue> q_;
  // Every background task; drained by Close and ~App before anything the tasks use goes (and
  // declared before bridge_, whose destructor drains it too).
  TaskRunner tasks_{kTaskThreads};
  std::unique_ptr<Bridge> bridge_;
  Context ctx_;  // cancelled by Close and ~App; every task's service calls use it
  std::function<void()> cancel_;
  std::unique_ptr<Automator> auto_;  // null without a service client
  // The rough-cut loop alone, so that waiting for the short tasks never waits for it; drained by
  // Close and ~App after tasks_.
  TaskRunner loop_{1};

  mutable std::mutex mu_;
  std::vector<Production> prods_;                                         // guarded by mu_
  std::optional<ProductionList> prodInfo_;                                // guarded by mu_
  std::string notice_, noticeKind_;                                       // guarded by mu_
  std::function<void()> signingIn_;                                       // guarded by mu_
  bool batchOpen_ = false;                                                // guarded by mu_
  std::chrono::steady_clock::time_point lastPush_{};                      // guarded by mu_
  bool pushScheduled_ = false;                                            // guarded by mu_
  bool loadedOnce_ = false;                                               // guarded by mu_
  std::map<int64_t, std::vector<Folder>> folders_;                        // guarded by mu_
  std::map<std::string, PendingAdd> pending_;                             // guarded by mu_
  std::map<std::string, std::shared_ptr<PendingImport>> pendingImports_;  // guarded by mu_
  std::map<std::string, ConfirmAsk> confirms_;                            // guarded by mu_
  // Held while rcConfirm decides on an order and records it (never across a service call), so
  // that two confirmations at once cannot both order, and pay.
  std::mutex orderMu_;
  // Held for one payment hand-off (across the checkout call, never with mu_ or orderMu_), so that
  // two "Pay…" at once make one checkout session.
  std::mutex payMu_;
  DialogGate dialogs_;  // one request's dialog at a time

  friend class Requests;
};

// The state view's texts, exposed for their tests.
namespace internal {
// "25 fps", "29.97 fps", "23.976 fps"; empty when unknown.
std::string RateText(int64_t num, int64_t den);
// "1:05" below an hour, "1:02:03" above; from seconds, rounded.
std::string fmtLen(double seconds);
}  // namespace internal

}  // namespace vornak
