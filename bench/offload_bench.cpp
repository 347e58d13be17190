// The CPU side of a card offload, with the disks taken out (source and copies on tmpfs): one
// pass over a 256 MiB file that hashes it and writes it to two copies, and one check of a copy,
// each done the plain way (one 4 MiB buffer: read, then hash, then write, in turns) and through the
// offload's ring (reading overlaps hashing and writing). Compare the bytes per second of each
// pair; on a machine with two free cores the ring should approach the digest's speed.
//
//   build/bench/offload_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/offload/copy_pipeline.h"
#include "core/offload/offload.h"
#include "core/offload/sha256.h"
#include "platform/file_io.h"

namespace vornak {
namespace {

namespace fs = std::filesystem;
constexpr size_t kFileBytes = size_t(256) << 20;
constexpr size_t kPiece = 4 << 20;  // the one-buffer way's buffer, and the test file's pieces

// A scratch folder on tmpfs holding the source file, removed at exit.
struct Scratch {
  fs::path dir;
  fs::path source;
  Scratch() {
    std::string tmpl = "/dev/shm/offload-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    source = dir / "card.bin";
    std::vector<char> piece(kPiece);
    uint32_t x = 12345;
    int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (size_t done = 0; done < kFileBytes; done += kPiece) {
      for (auto& c : piece) c = char((x = x * 1664525u + 1013904223u) >> 24);
      if (::write(fd, piece.data(), piece.size()) != ssize_t(piece.size())) std::abort();
    }
    ::close(fd);
  }
  ~Scratch() { fs::remove_all(dir); }
};

Scratch& scratch() {
  static Scratch s;
  return s;
}

std::vector<OutputFile> createCopies(int n) {
  std::vector<OutputFile> copies;
  for (int i = 0; i < n; ++i) {
    auto f = OutputFile::Create(scratch().dir / ("copy" + std::to_string(i)), 0644);
    if (!f) std::abort();
    copies.push_back(std::move(*f));
  }
  return copies;
}

// The plain way: one buffer, every step waiting for the one before.
void BM_CardPassOneBuffer(benchmark::State& state) {
  std::vector<std::byte> buf(kPiece);
  for (auto _ : state) {
    int src = ::open(scratch().source.c_str(), O_RDONLY);
    auto copies = createCopies(2);
    Sha256 digest;
    for (;;) {
      ssize_t n = ::read(src, buf.data(), buf.size());
      if (n <= 0) break;
      digest.Update(buf.data(), size_t(n));
      for (OutputFile& copy : copies)
        if (!copy.WriteAll(buf.data(), size_t(n))) state.SkipWithError("write failed");
    }
    for (OutputFile& copy : copies) (void)copy.Flush();
    benchmark::DoNotOptimize(digest.HexDigest());
    copies.clear();
    ::close(src);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_CardPassOneBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The offload's way: read ahead while the digest and the writes of earlier pieces run.
void BM_CardPassRing(benchmark::State& state) {
  CopyPipeline ring(2);
  for (auto _ : state) {
    int src = ::open(scratch().source.c_str(), O_RDONLY);
    auto copies = createCopies(2);
    ring.Begin({&copies[0], &copies[1]});
    for (;;) {
      auto buf = ring.Acquire();
      ssize_t n = ::read(src, buf.data(), buf.size());
      if (n <= 0) break;
      ring.Publish(size_t(n));
    }
    auto sum = ring.Finish();
    if (!sum) state.SkipWithError("write failed");
    copies.clear();
    ::close(src);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_CardPassRing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckOneBuffer(benchmark::State& state) {
  std::vector<std::byte> buf(kPiece);
  for (auto _ : state) {
    int src = ::open(scratch().source.c_str(), O_RDONLY);
    Sha256 digest;
    for (ssize_t n; (n = ::read(src, buf.data(), buf.size())) > 0;) digest.Update(buf.data(), size_t(n));
    benchmark::DoNotOptimize(digest.HexDigest());
    ::close(src);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_CheckOneBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckRing(benchmark::State& state) {
  CopyPipeline ring(0);
  for (auto _ : state) {
    auto sum = hashFile(Context::Background(), scratch().source, ring, nullptr);
    if (!sum) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}
BENCHMARK(BM_CheckRing)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vornak

BENCHMARK_MAIN();
