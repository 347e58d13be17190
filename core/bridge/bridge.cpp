#include "core/bridge/bridge.h"

#include <cctype>
#include <exception>

#include "core/base/text.h"
#include "core/base/url.h"
#include "core/files/file_url.h"

namespace vornak {

const BridgeTransport kWebView2Transport{
    "!!(window.chrome&&window.chrome.webview&&window.chrome.webview.postMessage)",
    "window.chrome.webview.postMessage(text);"};
const BridgeTransport kWebKitTransport{"true", std::string("document.dispatchEvent(new CustomEvent(\"") +
                                                   kWebKitPostEvent + "\",{detail:text}));"};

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

// The answer's JSON text; an error when it cannot be encoded.
Result<std::string> Encode(const std::optional<Answer>& answer) {
  if (!answer) return std::string("null");
  if (const auto* encoded = std::get_if<EncodedJSON>(&*answer)) return encoded->text;
  return DumpJSON(std::get<json>(*answer));
}

}  // namespace

std::string friendly(const Error& err) {
  std::string text = err.Message();
  if (text.empty()) return "Something went wrong.";
  // Upper-case the first letter only when it is plain ASCII; other scripts stay as written.
  text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

Bridge::Bridge(BridgeConfig config, TaskRunner& tasks) : config_(std::move(config)), tasks_(tasks) {}

Bridge::~Bridge() { tasks_.Drain(); }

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

  tasks_.Post([this, id, method = std::move(method), params = std::move(params), trust] {
    DispatchResult result = std::optional<Answer>();
    try {
      result = config_.dispatch(method, params, trust);
    } catch (const std::exception& e) {
      result = Fail(Sprintf("%s hit a problem: %s", config_.program_name.c_str(), e.what()));
    } catch (...) {
      result = Fail(config_.program_name + " hit a problem: unknown fault");
    }
    Reply(id, result);
  });
}

void Bridge::Reply(int64_t id, const DispatchResult& result) {
  const std::string head = "{\"id\":" + std::to_string(id);
  Result<std::string> body = result ? Encode(*result) : DumpJSON(json(friendly(result.error())));
  if (!body) return Deliver("_reply", head + ",\"ok\":false,\"error\":", "\"The reply could not be sent.\"");
  Deliver("_reply", head + (result ? ",\"ok\":true,\"result\":" : ",\"ok\":false,\"error\":"), *body);
}

void Bridge::Emit(const std::string& event, const json& data) { Emit(event, EncodedJSON{DumpJSON(data)}); }

void Bridge::Emit(const std::string& event, const EncodedJSON& data) {
  auto name = DumpJSON(json(event));
  if (!name || !data.text) return;
  Deliver("_event", "{\"event\":" + *name + ",\"data\":", *data.text);
}

void Bridge::Deliver(const char* method, std::string_view head, std::string_view body) {
  const std::string& object = config_.object_name;
  std::string script;
  script.reserve(2 * object.size() + head.size() + body.size() + 32);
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
  if (u && (u->scheme == "https" || u->scheme == "mailto") && config_.open_external)
    config_.open_external(url);
}

bool Bridge::Navigation(const std::string& url, bool /*user_started*/) {
  if (url == "about:blank" || TrustOf(url) == Trust::kApp) return false;
  RouteOutside(url);
  return true;
}

void Bridge::NewWindow(const std::string& url) { RouteOutside(url); }

}  // namespace vornak
