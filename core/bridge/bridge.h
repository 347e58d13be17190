// The page bridge: the script injected into every page, the check and decoding of every message
// a page posts, and the replies and events sent back by running one line of script in the page.
// The bridge knows no request: each accepted message goes to the program's dispatcher as a task
// of the owner's TaskRunner, and whatever the dispatcher returns is sent back under the same id.
//
// One Bridge per program run, owned by the controller, which also owns the runner: the runner
// outlives the bridge, and the bridge's destructor drains it (its tasks use the bridge), so an
// owner drains it itself first when the tasks also use the owner. HandleMessage, Navigation and
// NewWindow are called on the UI thread and return at once; Reply and Emit may be called from
// any thread (delivery is queued to the UI thread by the host's Eval). A message that no task
// can take (the runner drains: the program is closing; or no thread can be started) is answered
// with an error at once; a drop then is dropped.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/task_runner.h"

namespace vornak {

// How the injected script hands a message to the host: a JS expression telling whether the
// channel exists, and a JS statement posting the string `text`.
struct BridgeTransport {
  std::string available;
  std::string post;
};
// WebView2's web-message channel (the window on Windows; also what the script tests fake).
extern const BridgeTransport kWebView2Transport;
// WebKitGTK: a DOM event picked up by the relay the host installs in an isolated world, which
// forwards it together with the document's URL.
extern const BridgeTransport kWebKitTransport;
// The DOM event name the WebKit relay listens for.
inline constexpr const char* kWebKitPostEvent = "vornak-bridge-post";

// Trust of a page: none, a page of the service's site (desktop program), or the program's own.
enum class Trust { kNone = 0, kSite = 1, kApp = 2 };

// JSON already encoded as text, or why it could not be. A large result built straight into
// text (the proxy program's state view) is delivered as it is, not built as a tree and encoded
// once more.
struct EncodedJSON {
  Result<std::string> text;
};
// What a request answers with: a value, or a value already encoded.
using Answer = std::variant<json, EncodedJSON>;
// What the dispatcher returns: an answer (nullopt answers null) or an error.
using DispatchResult = Result<std::optional<Answer>>;
using Dispatcher = std::function<DispatchResult(const std::string& method, const json& params, Trust trust)>;

// The desktop program's pages of the service's own site: a lower trust ("site") and a few
// requests. With it the page object also carries `version`, `trust` and the pushed `state`,
// fires "vornak-desktop-<event>" DOM events, greets the program with `hello` and, on site pages,
// shows a chip while jobs run.
struct SiteAccess {
  std::vector<std::string> origins;  // siteOrigins of the service origin
  std::set<std::string> allowed;     // the requests a site page may make
  std::string version;               // the program's version text
};

struct BridgeConfig {
  std::string object_name;   // "vornakOstrel"
  std::string program_name;  // "Ostrel": "<name> hit a problem: …", "<name> could not do that."
  std::string app_origin;    // the program's own page origin
  std::string dev_trust;     // an extra origin trusted like the app origin; usually empty
  Dispatcher dispatch;
  std::function<void(const std::string& script)> eval;        // run a script in the page
  std::function<void(const std::string& url)> open_external;  // https/mailto outside
  std::function<void(const std::string& path)> dropped;       // a file or folder dropped on the window
  BridgeTransport transport = kWebKitTransport;
  std::optional<SiteAccess> site;  // the desktop program's site pages; none in the proxy program
  // Requests that run one at a time in the order the page sent them (the settings: a later change
  // must never be overtaken by an earlier one). The others run side by side.
  std::set<std::string> in_order;
};

class Bridge {
 public:
  static constexpr size_t kMaxMessage = 1048576;

  // Requests and drops run as tasks of `tasks`.
  Bridge(BridgeConfig config, TaskRunner& tasks);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // The script injected at the start of every document.
  std::string InitScript() const;
  // A message posted by the document at source_url.
  void HandleMessage(std::string_view text, std::string_view source_url);
  void Reply(int64_t id, const DispatchResult& result);
  void Emit(const std::string& event, const json& data);
  void Emit(const std::string& event, const EncodedJSON& data);
  // True cancels the navigation.
  bool Navigation(const std::string& url, bool user_started);
  void NewWindow(const std::string& url);

  Trust TrustOf(std::string_view url) const;
  std::string HomeURL() const { return config_.app_origin + "/index.html"; }
  // Waits until the runner is idle, and with it every request and drop (tests).
  void WaitIdle() { tasks_.Wait(); }

 private:
  void RouteOutside(const std::string& url);
  // Queues an in-order request; one task runs them until none is left. False when no task
  // could be started.
  bool PostInOrder(std::function<void()> request);
  // Runs `window.<object>&&window.<object>.<method>(<head><body>})` in the page.
  void Deliver(const char* method, std::string_view head, std::string_view body);
  BridgeConfig config_;
  TaskRunner& tasks_;
  std::mutex order_mu_;
  std::deque<std::function<void()>> ordered_;  // guarded by order_mu_: in-order requests not yet run
  bool order_running_ = false;                 // guarded by order_mu_: a task is running them
};

// The origins of the service's own site for a configured service origin: the origin itself, then
// the same host without "www." when it has it, or with "www." when the host has exactly one dot.
// Empty when the origin does not parse. Lower-cased, as trust compares them.
std::vector<std::string> siteOrigins(std::string_view site);

// The text the page sees for an error: first letter upper-cased; "Something went wrong." when
// the message is empty.
std::string friendly(const Error& err);

}  // namespace vornak
