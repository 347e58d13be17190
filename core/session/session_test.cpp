/*
 * Checks that a saved session comes back intact for its owner and that altered, unencrypted or
 * foreign files count as signed out. The fixture gives each test its own folder and points
 * XDG_DATA_HOME into it; changing that variable is how a test becomes another user.
 */
#include "core/session/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/secret.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vornak-session-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
    // this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    dir = root / "Ostrel";
    fs::create_directories(dir);
    setenv("XDG_DATA_HOME", (root / "user-a").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(root);
  }
  std::string FileText() {
    std::ifstream in(dir / "session.bin", std::ios::binary);
    std::ostringstream b;
    b << in.rdbuf();
    return b.str();
  }
  void WriteFile(const std::string& s) { std::ofstream(dir / "session.bin", std::ios::binary) << s; }

  fs::path root, dir;
  Tokens tokens{"at_access",
                "rt_refresh",
                Time::FromUnixSeconds(1700000000),
                Time::FromUnixSeconds(1800000000),
                "Test Editor",
                "editor@example.com"};
};

TEST_F(SessionTest, RoundTripEncryptedAndPrivate) {
  SaveSession(dir, tokens);
  std::string raw = FileText();
  EXPECT_FALSE(raw.empty());
  EXPECT_EQ(raw.find("at_access"), std::string::npos);
  EXPECT_EQ(raw.find("editor@example.com"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((dir / "session.bin").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(LoadSession(dir), tokens);

  SaveSession(dir, std::nullopt);
  EXPECT_FALSE(fs::exists(dir / "session.bin"));
  EXPECT_EQ(LoadSession(dir), std::nullopt);
}

TEST_F(SessionTest, BadFilesAreSignedOut) {
  SaveSession(dir, tokens);
  std::string good = FileText();

  std::string tampered = good;
  // Flips one bit in the middle and keeps the length, so the damage can be noticed only from the
  // content.
  tampered[tampered.size() / 2] ^= 0x20;
  WriteFile(tampered);
  EXPECT_EQ(LoadSession(dir), std::nullopt) << "tampered";

  WriteFile(tokens.ToJSON().dump());
  EXPECT_EQ(LoadSession(dir), std::nullopt) << "plain JSON is never trusted";

  WriteFile(good);
  setenv("XDG_DATA_HOME", (root / "user-b").c_str(), 1);
  EXPECT_EQ(LoadSession(dir), std::nullopt) << "another user's key";
  setenv("XDG_DATA_HOME", (root / "user-a").c_str(), 1);
  // The same bytes load again under the first user, so the refusal above came from the changed
  // user and not from the file.
  EXPECT_EQ(LoadSession(dir), tokens);

  Tokens no_refresh = tokens;
  no_refresh.Refresh = "";
  SaveSession(dir, no_refresh);
  EXPECT_EQ(LoadSession(dir), std::nullopt) << "empty refresh token";
}

}  // namespace
}  // namespace vornak
