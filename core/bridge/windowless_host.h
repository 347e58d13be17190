// What a controller has where there is no window (the command-line tool, tests): scripts are
// dropped, dialogs answer "cancelled", nothing is shown. Subclasses take over what they can do.
#pragma once

#include <string>
#include <vector>

#include "core/bridge/host.h"

namespace vornak {

class WindowlessHost : public Host {
 public:
  void Eval(const std::string&) override {}
  Status OpenExternal(const std::string&) override { return Fail("there is no window to open that from"); }
  Status OpenPath(const std::string&) override { return Fail("there is no window to show files in"); }
  std::string PickFile(const std::string&, const std::string&, const std::string&) override { return ""; }
  std::vector<std::string> PickFiles(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  std::string PickFolder(const std::string&, const std::string&) override { return ""; }
  std::string SaveFile(const std::string&, const std::string&, const std::string&,
                       const std::string&) override {
    return "";
  }
  void SetTitle(const std::string&) override {}
  bool Confirm(const std::string&, const std::string&) override { return false; }
};

}  // namespace vornak
