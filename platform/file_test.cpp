#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

TestDir FreshDir(const std::string& name) { return TestDir(name); }

std::string ReadAt(const File& f, int64_t offset, size_t n) {
  std::string out(n, '\0');
  auto got = f.ReadAt(offset, out);
  if (!got) return "error: " + got.error().Message();
  out.resize(*got);
  return out;
}

TEST(File, ReadsAnyRangeWithoutMovingThePosition) {
  TestDir dir = FreshDir("file-ranges");
  fs::path p = dir / "clip.bin";
  std::string content;
  for (int i = 0; i < 3000; ++i) content += char('a' + i % 26);
  std::ofstream(p, std::ios::binary) << content;

  auto f = File::OpenRead(p);
  ASSERT_TRUE(f) << f.error().Message();
  ASSERT_EQ(f->Size().value(), int64_t(content.size()));
  struct Case {
    int64_t offset;
    size_t n;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0, 5, "abcde"},
           {26 * 50 + 3, 4, "defg"},
           {2990, 100, content.substr(2990)},  // across the end: only what is there
           {3000, 10, ""},                     // at the end
           {5000, 10, ""},                     // past it
       }) {
    EXPECT_EQ(ReadAt(*f, c.offset, c.n), c.want) << "offset " << c.offset;
  }

  // The sequential reads start at the beginning whatever ReadAt did, and see the whole file.
  std::string seen;
  std::string buf(1000, '\0');
  for (;;) {
    auto n = f->Read(std::span(buf.data(), 700));
    ASSERT_TRUE(n) << n.error().Message();
    if (*n == 0) break;
    seen.append(buf, 0, *n);
  }
  EXPECT_EQ(seen, content);
}

TEST(File, CreateEmptiesAndKeepsTheModeItWasGiven) {
  TestDir dir = FreshDir("file-create");
  ::umask(022);
  fs::path p = dir / "page.html";
  std::ofstream(p) << "an older and longer text";
  ::chmod(p.c_str(), 0644);
  fs::path fresh = dir / "new.js";

  for (const fs::path& target : {p, fresh}) {
    auto f = File::Create(target, 0600);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(f->Write("new"));
    ASSERT_TRUE(f->Write(std::string(70000, 'x')));
    ASSERT_TRUE(f->Close());
  }
  EXPECT_EQ(fs::file_size(p), 70003u) << "an existing file is emptied first";
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = File::OpenRead(fresh);
  ASSERT_TRUE(back);
  EXPECT_EQ(ReadAt(*back, 0, 5), "newxx");
}

TEST(File, FailuresCarryTheSystemsReasonAlone) {
  TestDir dir = FreshDir("file-fail");
  auto missing = File::OpenRead(dir / "nothing.mov");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "no such file or directory");

  auto no_folder = File::Create(dir / "no" / "x", 0600);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().Message(), "no such file or directory");

  // A device that is always full: the write must fail, not report success.
  auto full = File::Create("/dev/full", 0600);
  ASSERT_TRUE(full) << full.error().Message();
  auto w = full->Write("bytes");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Message(), "no space left on device");

  // A FIFO (whose open would wait for a writer) and a device are refused at once.
  ASSERT_EQ(::mkfifo((dir / "pipe.mov").c_str(), 0600), 0);
  for (const fs::path& odd : {dir / "pipe.mov", fs::path("/dev/zero")}) {
    auto opened = File::OpenRead(odd);
    ASSERT_FALSE(opened) << odd;
    EXPECT_EQ(opened.error().Message(), "not a regular file");
  }

  // A folder opens for reading on Linux, but reading it fails.
  auto folder = File::OpenRead(dir);
  ASSERT_TRUE(folder);
  std::string buf(10, '\0');
  auto r = folder->ReadAt(0, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "is a directory");
}

}  // namespace
}  // namespace vornak
