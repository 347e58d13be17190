// Files moved in large pieces from front to back, as a card offload reads footage and writes its
// copies: a file opened for reading and a file created for writing, with the calls that decide
// what the system keeps in its cache and when written bytes go to the disk.
//
// Failures are the system's error number (worded by ErrnoText), so that callers can say which
// file and which step in their own words.
//
// Thread-safety: one owner per file; a file is used by one thread at a time (it may be handed to
// another thread between uses).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>

namespace vornak {

// A value, or the system's error number.
template <class T>
using IOResult = std::expected<T, int>;

// The alignment, in memory and in the file, that uncached reads want; a buffer of a multiple of
// it, aligned to it, is read from the disk directly.
inline constexpr size_t kUncachedAlign = 4096;

class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(InputFile&&) noexcept;
  InputFile& operator=(InputFile&&) noexcept;

  // Opens a file to read from front to back; the system reads ahead.
  static IOResult<InputFile> Open(const std::filesystem::path& path);
  // Opens a file so that what is read comes from the disk, not from pages the system (or another
  // program) still holds in memory: reads bypass the cache where the file system allows it, else
  // the file's cached pages are dropped first.
  static IOResult<InputFile> OpenUncached(const std::filesystem::path& path);

  // Fills `buf` unless the file ends first: the count read, below buf.size() only at the end.
  IOResult<size_t> ReadFull(std::span<std::byte> buf);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class OutputFile {
 public:
  OutputFile();
  ~OutputFile();  // closes, ignoring the result
  OutputFile(OutputFile&&) noexcept;
  OutputFile& operator=(OutputFile&&) noexcept;

  // Creates the file, or empties an existing one, to write from its start; `mode` is a new file's
  // permission bits (before the umask).
  static IOResult<OutputFile> Create(const std::filesystem::path& path, unsigned mode = 0666);

  bool IsOpen() const;

  // Appends all n bytes. A device that takes nothing more fails with ENOSPC.
  IOResult<void> WriteAll(const std::byte* data, size_t n);
  // Starts the bytes [offset, offset + n) on their way to the disk without waiting for them.
  IOResult<void> StartWriteback(int64_t offset, int64_t n);
  // Writes the bytes [offset, offset + n) to the disk and waits until they are there. A write
  // error of the disk is reported here, and only here: once reported, a later Flush no longer
  // sees it.
  IOResult<void> WaitWriteback(int64_t offset, int64_t n);
  // Tells the system it may drop the cached pages of [offset, offset + n) (n 0: to the end) that
  // are already on the disk.
  void DropCache(int64_t offset = 0, int64_t n = 0);
  // Waits until everything written is on the disk.
  IOResult<void> Flush();
  // Closes the file, reporting a failure the system kept for the close. Closing twice does nothing.
  IOResult<void> Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vornak
