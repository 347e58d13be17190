#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace vornak {
namespace {

TEST(SingleInstance, SecondRaisesFirstAndAfterwardsTakesOver) {
  std::string name = "Local\\VornakTest" + std::to_string(getpid());
  std::atomic<int> raised = 0;
  auto first = SingleInstance::Acquire(name, [&] { ++raised; });
  ASSERT_NE(first, nullptr);

  // The flock is per open file: a second process sees it taken.
  pid_t pid = fork();
  if (pid == 0) _exit(SingleInstance::Acquire(name, nullptr) ? 1 : 0);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < 200 && raised == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(raised, 1);

  first.reset();
  auto again = SingleInstance::Acquire(name, nullptr);
  EXPECT_NE(again, nullptr);
}

// Sets an environment variable (or unsets it, for nullopt) until the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Without a runtime folder the lock lives in the user's own data root, so a lock file that any
// other local user can make in the shared temporary folder never stops the program.
TEST(SingleInstance, WithoutRuntimeFolderLocksInUsersOwnFolder) {
  namespace fs = std::filesystem;
  const fs::path data = fs::temp_directory_path() / ("vornak-instance-" + std::to_string(getpid()));
  ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  ScopedEnv home("XDG_DATA_HOME", data.string());
  const std::string base = "VornakTest" + std::to_string(getpid());
  // Locks held by "someone else" wherever a shared folder would put them.
  const fs::path user_tmp = "/tmp/vornak-" + std::to_string(getuid());
  const bool had_user_tmp = fs::exists(user_tmp);
  std::vector<int> held;
  for (const fs::path& shared : {fs::path("/tmp") / (base + ".lock"), user_tmp / (base + ".lock")}) {
    std::error_code ec;
    fs::create_directories(shared.parent_path(), ec);
    int fd = open(shared.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) held.push_back(fd);
  }
  ASSERT_FALSE(held.empty());

  EXPECT_EQ(RuntimeDir(), (data / "Vornak" / "run").string());
  auto first = SingleInstance::Acquire("Local\\" + base, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_TRUE(fs::exists(data / "Vornak" / "run" / (base + ".lock")));
  struct stat st {};
  ASSERT_EQ(stat((data / "Vornak" / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  first.reset();
  for (int fd : held) close(fd);
  fs::remove(fs::path("/tmp") / (base + ".lock"));
  fs::remove(user_tmp / (base + ".lock"));
  if (!had_user_tmp) fs::remove(user_tmp);
  fs::remove_all(data);
}

}  // namespace
}  // namespace vornak
