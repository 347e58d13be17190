// Test-only: a program's window replaced by a relay over line-delimited JSON on stdout, for the
// page tests' hosts (ostrel/testhost, desktop/testhost, driven by e2e/host.mjs). The relay
// carries scripts to run in the page, dialogs (answered by the test), and the addresses, paths
// and programs the controller would hand to the desktop.
//
// Threads: the controller calls the host from any thread; writes to stdout are serialised, and
// each dialog waits for its answer (Answer, from the thread reading stdin) or for Close.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/json.h"
#include "core/bridge/bridge.h"
#include "core/bridge/host.h"

namespace vornak::relay {

// The relay's page shim defines this object before the injected page script runs.
extern const BridgeTransport kRelayTransport;

class Relay {
 public:
  void Send(const json& msg);
  // A delivery script goes out as the plain line "eval <script>" (one with a line break, which
  // the bridge never sends, as {"type":"eval","script"}).
  void SendScript(const std::string& script);
  // Asks the relay ({"type":"dialog","id",…}) and waits for the test's answer; null when the
  // relay has gone or `ctx` ended the wait ({"type":"dialog_gone","id"} then follows).
  json Ask(json question, const Context& ctx = Context::Background());
  void Answer(int64_t id, json value);
  void Close();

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
  Status OpenExternal(const std::string& address) override;
  Status OpenPath(const std::string& path) override;
  std::string PickFile(const std::string& title, const std::string& label,
                       const std::string& pattern) override;
  std::vector<std::string> PickFiles(const std::string& title, const std::string& label,
                                     const std::string& pattern) override;
  std::string PickFolder(const std::string& title, const std::string& start) override;
  std::string SaveFile(const std::string& title, const std::string& suggested, const std::string& label,
                       const std::string& pattern) override;
  void SetTitle(const std::string& text) override;
  bool Confirm(const std::string& title, const std::string& question) override;
  void Navigate(const std::string& url) override;
  Status RunProgram(const std::string& program, const std::vector<std::string>& args) override;

 private:
  Relay& relay_;
};

}  // namespace vornak::relay
