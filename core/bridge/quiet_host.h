// A window that shows nothing and asks nobody, for benchmarks that run a program's logic without
// one: scripts and titles are dropped, dialogs answer "cancelled", opening does nothing. Override
// Eval or SetTitle to look at what the logic sends. Any thread.
#pragma once

#include <string>
#include <vector>

#include "core/bridge/host.h"

namespace vornak {

class QuietHost : public Host {
 public:
  void Eval(const std::string&) override {}
  Status OpenExternal(const std::string&) override { return {}; }
  Status OpenPath(const std::string&) override { return {}; }
  std::string PickFile(const std::string&, const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> PickFiles(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  std::string PickFolder(const std::string&, const std::string&) override { return {}; }
  std::string SaveFile(const std::string&, const std::string&, const std::string&,
                       const std::string&) override {
    return {};
  }
  void SetTitle(const std::string&) override {}
  bool Confirm(const std::string&, const std::string&) override { return false; }
};

}  // namespace vornak
