// ostrel_testhost: the proxy program's real controller without its window, for the page tests
// and benchmarks in a real browser (e2e/host.mjs). It stands where the window would: the relay
// serves the page folder this program extracts, carries the page's messages here over a
// loopback WebSocket, and runs what this program asks of the window (scripts, dialogs, opening
// addresses) on the test's terms.
//
//   ostrel_testhost --data DIR --dev-trust http://127.0.0.1:PORT [--retry-unit-ms N] [--without-pipeline]
//
// It speaks in lines of JSON: stdin carries {"type":"message","text","url"} (a page message and
// the URL of the document that posted it), {"type":"navigation","url"} (what the window's
// navigation policy sees: a file dropped on the window arrives as its file: URL),
// {"type":"answer","id","value"} (a dialog's answer) and {"type":"quit"}; stdout carries
// {"type":"ready","pages","init_script"} once, then scripts to run in the page, each as the plain
// line "eval <script>" (a script with a line break, which the bridge never sends, as
// {"type":"eval","script"}), {"type":"dialog","id","kind",...} (and {"type":"dialog_gone","id"}
// when its request was cancelled first), {"type":"open_external","url"},
// {"type":"open_path","path"} and {"type":"title","text"}. Messages are trusted only from the
// given development origin, exactly as the window trusts its own page origin. Diagnostics go to
// stderr. The service is the one VORNAK_SITE names (with VORNAK_DESKTOP_DEV=1 for a loopback
// stand-in); without VORNAK_SITE the controller stays signed out. The browser sign-in is a
// dialog of kind "SignIn" whose answer is the service's token reply. With a service the real
// clip pipeline runs (ffmpeg and ffprobe from PATH); --retry-unit-ms shortens its waits after a
// clip's error (10 s, then 20 s), so that a test sees a clip set aside in moments, and
// --without-pipeline leaves it out, for tests that draw a queue seeded in every state and need
// it to stay as seeded.
//
// Threads: main reads stdin; the controller and the bridge's requests call the host from their
// own threads. Writes to stdout are serialised by out_mu; each dialog waits for its answer.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/api/client.h"
#include "core/api/identity.h"
#include "core/api/site.h"
#include "core/base/json.h"
#include "core/base/text.h"
#include "core/bridge/extract_ui.h"
#include "ostrel/app/app.h"
#include "ostrel/app/pipeline.h"
#include "ostrel/app/service.h"
#include "ostrel/ui/pages.h"

namespace vornak {
namespace {

// The relay's page shim defines this object before the injected page script runs.
const BridgeTransport kRelayTransport{"!!window.__vornakTestHost", "window.__vornakTestHost.post(text);"};

class Relay {
 public:
  void Send(const json& msg) {
    auto text = DumpJSON(msg);
    if (!text) return;
    std::lock_guard lock(out_mu_);
    std::cout << *text << '\n' << std::flush;
  }

  // A delivery script is often a whole state view: it goes out as it is, not encoded once more
  // inside a JSON line for the relay to decode again.
  void SendScript(const std::string& script) {
    if (script.find('\n') != std::string::npos) return Send({{"type", "eval"}, {"script", script}});
    std::lock_guard lock(out_mu_);
    std::cout << "eval " << script << '\n' << std::flush;
  }

  // Asks the relay and waits for the test's answer; null when the relay has gone.
  json Ask(json question, const Context& ctx = Context::Background()) {
    int64_t id;
    {
      std::lock_guard lock(mu_);
      if (closed_) return json();
      id = ++next_;
      answers_[id];
    }
    question["type"] = "dialog";
    question["id"] = id;
    Send(question);
    std::unique_lock lock(mu_);
    while (!closed_ && !answers_[id].has_value() && !ctx.Done())
      answered_.wait_for(lock, std::chrono::milliseconds(100));
    bool gone = !closed_ && !answers_[id].has_value();
    json value = answers_[id].value_or(json());
    answers_.erase(id);
    lock.unlock();
    // A dialog given up (its request was cancelled) must not take the next answer meant for
    // a later one.
    if (gone) Send({{"type", "dialog_gone"}, {"id", id}});
    return value;
  }

  void Answer(int64_t id, json value) {
    std::lock_guard lock(mu_);
    auto it = answers_.find(id);
    if (it == answers_.end()) return;
    it->second = std::move(value);
    answered_.notify_all();
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    answered_.notify_all();
  }

 private:
  std::mutex out_mu_;
  std::mutex mu_;
  std::condition_variable answered_;
  int64_t next_ = 0;                                // guarded by mu_
  std::map<int64_t, std::optional<json>> answers_;  // guarded by mu_
  bool closed_ = false;                             // guarded by mu_
};

// The window's operations, carried to the relay.
class RelayHost final : public Host {
 public:
  explicit RelayHost(Relay& relay) : relay_(relay) {}

