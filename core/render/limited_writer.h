// Collects a child's error output for the message shown when it fails, keeping only the first
// 64 KiB: a very talkative ffmpeg can neither exhaust memory nor be blocked, since every write
// still succeeds in full. Single-threaded: the thread that waits for the child writes and reads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornak::render {

class LimitedWriter {
 public:
  static constexpr size_t kLimit = 64 * 1024;

  // Keeps what still fits; always reports that everything was written.
  size_t Write(std::string_view data);
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace vornak::render
