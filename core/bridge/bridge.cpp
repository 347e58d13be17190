/*
 * Connects a web page in the program's window to native code, in both directions. InitScript fills
 * a JavaScript template from the configuration; the object it defines posts numbered requests and
 * keeps a promise for each until an answer with that number arrives. HandleMessage judges the
 * sender by its URL, decodes the text and hands the request to the task runner, straight or
 * through the one-at-a-time queue of PostInOrder; the task calls the dispatcher and ends in Reply.
 * Reply and Emit both finish in Deliver, which builds the script text for the host to run. URLs
 * that may not load in the window go through RouteOutside to a callback or nowhere.
 */
#include "core/bridge/bridge.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/base/text.h"
#include "core/base/url.h"
#include "core/files/file_url.h"

namespace vornak {

// Both strings are pasted into the page script as code: `available` becomes the condition of an
// if, and `post` the body of `function post(text)`, so it must be a complete statement.
const BridgeTransport kWebView2Transport{
    "!!(window.chrome&&window.chrome.webview&&window.chrome.webview.postMessage)",
    "window.chrome.webview.postMessage(text);"};
const BridgeTransport kWebKitTransport{"true", std::string("document.dispatchEvent(new CustomEvent(\"") +
                                                   kWebKitPostEvent + "\",{detail:text}));"};

namespace {

// The members both page objects share: `call`, `on` and `_reply` over the private tables.
constexpr const char* kCalls = R"JS(call: function (method, params) {
      return new Promise(function (resolve, reject) {
        var id = ++next;
        pending.set(id, { resolve: resolve, reject: reject });
        post(JSON.stringify({ id: id, method: String(method), params: params || {} }));
      });
    },
    on: function (name, handler) {
      var list = handlers.get(name);
      if (!list) { list = []; handlers.set(name, list); }
      list.push(handler);
    },
    _reply: function (r) {
      if (!r) return;
      var p = pending.get(r.id);
      if (!p) return;
      pending.delete(r.id);
      if (r.ok) p.resolve(r.result);
      else p.reject(new Error(r.error || __FALLBACK__));
    },)JS";

// The page object. Placeholders: __CALLS__ (kCalls), __ORIGINS__ (JSON array), __NAME__ (JSON string),
// __FALLBACK__ (JSON string), __AVAILABLE__ and __POST__ (the transport).
constexpr const char* kScript = R"JS((function () {
  "use strict";
  try { if (window.top !== window) return; } catch (e) { return; }
  var ORIGINS = __ORIGINS__;
  if (ORIGINS.indexOf(location.origin) < 0) return;
  if (!(__AVAILABLE__)) return;
  var pending = new Map();
  var handlers = new Map();
  var next = 0;
  function post(text) { __POST__ }
  var api = {
    __CALLS__
    _event: function (ev) {
      if (!ev) return;
      var list = (handlers.get(ev.event) || []).slice();
      for (var i = 0; i < list.length; i++) {
        try { list[i](ev.data); } catch (e) {}
      }
    }
  };
  Object.freeze(api);
  Object.defineProperty(window, __NAME__, { value: api, writable: false, enumerable: false, configurable: false });
})();
)JS";