  void Eval(const std::string& script) override { relay_.SendScript(script); }
  Status OpenExternal(const std::string& address) override {
    relay_.Send({{"type", "open_external"}, {"url", address}});
    return {};
  }
  Status OpenPath(const std::string& path) override {
    relay_.Send({{"type", "open_path"}, {"path", path}});
    return {};
  }
  std::string PickFile(const std::string& title, const std::string& label,
                       const std::string& pattern) override {
    return Text(relay_.Ask({{"kind", "PickFile"}, {"title", title}, {"label", label}, {"pattern", pattern}}));
  }
  std::vector<std::string> PickFiles(const std::string& title, const std::string& label,
                                     const std::string& pattern) override {
    json v = relay_.Ask({{"kind", "PickFiles"}, {"title", title}, {"label", label}, {"pattern", pattern}});
    std::vector<std::string> out;
    if (v.is_array())
      for (const json& e : v)
        if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
  }
  std::string PickFolder(const std::string& title, const std::string& start) override {
    return Text(relay_.Ask({{"kind", "PickFolder"}, {"title", title}, {"start", start}}));
  }
  std::string SaveFile(const std::string& title, const std::string& suggested, const std::string& label,
                       const std::string& pattern) override {
    return Text(relay_.Ask({{"kind", "SaveFile"},
                            {"title", title},
                            {"suggested", suggested},
                            {"label", label},
                            {"pattern", pattern}}));
  }
  void SetTitle(const std::string& text) override { relay_.Send({{"type", "title"}, {"text", text}}); }
  bool Confirm(const std::string& title, const std::string& question) override {
    json v = relay_.Ask({{"kind", "Confirm"}, {"title", title}, {"question", question}});
    return v.is_boolean() && v.get<bool>();
  }

 private:
  static std::string Text(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
  Relay& relay_;
};

// The real service client for everything but the browser sign-in, which the test performs
// itself (scripted against the stand-in's sign-in page) and hands over as a token reply when
// the controller asks: the window's sign-in runs in a person's browser, which a page test has
// not got. Cancelling the sign-in (the page's "Cancel") ends the wait.
class TestService final : public ClientService {
 public:
  TestService(std::string site, const std::filesystem::path& dir, Relay& relay)
      : ClientService(NewClient(std::move(site), std::nullopt), dir), relay_(relay) {}

  Result<Tokens> SignIn(const Context& ctx, const std::function<Status(const std::string&)>&) override {
    json reply = relay_.Ask({{"kind", "SignIn"}, {"site", client().Site()}}, ctx);
    if (ctx.Done()) return std::unexpected(*ctx.Err());
    if (!reply.is_object() || GetString(reply, "access_token").empty())
      return Fail("the sign-in was not finished");
    return tokensFromResponse(reply, std::nullopt);
  }

 private:
  Relay& relay_;
};

int Usage() {
  std::cerr << "usage: ostrel_testhost --data DIR --dev-trust http://127.0.0.1:PORT [--retry-unit-ms N] "
               "[--without-pipeline]\n";
  return 2;
}

int Run(int argc, char** argv) {
  std::string data, dev_trust;
  ProcessorOptions processing;
  bool with_pipeline = true;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--without-pipeline") {
      with_pipeline = false;
      continue;
    }
    if (i + 1 == argc) return Usage();
    std::string value = argv[++i];
    if (flag == "--data")
      data = value;
    else if (flag == "--dev-trust")
      dev_trust = value;
    else if (flag == "--retry-unit-ms") {
      char* end = nullptr;
      long ms = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || ms < 0) return Usage();
      processing.retry_unit = std::chrono::milliseconds(ms);
    } else
      return Usage();
  }
  if (data.empty() || !dev_trust.starts_with("http://127.0.0.1:")) return Usage();

  auto pages = ExtractUI(data, kOstrelVersion, OstrelPages());
  if (!pages) {
    std::cerr << "ostrel_testhost: " << pages.error().Message() << '\n';
    return 1;
  }

  Relay relay;
  AppOptions options;
  options.dir = data;
  options.host = std::make_shared<RelayHost>(relay);
  if (const char* site = std::getenv("VORNAK_SITE"); site && *site) {
    SetClientIdentity(OstrelIdentity());  // as the window's service does, before its client exists
    auto service = std::make_shared<TestService>(ChooseSite(""), data, relay);
    options.service = service;
    if (with_pipeline) {
      auto pipeline = MakeOstrelPipeline(*service, data, processing);
      options.pipeline = pipeline.processor;
      options.tools_error = pipeline.tools_error;
    }
  }
  options.transport = kRelayTransport;
  options.dev_trust = dev_trust;
  App app(std::move(options));

  relay.Send({{"type", "ready"}, {"pages", pages->string()}, {"init_script", app.bridge().InitScript()}});
  app.Start();

  std::string line;
  while (std::getline(std::cin, line)) {
    auto msg = ParseJSON(line);
    if (!msg || !msg->is_object()) {
      std::cerr << "ostrel_testhost: not a JSON object: " << line.substr(0, 200) << '\n';
      continue;
    }
    std::string type = GetString(*msg, "type");
    if (type == "message")
      app.bridge().HandleMessage(GetString(*msg, "text"), GetString(*msg, "url"));
    else if (type == "navigation")
      (void)app.bridge().Navigation(GetString(*msg, "url"), true);
    else if (type == "answer")
      relay.Answer(GetInt(*msg, "id"), msg->contains("value") ? (*msg)["value"] : json());
    else if (type == "quit")
      break;
  }
  relay.Close();
  app.Close();
  return 0;
}

}  // namespace
}  // namespace vornak

int main(int argc, char** argv) { return vornak::Run(argc, argv); }
