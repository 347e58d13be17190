// ostrel_testhost: the proxy program's real controller without its window, for the page tests
// and benchmarks in a real browser (e2e/host.mjs). It stands where the window would: the relay
// serves the page folder this program extracts, carries the page's messages here over a
// loopback WebSocket, and runs what this program asks of the window (scripts, dialogs, opening
// addresses) on the test's terms.
//
//   ostrel_testhost --data DIR --dev-trust http://127.0.0.1:PORT [--retry-unit-ms N] [--rc-period-ms N]
//                   [--without-pipeline]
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
// --rc-period-ms shortens the rough-cut loop's 8 s beat, so that a test follows an order from
// payment to the finished cut in seconds; --without-pipeline leaves it out, for tests that draw a queue
// seeded in every state and need it to stay as seeded.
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
#include "core/bridge/relay_testing.h"
#include "ostrel/app/app.h"
#include "ostrel/app/pipeline.h"
#include "ostrel/app/service.h"
#include "ostrel/ui/pages.h"

namespace vornak {
namespace {

using relay::kRelayTransport;
using relay::Relay;
using relay::RelayHost;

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
               "[--rc-period-ms N] [--without-pipeline]\n";
  return 2;
}

int Run(int argc, char** argv) {
  std::string data, dev_trust;
  ProcessorOptions processing;
  std::chrono::milliseconds rc_period{8000};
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
    else if (flag == "--retry-unit-ms" || flag == "--rc-period-ms") {
      char* end = nullptr;
      long ms = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || ms < 0) return Usage();
      (flag == "--rc-period-ms" ? rc_period : processing.retry_unit) = std::chrono::milliseconds(ms);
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
  options.automation_period = rc_period;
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
