/*
 * Runs Protect and Unprotect against a real key file in a temporary data folder. Pointing
 * XDG_DATA_HOME elsewhere stands in for switching users, while the last test forks and really
 * changes the user id. Since the variable belongs to the whole process, a test that changes it
 * must set it back before using the first key again.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/appdata.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// Each test gets its own user data folder (the key lives there).
class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vornak-secret-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so pattern holds the real path afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    home = pattern;
    UseDataHome(home / "a");
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(home);
  }
  static void UseDataHome(const fs::path& p) { setenv("XDG_DATA_HOME", p.c_str(), 1); }
  fs::path home;
};

TEST_F(SecretTest, RoundTripNeverInTheClear) {
  const std::string plain = R"({"access_token":"at_secret-value","refresh_token":"rt_other"})";
  auto sealed = Protect(plain);
  ASSERT_TRUE(sealed) << sealed.error().Message();
  EXPECT_EQ(sealed->find("at_secret-value"), std::string::npos);
  EXPECT_EQ(sealed->find("access_token"), std::string::npos);
  auto again = Protect(plain);
  EXPECT_NE(*again, *sealed) << "a fresh nonce each time";
  auto back = Unprotect(*sealed);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, plain);

  EXPECT_EQ(Protect("").value(), "");
  EXPECT_EQ(Unprotect("").value(), "");

  struct stat st {};
  ASSERT_EQ(stat((VornakDataRoot() / "session.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(SecretTest, TamperedOrForeignDataFails) {
  auto sealed = Protect("payload").value();
  // The 7-byte payload seals to 39 bytes, so indexes 0, 5, 19 and 38 hit the magic, the nonce, the
  // encrypted text and the tag.
  for (size_t i : {size_t(0), size_t(5), sealed.size() / 2, sealed.size() - 1}) {
    std::string bad = sealed;
    bad[i] ^= 1;
    EXPECT_FALSE(Unprotect(bad)) << "byte " << i;
  }
  // At 38 bytes this passes the length check and is refused by the tag comparison.
  EXPECT_FALSE(Unprotect(sealed.substr(0, sealed.size() - 1)));
  EXPECT_FALSE(Unprotect("{\"access_token\":\"x\"}"));

  UseDataHome(home / "b");  // another user's key
  auto other = Unprotect(sealed);
  ASSERT_FALSE(other);
  UseDataHome(home / "a");
  // Opening it with the first folder again shows that the folder made the difference, not the
  // data.
  EXPECT_TRUE(Unprotect(sealed));
}

TEST_F(SecretTest, KeyOthersCanReadIsRefused) {
  auto sealed = Protect("payload").value();
  ASSERT_EQ(chmod((VornakDataRoot() / "session.key").c_str(), 0644), 0);
  EXPECT_FALSE(Unprotect(sealed));
  // Protect fails too: the file exists, so no new key takes its place.
  EXPECT_FALSE(Protect("payload"));
}

// The real account boundary: another user id cannot read the data even with the same folder.
TEST_F(SecretTest, AnotherAccountCannotUnprotect) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto sealed = Protect("payload").value();
  fs::path theirs = home / "nobody";
  fs::create_directories(theirs);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  // mkdtemp makes the folder 0700; the other user must be able to pass through it to reach its
  // own.
  ASSERT_EQ(chmod(home.c_str(), 0755), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, because after setuid the process may no longer change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // With the owner's folder: the key is not readable. With a folder of its own: a new key.
    bool owner_folder = !Unprotect(sealed);
    UseDataHome(theirs);
    // The first Unprotect finds no key; Protect then makes one, so the second fails with a key
    // that is there but differs.
    bool own_folder = !Unprotect(sealed) && Protect("x").has_value() && !Unprotect(sealed);
    // _exit ends the child without running the fixture's TearDown, which would remove the folder
    // the parent still uses.
    _exit(owner_folder && own_folder ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vornak