// The desktop page object: the same frame, with trust levels, the pushed state, DOM events, the
// greeting and the status chip of site pages. Extra placeholders: __SITES__ (JSON array) and
// __VERSION__ (JSON string).
constexpr const char* kDesktopScript = R"JS((function () {
  "use strict";
  try { if (window.top !== window) return; } catch (e) { return; }
  var SITES = __SITES__;
  var APPS = __ORIGINS__;
  var trust = APPS.indexOf(location.origin) >= 0 ? "app" : SITES.indexOf(location.origin) >= 0 ? "site" : "";
  if (!trust) return;
  if (!(__AVAILABLE__)) return;
  var pending = new Map();
  var handlers = new Map();
  var next = 0;
  var state = {};
  function post(text) { __POST__ }
  function fire(name, data) {
    var list = (handlers.get(name) || []).slice();
    for (var i = 0; i < list.length; i++) {
      try { list[i](data); } catch (e) {}
    }
    try { window.dispatchEvent(new CustomEvent("vornak-desktop-" + name, { detail: data })); } catch (e) {}
  }
  var api = {
    version: __VERSION__,
    trust: trust,
    get state() { return state; },
    __CALLS__
    _event: function (ev) {
      if (!ev) return;
      if (ev.event === "state" && ev.data) state = ev.data;
      fire(ev.event, ev.data);
    }
  };
  Object.freeze(api);
  Object.defineProperty(window, __NAME__, { value: api, writable: false, enumerable: false, configurable: false });

  // While the program is busy, a site page shows a chip that leads to the program's job list.
  function chip(jobs) {
    var running = (Array.isArray(jobs) ? jobs : []).filter(function (j) { return j && j.state === "running"; });
    var b = document.getElementById("vornak-desktop-chip");
    if (!running.length) { if (b) b.remove(); return; }
    if (!b) {
      if (!document.body) return;
      b = document.createElement("button");
      b.type = "button";
      b.id = "vornak-desktop-chip";
      b.style.cssText = "position:fixed;right:16px;bottom:16px;z-index:2147483000;background:#141914;" +
        "color:#efe7d2;border:1px solid rgba(215,182,108,.5);border-radius:99px;padding:8px 14px;" +
        "font:600 12px system-ui,-apple-system,'Segoe UI',sans-serif;box-shadow:0 8px 24px #0008;cursor:pointer";
      b.addEventListener("click", function () { api.call("openApp", { page: "jobs" }).catch(function () {}); });
      document.body.appendChild(b);
    }
    var first = running[0];
    var text = first.title || "Working";
    if (typeof first.progress === "number" && first.progress >= 0) text += " \u00b7 " + Math.round(first.progress * 100) + "%";
    if (running.length > 1) text += " (+" + (running.length - 1) + ")";
    b.textContent = text;
  }
  if (trust === "site") api.on("jobs", chip);

  function greet() {
    api.call("hello", { page: location.pathname }).then(function (s) {
      api._event({ event: "state", data: s });
      api._event({ event: "ready", data: s });
    }, function () {});
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", greet);
  else greet();
})();
)JS";

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// expanded again: "a" to "aa" turns "aba" into "aabaa" and stops. `what` must not be empty, or the
// loop would never end.
void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

// The result carries its own quotes, so the templates use these placeholders unquoted. Text that
// cannot be encoded becomes an empty literal, which keeps the script valid.
std::string JSString(const std::string& s) { return DumpJSON(json(s)).value_or("\"\""); }

// The answer's JSON text; an error when it cannot be encoded.
Result<std::string> Encode(const std::optional<Answer>& answer) {
  if (!answer) return std::string("null");
  // The text may itself hold an error, which passes through unchanged for Reply to handle.
  if (const auto* encoded = std::get_if<EncodedJSON>(&*answer)) return encoded->text;
  return DumpJSON(std::get<json>(*answer));
}

}  // namespace

