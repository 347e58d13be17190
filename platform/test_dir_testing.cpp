#include "platform/test_dir_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/make_dirs.h"

namespace vornak {
namespace {

std::filesystem::path tempRoot() {
  const char* root = std::getenv("TEST_TMPDIR");
  if (root != nullptr && *root != '\0') return root;
  std::error_code ec;
  std::filesystem::path system = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : system;
}

// Lets the owner into every folder again: a test may have taken the write permission away to
// make a write fail, and the folder's contents could not be removed otherwise.
void allowOwner(const std::filesystem::path& top) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::permissions(top, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
}

}  // namespace

TestDir::TestDir(std::string_view name) {
  auto made = MakeUniqueDir(tempRoot(), "vornak-" + std::string(name) + "-", 0700);
  if (!made) {
    ADD_FAILURE() << "could not make a test folder in " << tempRoot() << ": " << made.error().Message();
    return;
  }
  path_ = *made;
}

TestDir::~TestDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (ec) {
    allowOwner(path_);
    ec.clear();
    std::filesystem::remove_all(path_, ec);
  }
  if (ec || std::filesystem::exists(path_)) {
    ADD_FAILURE() << "could not remove the test folder " << path_ << ": " << ec.message();
  }
}

}  // namespace vornak
