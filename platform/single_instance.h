// Making sure a program runs once per user: the first instance holds an flock on a lock file in
// the user's runtime folder (never a folder other users share) and listens on a unix socket beside it; a
// second instance finds the lock taken, asks the first (over the socket) to bring its window forward, and
// ends. Nothing is written to the program's data folder by the second instance.
//
// The raise callback runs on the listener's own thread; it must queue its work to the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vornak {

class SingleInstance {
 public:
  // lock_name: "Local\\VornakOstrel" or just "VornakOstrel". Returns null when another instance
  // holds the lock (it has then been asked to raise its window).
  static std::unique_ptr<SingleInstance> Acquire(const std::string& lock_name,
                                                 std::function<void()> on_raise);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The folder for lock files and sockets: $XDG_RUNTIME_DIR, else "run" in the user's Vornak data
// root (mode 0700); empty when that folder is not this user's own.
std::string RuntimeDir();

}  // namespace vornak
