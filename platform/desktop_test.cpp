#include "platform/desktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The desktop's helpers as small scripts first on PATH: each writes the arguments it was given,
// one a line, to "<name>.args" and ends with the exit status the case gives it (-1: not there).
class FakeDesktop {
 public:
  FakeDesktop(const fs::path& dir, int dbus_status, int open_status) : dir_(dir) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "bin");
    write("dbus-send", dbus_status);
    write("xdg-open", open_status);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  }
  ~FakeDesktop() { ::setenv("PATH", old_path_.c_str(), 1); }

  // The arguments `name` was started with, waiting a moment for a helper still starting;
  // empty when it was not started.
  std::string Args(const std::string& name, std::chrono::milliseconds wait = 2s) const {
    fs::path file = dir_ / (name + ".args");
    for (auto end = std::chrono::steady_clock::now() + wait;
         !fs::exists(file) && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(20ms);  // written in one go, but let it finish
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void write(const std::string& name, int status) {
    if (status < 0) return;
    fs::path script = dir_ / "bin" / name;
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (dir_ / (name + ".args")).string()
                          << "'\nexit " << status << "\n";
    fs::permissions(script, fs::perms(0755));
  }
  fs::path dir_;
  std::string old_path_;
};

TEST(RevealFile, ShowsTheFileOrOpensItsFolderOrSaysItCouldNot) {
  TestDir scratch("reveal");
  const fs::path root = scratch / "reveal";
  const fs::path folder = root / "cards" / "Day 1 #2 100%";
  const fs::path clip = folder / "A001 été.mov";
  const struct {
    const char* name;
    int dbus, open;  // exit statuses; -1: the program is not installed
    bool ok, folder_opened;
  } cases[] = {
      {"a file manager shows the file", 0, 0, true, false},
      {"no file manager on the bus: the folder opens", 1, 0, true, true},
      {"no D-Bus tools: the folder opens", -1, 0, true, true},
      {"nothing could show it", 1, 3, false, true},
      {"no desktop tools at all", -1, -1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop(root / "desktop", c.dbus, c.open);
    fs::create_directories(folder);
    std::ofstream(clip) << "x";
    Status r = RevealFile(clip);
    EXPECT_EQ(bool(r), c.ok) << (r ? "" : r.error().Message());
    if (c.dbus >= 0) {
      // The address is percent-encoded: "#" would start a fragment, "%" an escape.
      EXPECT_NE(desktop.Args("dbus-send")
                    .find("array:string:file://" + root.string() +
                          "/cards/Day%201%20%232%20100%25/A001%20%C3%A9t%C3%A9.mov\n"),
                std::string::npos)
          << desktop.Args("dbus-send");
      EXPECT_NE(desktop.Args("dbus-send").find("--print-reply"), std::string::npos)
          << "the answer is waited for, so a failure is seen";
    }
    EXPECT_EQ(desktop.Args("xdg-open", c.folder_opened ? 2s : 300ms),
              c.folder_opened ? folder.string() + "\n" : "");
    if (!c.ok) {
      EXPECT_NE(r.error().Message().find(folder.string()), std::string::npos) << r.error().Message();
    }
  }
}

}  // namespace
}  // namespace vornak
