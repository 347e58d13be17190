#include "core/bridge/bridge.h"

#include <cctype>
#include <exception>
#include <thread>

#include "core/base/text.h"
#include "core/base/url.h"
#include "core/files/file_url.h"

namespace vornak {

const BridgeTransport kWebView2Transport{
    "!!(window.chrome&&window.chrome.webview&&window.chrome.webview.postMessage)",
    "window.chrome.webview.postMessage(text);"};
const BridgeTransport kWebKitTransport{
    "true", std::string("document.dispatchEvent(new CustomEvent(\"") + kWebKitPostEvent +
                "\",{detail:text}));"};

namespace {

// The page object. Placeholders: __ORIGINS__ (JSON array), __NAME__ (JSON string),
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
    call: function (method, params) {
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
    },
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

void ReplaceAll(std::string& s, std::string_view what, std::string_view with) {
  for (size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
}

std::string JSString(const std::string& s) { return DumpJSON(json(s)).value_or("\"\""); }

}  // namespace

std::string friendly(const Error& err) {
  std::string text = err.Message();
  if (text.empty()) return "Something went wrong.";
  // Upper-case the first letter only when it is plain ASCII; other scripts stay as written.
  text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

Bridge::Bridge(BridgeConfig config) : config_(std::move(config)) {}

Bridge::~Bridge() { WaitIdle(); }

void Bridge::WaitIdle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return running_ == 0; });
}

std::string Bridge::InitScript() const {
  json origins = json::array({config_.app_origin});
  if (!config_.dev_trust.empty()) origins.push_back(config_.dev_trust);
  std::string s = kScript;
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
  return Trust::kNone;
}

void Bridge::HandleMessage(std::string_view text, std::string_view source_url) {
  Trust trust = TrustOf(source_url);
  if (trust == Trust::kNone) return;
  if (text.size() > kMaxMessage) return;
  auto msg = ParseJSON(text);
  if (!msg || !msg->is_object()) return;
  const json* id_field = Member(*msg, "id");
  if (!id_field || !id_field->is_number_integer()) return;
  int64_t id = GetInt(*msg, "id");
  if (id < 1) return;
  std::string method = GetString(*msg, "method");
  json params = msg->contains("params") ? (*msg)["params"] : json();

  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  std::thread([this, id, method = std::move(method), params = std::move(params), trust] {
    DispatchResult result = std::optional<json>();
    try {
      result = config_.dispatch(method, params, trust);
    } catch (const std::exception& e) {
      result = Fail(Sprintf("%s hit a problem: %s", config_.program_name.c_str(), e.what()));
    } catch (...) {
      result = Fail(config_.program_name + " hit a problem: unknown fault");
    }
    Reply(id, result);
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

void Bridge::Reply(int64_t id, const DispatchResult& result) {
  json r;
  r["id"] = id;
  r["ok"] = result.has_value();
  if (result) {
    r["result"] = result->value_or(json());
  } else {
    r["error"] = friendly(result.error());
  }
  auto text = DumpJSON(r);
  if (!text) {
    json fallback;
    fallback["id"] = id;
    fallback["ok"] = false;
    fallback["error"] = "The reply could not be sent.";
    text = DumpJSON(fallback);
  }
  config_.eval("window." + config_.object_name + "&&window." + config_.object_name + "._reply(" + *text + ")");
}

void Bridge::Emit(const std::string& event, const json& data) {
  json e;
  e["event"] = event;
  e["data"] = data;
  auto text = DumpJSON(e);
  if (!text) return;
  config_.eval("window." + config_.object_name + "&&window." + config_.object_name + "._event(" + *text + ")");
}

void Bridge::RouteOutside(const std::string& url) {
  if (ToLower(url).starts_with("file:")) {
    std::string path = FilePathFromURL(url);
    if (path.empty() || !config_.dropped) return;
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    // The drop is handled like a request: on its own thread, waited for by the destructor.
    std::thread([this, path] {
      config_.dropped(path);
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
    return;
  }
  auto u = ParseURL(url);
  if (u && (u->scheme == "https" || u->scheme == "mailto") && config_.open_external) config_.open_external(url);
}

bool Bridge::Navigation(const std::string& url, bool /*user_started*/) {
  if (url == "about:blank" || TrustOf(url) == Trust::kApp) return false;
  RouteOutside(url);
  return true;
}

void Bridge::NewWindow(const std::string& url) { RouteOutside(url); }

}  // namespace vornak
