// The backup tests' fixture (library vornak_backup_testing): a fresh stand-in with a signed-in desktop
// client, a scratch folder holding the backup folder and the data folder, a test clock and the progress
// lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/api/identity.h"
#include "core/backup/backup_run.h"
#include "core/testing/devservice.h"
#include "platform/test_dir_testing.h"

namespace vornak::fixtures {
namespace fs = std::filesystem;

// A file's bytes ("" when it cannot be read).
std::string readAll(const fs::path& p);
// Every file under `dir`, relative, in sorted order.
std::vector<std::string> filesUnder(const fs::path& dir);

class BackupFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  Result<BackupSummary> Run(const Context& ctx = Context::Background()) {
    return RunBackup(ctx, *client, state, opt);
  }
  // How many calls the stand-in received on a path (and action, when given).
  size_t Calls(const std::string& path, const std::string& action = "") {
    auto calls = svc->CallsTo(path);
    EXPECT_TRUE(calls);
    size_t n = 0;
    for (const auto& c : *calls)
      if (action.empty() || c["action"] == action) ++n;
    return n;
  }
  void Faults(const std::string& body) {
    auto s = svc->Faults(ParseJSON(body).value());
    ASSERT_TRUE(s) << s.error().Message();
  }
  fs::path Production(const std::string& name) { return opt.root / "Productions" / name; }

  std::unique_ptr<DevService> svc;
  std::unique_ptr<Client> client;
  TestDir folder{"backup-run"};
  fs::path base = folder.path();
  BackupOptions opt;
  BackupState state;
  Time clock = *ParseRFC3339("2026-03-14T09:15:00Z");
  std::vector<std::string> lines;
  std::function<void(const std::string&)> onLine;
};

}  // namespace vornak::fixtures
