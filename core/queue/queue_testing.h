// Test support for the queue's tests: a fresh folder for a queue file, and a file's bytes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vornak::queuetest {

// An empty folder "queue-<name>" in the test's temporary folder.
inline std::filesystem::path FreshDir(const std::string& name) {
  std::filesystem::path d = std::filesystem::path(::testing::TempDir()) / ("queue-" + name);
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

inline std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vornak::queuetest
