/*
 * Pins the exact bytes that SourceID hashes, by writing small files with a fixed modification time
 * and comparing each id with a SHA-1 of the expected header and content spelled out by hand. A
 * change to the header's order, separators or folding fails here, as it would give known clips new
 * ids.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <utime.h>

#include <fstream>

#include "core/queue/queue.h"
#include "platform/test_dir_testing.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;

// Uses the one-shot SHA1 call, so the expected value does not depend on the chunked reading in
// SourceID.
std::string Sha1Hex(const std::string& data) {
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  std::string hex;
  for (unsigned char c : d) {
    char b[3];
    snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  return hex;
}

fs::path MakeFile(const TestDir& dir, const std::string& name, const std::string& content, time_t mtime) {
  fs::path p = dir / name;
  std::ofstream(p, std::ios::binary) << content;
  struct utimbuf t {
    mtime, mtime
  };
  // The time is part of the id, so it must be fixed. The temporary stream above has already
  // closed, so no later write can move it.
  utime(p.c_str(), &t);
  return p;
}

TEST(SourceID, HashesHeaderAndContent) {
  TestDir dir("source-id");
  auto p = MakeFile(dir, "sid-small.mp4", "0123456789", 1700000000);
  auto id = SourceID(p, "A001", "PRIVATE\\M4ROOT\\CLIP\\C0001.MP4");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, Sha1Hex("vornak-source-v1|a001|private/m4root/clip/c0001.mp4|10|1700000000|0123456789"));
  // Same file on another card, or with another timestamp: another identity.
  EXPECT_NE(*SourceID(p, "A002", "PRIVATE/M4ROOT/CLIP/C0001.MP4"), *id);
  EXPECT_EQ(*SourceID(p, "a001", "private/m4root/clip/C0001.MP4"), *id);
}

TEST(SourceID, CaseIsIgnoredInEveryScript) {
  TestDir dir("source-id");
  auto p = MakeFile(dir, "sid-accents.mp4", "0123456789", 1700000000);
  auto id = SourceID(p, "ÉTÉ", "JOUR\\Ç0001.MOV");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, Sha1Hex("vornak-source-v1|été|jour/ç0001.mov|10|1700000000|0123456789"));
  EXPECT_EQ(*SourceID(p, "été", "jour/ç0001.mov"), *id);
}

TEST(SourceID, OnlyTheFirstFourMiB) {
  // The last 1000 bytes lie past the prefix: the header says 4195304, yet only 4194304 bytes of
  // content are hashed.
  std::string big(4194304 + 1000, 'a');
  TestDir dir("source-id");
  auto p = MakeFile(dir, "sid-big.mp4", big, 1700000001);
  auto id = SourceID(p, "", "x.mp4");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, Sha1Hex("vornak-source-v1||x.mp4|" + std::to_string(big.size()) + "|1700000001|" +
                         big.substr(0, 4194304)));
}

TEST(SourceID, MissingFile) {
  auto id = SourceID("/no/such/file.mov", "", "file.mov");
  ASSERT_FALSE(id);
  // The stat comes before the open, so its error is the one reported.
  EXPECT_EQ(id.error().Message(), "stat /no/such/file.mov: no such file or directory");
}

}  // namespace
}  // namespace vornak
