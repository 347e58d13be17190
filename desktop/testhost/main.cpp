// desktop_testhost: the desktop program's real controller without its window, for the page
// tests in a real browser (e2e/host.mjs). It stands where the window would, as ostrel_testhost
// does for the proxy program, and speaks the same lines of JSON: stdin carries
// {"type":"message","text","url"}, {"type":"navigation","url"} (what the window's navigation
// policy sees, the loopback redirect of a sign-in included), {"type":"answer","id","value"} and
// {"type":"quit"}; stdout carries {"type":"ready","pages","init_script","home"} once, then
// "eval <script>" lines, dialogs, {"type":"navigate","url"} (the controller moves the window),
// {"type":"cancelled","url"} (a navigation the policy refused), {"type":"open_external","url"},
// {"type":"open_path","path"}, {"type":"run_program","path"} and {"type":"title","text"}.
//
//   desktop_testhost --data DIR --home DIR --dev-trust http://127.0.0.1:PORT
//
// The service is the one VORNAK_SITE names (with VORNAK_DESKTOP_DEV=1 for the stand-in).
// Messages are trusted only from the given development origin, as the window trusts its own.
#include <iostream>
#include <string>

#include "core/api/site.h"
#include "core/base/json.h"
#include "core/bridge/extract_ui.h"
#include "core/bridge/relay_testing.h"
#include "desktop/app/app.h"
#include "desktop/ui/pages.h"

namespace vornak::desktop {
namespace {

int Usage() {
  std::cerr << "usage: desktop_testhost --data DIR --home DIR --dev-trust http://127.0.0.1:PORT\n";
  return 2;
}

int Run(int argc, char** argv) {
  std::string data, home, dev_trust;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--data")
      data = value;
    else if (flag == "--home")
      home = value;
    else if (flag == "--dev-trust")
      dev_trust = value;
    else
      return Usage();
  }
  if (data.empty() || home.empty() || !dev_trust.starts_with("http://127.0.0.1:")) return Usage();

  relay::Relay relay;
  DesktopOptions options;
  options.site = ChooseSite("");
  options.dir = data;
  options.home = home;
  options.host = std::make_shared<relay::RelayHost>(relay);
  options.transport = relay::kRelayTransport;
  options.dev_trust = dev_trust;
  auto made = App::New(std::move(options));
  if (!made) {
    std::cerr << "desktop_testhost: " << made.error().Message() << '\n';
    return 1;
  }
  App& app = **made;
  auto pages = ExtractUI(data, kVersion, DesktopPages());
  if (!pages) {
    std::cerr << "desktop_testhost: " << pages.error().Message() << '\n';
    return 1;
  }
  relay.Send({{"type", "ready"},
              {"pages", pages->string()},
              {"init_script", app.InitScript()},
              {"home", app.HomeURL()}});
  app.Start();

  std::string line;
  while (std::getline(std::cin, line)) {
    auto msg = ParseJSON(line);
    if (!msg || !msg->is_object()) {
      std::cerr << "desktop_testhost: not a JSON object: " << line.substr(0, 200) << '\n';
      continue;
    }
    std::string type = GetString(*msg, "type");
    if (type == "message") {
      app.HandleMessage(GetString(*msg, "text"), GetString(*msg, "url"));
    } else if (type == "navigation") {
      std::string url = GetString(*msg, "url");
      if (app.Navigation(url, true)) relay.Send({{"type", "cancelled"}, {"url", url}});
    } else if (type == "answer") {
      relay.Answer(GetInt(*msg, "id"), msg->contains("value") ? (*msg)["value"] : json());
    } else if (type == "quit") {
      break;
    }
  }
  relay.Close();
  app.Close();
  return 0;
}

}  // namespace
}  // namespace vornak::desktop

int main(int argc, char** argv) { return vornak::desktop::Run(argc, argv); }
