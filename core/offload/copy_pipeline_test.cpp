#include "core/offload/copy_pipeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "core/offload/sha256.h"
#include "platform/file_io.h"
#include "platform/os_error.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Digest(const std::string& s) {
  Sha256 d;
  d.Update(s.data(), s.size());
  return d.HexDigest();
}

// Streams `data` through the pipeline in pieces as a reader would.
void Stream(CopyPipeline& pipe, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    auto buf = pipe.Acquire();
    size_t n = std::min(buf.size(), data.size() - off);
    std::memcpy(buf.data(), data.data() + off, n);
    pipe.Publish(n);
    off += n;
  }
}

class CopyPipelineTest : public ::testing::Test {
 protected:
  // A new file in the test's folder, or any other path (a device) as it is.
  OutputFile* Create(const fs::path& name) {
    fs::path path = dir_ / name;
    auto f = OutputFile::Create(path, 0644);
    if (!f) throw std::runtime_error("create " + path.string() + ": " + ErrnoText(f.error()));
    files_.push_back(std::make_unique<OutputFile>(std::move(*f)));
    return files_.back().get();
  }
  void CloseAll() { files_.clear(); }
  TestDir folder_{"copy-pipeline"};
  fs::path dir_ = folder_.path();
  std::vector<std::unique_ptr<OutputFile>> files_;
};

// Many small pieces through a two-slot ring: every sink gets every byte in order, file after file,
// and the digest covers exactly one file.
TEST_F(CopyPipelineTest, EverySinkGetsEveryByte) {
  CopyPipeline pipe(3, 2, 4096);
  for (int file = 0; file < 3; ++file) {
    SCOPED_TRACE(file);
    std::string data(size_t(4096 * 37 + file * 1000), '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char((i * 131 + size_t(file)) >> 3);
    std::vector<OutputFile*> sinks;
    for (int s = 0; s < 3; ++s) sinks.push_back(Create(std::to_string(file) + "-" + std::to_string(s)));
    pipe.Begin(sinks);
    Stream(pipe, data);
    auto sum = pipe.Finish();
    CloseAll();
    ASSERT_TRUE(sum);
    EXPECT_EQ(*sum, Digest(data));
    for (int s = 0; s < 3; ++s)
      EXPECT_EQ(ReadFile(dir_ / (std::to_string(file) + "-" + std::to_string(s))), data);
  }
}

// One sink that cannot write: the others still get the file; the failure names the sink.
TEST_F(CopyPipelineTest, FailingSinkIsReported) {
  CopyPipeline pipe(2, 2, 4096);
  OutputFile* good = Create("good");
  OutputFile* bad = Create("/dev/full");  // every write fails with ENOSPC
  pipe.Begin({good, bad});
  std::string data(4096 * 5, 'x');
  Stream(pipe, data);
  auto sum = pipe.Finish();
  ASSERT_FALSE(sum);
  EXPECT_EQ(sum.error().sink, 1u);
  EXPECT_STREQ(sum.error().op, "write");
  EXPECT_EQ(sum.error().err, ENOSPC);
  ASSERT_TRUE(pipe.Failure());
  CloseAll();
  EXPECT_EQ(ReadFile(dir_ / "good"), data);

  // The next file starts clean.
  pipe.Begin({Create("next"), Create("next2")});
  Stream(pipe, "abc");
  pipe.Abandon();
  EXPECT_FALSE(pipe.Failure());
  CloseAll();
}

}  // namespace
}  // namespace vornak
