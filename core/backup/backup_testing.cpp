/*
 * Sets up the state that the backup tests share and reads back what a run left on disk. A derived
 * fixture that overrides SetUp must call this one first, since the service, client and options are
 * filled here.
 */
#include "core/backup/backup_testing.h"

namespace vornak::fixtures {

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::vector<std::string> filesUnder(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code, a folder that does not exist gives the end iterator and so an empty list.
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

void BackupFixture::SetUp() {
  SetClientIdentity({"vornak-desktop", "Vornak for Windows", "VornakForWindows", "3.0.0"});
  auto s = StartSignedIn();
  ASSERT_TRUE(s) << s.error().Message();
  svc = std::move(s->service);
  client = std::move(s->client);
  opt.data_dir = base / "data";
  opt.root = base / "Vornak Backup";
  // The clock is read at each call, so a test can move it between runs.
  opt.now = [this] { return clock; };
  opt.progress = [this](const std::string& line) {
    lines.push_back(line);
    if (onLine) onLine(line);
  };
}

}  // namespace vornak::fixtures