std::string friendly(const Error& err) {
  std::string text = err.Message();
  // An empty message has no first letter to change, so it leaves before text[0] is touched.
  if (text.empty()) return "Something went wrong.";
  // Upper-case the first letter only when it is plain ASCII; other scripts stay as written.
  text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

Bridge::Bridge(BridgeConfig config, TaskRunner& tasks) : config_(std::move(config)), tasks_(tasks) {}

// The body runs before the members are destroyed, so tasks that finish during the drain still find
// config_, the queue and its mutex.
Bridge::~Bridge() { tasks_.Drain(); }

std::vector<std::string> siteOrigins(std::string_view site) {
  auto u = ParseURL(site);
  if (!u) return {};
  std::vector<std::string> out{u->scheme + "://" + u->HostPort()};
  std::string port = u->port.empty() ? "" : ":" + u->port;
  if (u->host.starts_with("www.")) {
    out.push_back(u->scheme + "://" + u->host.substr(4) + port);
  } else if (std::count(u->host.begin(), u->host.end(), '.') == 1) {
    out.push_back(u->scheme + "://www." + u->host + port);
  }
  return out;
}

std::string Bridge::InitScript() const {
  json origins = json::array({config_.app_origin});
  if (!config_.dev_trust.empty()) origins.push_back(config_.dev_trust);
  std::string s = config_.site ? kDesktopScript : kScript;
  // This has to come before __FALLBACK__ is replaced, because the inserted kCalls text contains
  // that placeholder.
  ReplaceAll(s, "__CALLS__", kCalls);
  if (config_.site) {
    ReplaceAll(s, "__SITES__", DumpJSON(json(config_.site->origins)).value_or("[]"));
    ReplaceAll(s, "__VERSION__", JSString(config_.site->version));
  }
  // If the list cannot be encoded, the empty array matches no page, so none gets the app's trust
  // in the script.
  ReplaceAll(s, "__ORIGINS__", DumpJSON(origins).value_or("[]"));
  ReplaceAll(s, "__NAME__", JSString(config_.object_name));
  ReplaceAll(s, "__FALLBACK__", JSString(config_.program_name + " could not do that."));
  ReplaceAll(s, "__AVAILABLE__", config_.transport.available);
  ReplaceAll(s, "__POST__", config_.transport.post);
  return s;
}

Trust Bridge::TrustOf(std::string_view url) const {
  auto u = ParseURL(url);
  if (!u || u->has_userinfo) return Trust::kNone;
  std::string origin = u->scheme + "://" + u->HostPort();
  if (origin == ToLower(config_.app_origin)) return Trust::kApp;
  if (!config_.dev_trust.empty() && origin == ToLower(config_.dev_trust)) return Trust::kApp;
  if (config_.site) {
    for (const auto& site : config_.site->origins)
      if (origin == ToLower(site)) return Trust::kSite;
  }
  return Trust::kNone;
}

// A message without a usable id is dropped silently, since there is no promise to address an
// answer to. The sender and the size are checked before the text is parsed, so unwanted input
// costs no parsing.
void Bridge::HandleMessage(std::string_view text, std::string_view source_url) {
  Trust trust = TrustOf(source_url);
  if (trust == Trust::kNone) return;
  if (text.size() > kMaxMessage) return;
  auto msg = ParseJSON(text);
  if (!msg || !msg->is_object()) return;
  const json* id_field = Member(*msg, "id");
  if (!id_field || !id_field->is_number_integer()) return;
  int64_t id = GetInt(*msg, "id");
  // The page script counts with ++next from 0, so its first id is 1.
  if (id < 1) return;
  std::string method = GetString(*msg, "method");
  if (config_.site) {
    // With site access configured, a missing, empty or non-string method is dropped here; without
    // it, the empty name goes on to the dispatcher.
    if (method.empty()) return;
    if (trust == Trust::kSite && !config_.site->allowed.contains(method)) {
      Reply(id, Fail(config_.program_name + " does not allow that from this page"));
      return;
    }
  }
  json params = msg->contains("params") ? (*msg)["params"] : json();
  // Looked up before the lambda below moves `method` away.
  const bool in_order = config_.in_order.contains(method);
  // The request owns its method and params, because it runs after this call has returned and
  // `text` may be gone.
  std::function<void()> request = [this, id, method = std::move(method), params = std::move(params), trust] {
    DispatchResult result = std::optional<Answer>();
    // A throwing dispatcher is turned into an error result, so the page's promise is still
    // rejected instead of staying pending.
    try {
      result = config_.dispatch(method, params, trust);
    } catch (const std::exception& e) {
      result = Fail(Sprintf("%s hit a problem: %s", config_.program_name.c_str(), e.what()));
    } catch (...) {
      result = Fail(config_.program_name + " hit a problem: unknown fault");
    }
    Reply(id, result);
  };
  if (in_order ? PostInOrder(std::move(request)) : tasks_.Post(std::move(request))) return;
  // No task could take it: the program is closing, or the system has no thread to spare.
  Reply(id, Fail(tasks_.Draining() ? config_.program_name + " is closing"
                                   : config_.program_name + " is too busy to do that now — try again"));
}

// While order_running_ is false the queue is empty. The first request sets the flag and starts a
// task; later ones only join the queue until that task finds it empty.
bool Bridge::PostInOrder(std::function<void()> request) {
  {
    std::lock_guard lock(order_mu_);
    ordered_.push_back(std::move(request));
    if (order_running_) return true;  // the running task takes it in turn
    order_running_ = true;
  }
  auto drain = [this] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(order_mu_);
        if (ordered_.empty()) {
          // The flag is cleared under the same lock that saw the queue empty. Otherwise a request
          // queued in between would count on a task that is about to end, and would never run.
          order_running_ = false;
          return;
        }
        next = std::move(ordered_.front());
        ordered_.pop_front();
      }
      // Runs without the lock, so the UI thread can queue further requests while a slow one is
      // working.
      next();
    }
  };
  if (tasks_.Post(drain)) return true;
  std::lock_guard lock(order_mu_);
  // The flag was false on entry, so the queue held nothing but this request. It is removed because
  // the caller answers it with an error; left behind, it would run later and be answered twice.
  ordered_.clear();
  order_running_ = false;
  return false;
}

