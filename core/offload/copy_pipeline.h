// Fans one file's bytes out, as they are read, to a SHA-256 digest and to several open files at
// once, so that reading the card, hashing and writing every copy overlap: the slowest device, not
// one core's digest speed, sets the pace. Offload reads each card file once through it.
//
// Memory is fixed for the pipeline's life: a ring of `slots` buffers of `piece` bytes, allocated
// once (aligned to 4096 bytes for direct reads), whatever the size of the files. The default ring
// is 8 pieces of 512 KiB: 4 MiB in all, small enough that a piece the reader has just copied is
// still in the processor's cache when it is hashed and written (a ring of 4 MiB pieces was slower
// than one buffer for that reason). Each copy is streamed to its disk as it is written (at most
// 8 MiB per copy on its way), and its cached pages are dropped once they are on the disk, so
// finishing a file flushes only its tail and nothing of the copy is left in the page cache.
//
// Threads: the pipeline owns one hashing thread and one writing thread per sink; the destructor
// joins them. All public members are called by the one thread that reads (the owner). The files
// handed to Begin stay owned by the caller, who closes them after Finish or Abandon.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/offload/sha256.h"
#include "platform/file_io.h"

namespace vornak {

// A sink that could not take the file: which one, the operation ("write", "flush") and the system's
// error number.
struct SinkFailure {
  size_t sink = 0;
  const char* op = "";
  int err = 0;
};

class CopyPipeline {
 public:
  static constexpr size_t kPiece = 512 << 10;
  static constexpr size_t kSlots = 8;

  CopyPipeline(size_t sinks, size_t slots = kSlots, size_t piece = kPiece);
  ~CopyPipeline();
  CopyPipeline(const CopyPipeline&) = delete;
  CopyPipeline& operator=(const CopyPipeline&) = delete;

  // Starts a file: from now on every published byte goes to the digest and to *files[i] for each
  // sink i (just created, empty). Sinks beyond files.size() sit this file out, so a pipeline
  // given no files only hashes (reading and hashing still overlap).
  void Begin(std::vector<OutputFile*> files);
  // The next free buffer to read into (waits while every buffer is still being hashed or written).
  std::span<std::byte> Acquire();
  // Hands the first n bytes of the buffer from Acquire to the digest and every sink.
  void Publish(size_t n);
  // The first sink that failed in this file, if any. A failed sink skips the rest of the file,
  // so the reader should stop and Abandon.
  std::optional<SinkFailure> Failure() const;
  // Waits until every piece is hashed and written, flushes every sink to its disk (in parallel)
  // and drops the file's cached pages. Returns the file's SHA-256 (lower-case hex) or the first
  // failure, by sink order.
  std::expected<std::string, SinkFailure> Finish();
  // Gives the file up: pieces not yet written are skipped. Returns once no thread touches the
  // sinks' files any more.
  void Abandon();

 private:
  struct Slot {
    std::byte* data = nullptr;
    size_t len = 0;
    size_t pending = 0;  // consumers (the hasher and every sink) not yet done with it
  };
  struct Sink {
    OutputFile* file = nullptr;  // null: not taking part in this file
    int64_t written = 0;         // bytes of this file written so far
    int64_t started = 0;         // bytes sent on their way to the disk
    int64_t settled = 0;         // bytes known to be on the disk and dropped from the cache
    std::optional<SinkFailure> failure;
    uint64_t next = 0;  // sequence number of the next piece to write
    uint64_t flushes = 0;
    std::thread thread;
  };

  void hashLoop();
  void sinkLoop(size_t index);
  void retire(Slot& slot);
  void waitDrained(std::unique_lock<std::mutex>& lk);
  // Writes one piece to a sink and keeps its write-behind window; no lock held.
  void writePiece(Sink& sink, size_t index, const std::byte* data, size_t n);

  const size_t piece_;
  std::unique_ptr<std::byte, void (*)(void*)> buffers_;

  mutable std::mutex mu_;
  std::condition_variable work_;  // consumers wait for a piece or a flush
  std::condition_variable idle_;  // the owner waits for a free slot, a drain or the flushes
  // Guarded by mu_:
  std::vector<Slot> slots_;
  uint64_t published_ = 0;  // pieces published since the pipeline was made
  uint64_t hashed_ = 0;     // the hasher's next piece
  size_t active_ = 0;       // sinks taking part in the current file
  std::vector<std::unique_ptr<Sink>> sinks_;
  uint64_t flush_gen_ = 0;
  size_t flushing_ = 0;  // sinks still flushing the current file
  bool abandon_ = false;
  bool stop_ = false;

  Sha256 digest_;  // touched by the hasher between Begin and Finish, by the owner when drained
  std::thread hasher_;
};

}  // namespace vornak
