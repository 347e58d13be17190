// Test support for the queue's tests: a fresh folder for a queue file, and a file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/test_dir_testing.h"

namespace vornak::queuetest {

// An empty folder "vornak-queue-<name>-…" of the test's own, removed when it goes.
inline TestDir FreshDir(const std::string& name) { return TestDir("queue-" + name); }

inline std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vornak::queuetest
