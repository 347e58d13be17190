// Opens the real window on a small check page and verifies the bridge end to end: the injected
// object, the isolated-world relay with the document's URL, replies and events, the close hook.
// Usage: window_smoke PAGE_DIR SCREENSHOT.png RESULT.json  (run under Xvfb by window_smoke_test.sh)
#include <fstream>
#include <iostream>

#include "core/bridge/bridge.h"
#include "shell/window.h"

using namespace vornak;

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::string page_dir = argv[1], screenshot = argv[2], result_path = argv[3];
  std::shared_ptr<Host> host;
  json result;

  BridgeConfig bc;
  bc.object_name = "vornakOstrel";
  bc.program_name = "Ostrel";
  bc.app_origin = "vornak://check";
  bc.eval = [&](const std::string& s) { host->Eval(s); };
  TaskRunner tasks;
  std::unique_ptr<Bridge> bridge;
  bc.dispatch = [&](const std::string& method, const json& params, Trust) -> DispatchResult {
    if (method == "echo") {
      bridge->Emit("ping", "pong");
      return std::optional<json>(params);
    }
    if (method == "done") {
      result = params;
      std::ofstream(result_path) << result.dump();
      // Closing goes through the close hook like a user's click would.
      host->Eval("window.close()");
      std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::exit(0);
      }).detach();
    }
    return std::optional<json>();
  };
  bridge = std::make_unique<Bridge>(bc, tasks);

  WindowOptions o;
  o.title = "Window check";
  o.browser_data_dir =
      std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/window-smoke-data";
  o.page_host = "check";
  o.page_dir = page_dir;
  o.start_url = bridge->HomeURL();
  o.init_script = bridge->InitScript();
  o.width = 800, o.height = 500;
  o.screenshot_path = screenshot;
  o.on_ready = [&](std::shared_ptr<Host> h) { host = h; };
  o.on_message = [&](const std::string& text, const std::string& url) { bridge->HandleMessage(text, url); };
  o.on_navigation = [&](const std::string& url, bool user) { return bridge->Navigation(url, user); };
  o.on_new_window = [&](const std::string& url) { bridge->NewWindow(url); };
  Run(o, &argc, &argv);
  return 0;
}