// `head` stays an open object, such as {"id":7, and Deliver closes it after the body. A body that
// cannot be encoded is replaced by a fixed error, so the promise is settled all the same.
void Bridge::Reply(int64_t id, const DispatchResult& result) {
  const std::string head = "{\"id\":" + std::to_string(id);
  Result<std::string> body = result ? Encode(*result) : DumpJSON(json(friendly(result.error())));
  if (!body) return Deliver("_reply", head + ",\"ok\":false,\"error\":", "\"The reply could not be sent.\"");
  Deliver("_reply", head + (result ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":"), *body);
}

void Bridge::Emit(const std::string& event, const json& data) { Emit(event, EncodedJSON{DumpJSON(data)}); }

void Bridge::Emit(const std::string& event, const EncodedJSON& data) {
  auto name = DumpJSON(json(event));
  // Nothing in the page waits for an event, so one that cannot be encoded is skipped without a
  // substitute.
  if (!name || !data.text) return;
  Deliver("_event", "{\"event\":" + *name + ",\"data\":", *data.text);
}

void Bridge::Deliver(const char* method, std::string_view head, std::string_view body) {
  const std::string& object = config_.object_name;
  std::string script;
  // The fixed parts take 26 characters ("window." twice, "&&", ".", a six-letter method, "(" and
  // "})"), so 32 is enough and a large body is not copied again by regrowth.
  script.reserve(2 * object.size() + head.size() + body.size() + 32);
  // The && guard makes the script do nothing in a page where the object was not installed. The
  // name follows "window." unquoted, so it must be a valid JavaScript identifier.
  script.append("window.").append(object).append("&&window.").append(object);
  script.append(".").append(method).append("(").append(head).append(body).append("})");
  config_.eval(script);
}

void Bridge::RouteOutside(const std::string& url) {
  if (ToLower(url).starts_with("file:")) {
    std::string path = FilePathFromURL(url);
    if (path.empty() || !config_.dropped) return;
    // The drop is handled like a request: a task of the runner, so the page is never held up.
    tasks_.Post([this, path] { config_.dropped(path); });
    return;
  }
  auto u = ParseURL(url);
  // Other schemes, such as http, ftp or javascript, are ignored. The callback runs on the caller's
  // thread, unlike a drop.
  if (u && (u->scheme == "https" || u->scheme == "mailto") && config_.open_external)
    config_.open_external(url);
}

bool Bridge::Navigation(const std::string& url, bool /*user_started*/) {
  // kSite is not enough to stay: such a URL is cancelled too and, when it is https, handed to
  // open_external. The dev_trust origin counts as kApp.
  if (url == "about:blank" || TrustOf(url) == Trust::kApp) return false;
  RouteOutside(url);
  return true;
}

// No second window is opened even for the app's own pages; their URL gets the same routing as a
// cancelled navigation.
void Bridge::NewWindow(const std::string& url) { RouteOutside(url); }

}  // namespace vornak
