#include "core/offload/copy_pipeline.h"

#include <cstdlib>

namespace vornak {

namespace {
// Writeback of a copy is started in batches, and a sink waits for the oldest bytes once more than
// the window is on its way: enough to keep the device busy, little enough that the page cache
// never fills with a copy.
constexpr int64_t kWriteBehindBatch = int64_t(4) << 20;
constexpr int64_t kWriteBehindWindow = int64_t(8) << 20;
}  // namespace

CopyPipeline::CopyPipeline(size_t sinks, size_t slots, size_t piece)
    : piece_(piece), buffers_(nullptr, &std::free) {
  if (slots < 1) slots = 1;
  size_t stride = (piece + kUncachedAlign - 1) / kUncachedAlign * kUncachedAlign;
  buffers_.reset(static_cast<std::byte*>(std::aligned_alloc(kUncachedAlign, stride * slots)));
  if (!buffers_) std::abort();  // only when out of memory
  slots_.resize(slots);
  for (size_t i = 0; i < slots; ++i) slots_[i].data = buffers_.get() + i * stride;
  for (size_t i = 0; i < sinks; ++i) sinks_.push_back(std::make_unique<Sink>());
  hasher_ = std::thread([this] { hashLoop(); });
  for (size_t i = 0; i < sinks; ++i) sinks_[i]->thread = std::thread([this, i] { sinkLoop(i); });
}

CopyPipeline::~CopyPipeline() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
    abandon_ = true;
  }
  work_.notify_all();
  hasher_.join();
  for (auto& s : sinks_) s->thread.join();
}

void CopyPipeline::Begin(std::vector<OutputFile*> files) {
  std::unique_lock lk(mu_);
  waitDrained(lk);
  abandon_ = false;
  active_ = 0;
  for (size_t i = 0; i < sinks_.size(); ++i) {
    Sink& s = *sinks_[i];
    s.file = i < files.size() ? files[i] : nullptr;
    if (s.file) ++active_;
    s.next = published_;  // a sink that sat out the last file skipped its pieces
    s.written = s.started = s.settled = 0;
    s.failure.reset();
  }
  digest_.Reset();
}

std::span<std::byte> CopyPipeline::Acquire() {
  std::unique_lock lk(mu_);
  Slot& slot = slots_[published_ % slots_.size()];
  idle_.wait(lk, [&] { return slot.pending == 0; });
  return {slot.data, piece_};
}

void CopyPipeline::Publish(size_t n) {
  {
    std::lock_guard lk(mu_);
    Slot& slot = slots_[published_ % slots_.size()];
    slot.len = n < piece_ ? n : piece_;
    slot.pending = 1 + active_;
    ++published_;
  }
  work_.notify_all();
}

std::optional<SinkFailure> CopyPipeline::Failure() const {
  std::lock_guard lk(mu_);
  for (const auto& s : sinks_)
    if (s->failure) return s->failure;
  return std::nullopt;
}

std::expected<std::string, SinkFailure> CopyPipeline::Finish() {
  std::unique_lock lk(mu_);
  waitDrained(lk);
  ++flush_gen_;
  flushing_ = active_;
  for (auto& s : sinks_)
    if (!s->file) s->flushes = flush_gen_;  // nothing to flush; not woken
  work_.notify_all();
  idle_.wait(lk, [&] { return flushing_ == 0; });
  for (const auto& s : sinks_)
    if (s->failure) return std::unexpected(*s->failure);
  return digest_.HexDigest();
}

void CopyPipeline::Abandon() {
  std::unique_lock lk(mu_);
  abandon_ = true;
  waitDrained(lk);
}

void CopyPipeline::waitDrained(std::unique_lock<std::mutex>& lk) {
  idle_.wait(lk, [&] {
    for (const Slot& s : slots_)
      if (s.pending != 0) return false;
    return true;
  });
}

void CopyPipeline::retire(Slot& slot) {
  if (--slot.pending == 0) idle_.notify_all();
}

void CopyPipeline::hashLoop() {
  std::unique_lock lk(mu_);
  for (;;) {
    work_.wait(lk, [&] { return stop_ || hashed_ < published_; });
    if (hashed_ == published_) return;  // stopping
    Slot& slot = slots_[hashed_ % slots_.size()];
    if (!abandon_) {
      const std::byte* data = slot.data;
      size_t n = slot.len;
      lk.unlock();
      digest_.Update(data, n);
      lk.lock();
    }
    ++hashed_;
    retire(slot);
  }
}

void CopyPipeline::sinkLoop(size_t index) {
  Sink& s = *sinks_[index];
  std::unique_lock lk(mu_);
  for (;;) {
    // A sink sitting out this file is not woken for its pieces: every extra thread that must run
    // before a buffer is free again slows the reader on a busy machine.
    work_.wait(lk, [&] { return stop_ || (s.file && s.next < published_) || s.flushes != flush_gen_; });
    if (s.file && s.next < published_) {
      Slot& slot = slots_[s.next % slots_.size()];
      if (!abandon_ && !s.failure) {
        const std::byte* data = slot.data;
        size_t n = slot.len;
        lk.unlock();
        writePiece(s, index, data, n);
        lk.lock();
      }
      ++s.next;
      retire(slot);
      continue;
    }
    if (s.flushes != flush_gen_) {
      s.flushes = flush_gen_;
      if (!s.failure) {
        lk.unlock();
        std::optional<SinkFailure> failed;
        if (auto r = s.file->Flush(); !r) {
          failed = SinkFailure{index, "flush", r.error()};
        } else {
          // Clean pages can go now: the check pass must read what the disk holds, not what we wrote.
          s.file->DropCache();
        }
        lk.lock();
        s.failure = failed;
      }
      if (--flushing_ == 0) idle_.notify_all();
      continue;
    }
    if (stop_) return;
  }
}

void CopyPipeline::writePiece(Sink& s, size_t index, const std::byte* data, size_t n) {
  auto failed = [&](int err) {
    std::lock_guard lk(mu_);
    s.failure = SinkFailure{index, "write", err};
  };
  if (auto r = s.file->WriteAll(data, n); !r) return failed(r.error());
  s.written += int64_t(n);
  // Start the new bytes on their way to the disk now, and wait for the older ones, so each copy
  // streams at its device's pace. A disk's write error comes back here (the flush at the end
  // would no longer see it), so it ends the copy like any failed write.
  if (s.written - s.started >= kWriteBehindBatch) {
    if (auto r = s.file->StartWriteback(s.started, s.written - s.started); !r) return failed(r.error());
    s.started = s.written;
  }
  if (s.started - s.settled > kWriteBehindWindow) {
    int64_t upto = s.started - kWriteBehindWindow;
    if (auto r = s.file->WaitWriteback(s.settled, upto - s.settled); !r) return failed(r.error());
    s.file->DropCache(s.settled, upto - s.settled);
    s.settled = upto;
  }
}

}  // namespace vornak
