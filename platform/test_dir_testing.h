// A folder of one test's own, for every test that writes files: made fresh under the test run's
// temporary root and removed with everything in it when the test ends, so a run leaves nothing
// behind. Test-only (vornak_platform_testing).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vornak {

// "vornak-<name>-<random>" under $TEST_TMPDIR (else the system's temporary folder, which follows
// $TMPDIR): tests running side by side never share one. A folder that cannot be made or removed
// fails the running test, naming it, instead of being left behind unnoticed.
class TestDir {
 public:
  explicit TestDir(std::string_view name);
  ~TestDir();
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Stands for its path wherever one is taken, for as long as the folder lives.
  operator const std::filesystem::path&() const { return path_; }  // NOLINT(google-explicit-constructor)
  std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }

 private:
  std::filesystem::path path_;
};

}  // namespace vornak
