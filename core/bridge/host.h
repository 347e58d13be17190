// What the program logic may ask of its window: run script in the page, dialogs, and handing
// files and addresses to the desktop. The window implements it; the controller exists before
// the window does, so it holds a LateHost that forwards to the real one once it is set.
//
// Every operation may be called from any thread. Eval and SetTitle never wait; the dialogs wait
// for the user (they run on the UI thread).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/error.h"

namespace vornak {

class Host {
 public:
  virtual ~Host() = default;
  virtual void Eval(const std::string& script) = 0;
  virtual Status OpenExternal(const std::string& address) = 0;
  virtual Status OpenPath(const std::string& path) = 0;
  virtual std::string PickFile(const std::string& title, const std::string& label,
                               const std::string& pattern) = 0;
  virtual std::vector<std::string> PickFiles(const std::string& title, const std::string& label,
                                             const std::string& pattern) = 0;
  virtual std::string PickFolder(const std::string& title, const std::string& start) = 0;
  virtual std::string SaveFile(const std::string& title, const std::string& suggested,
                               const std::string& label, const std::string& pattern) = 0;
  virtual void SetTitle(const std::string& text) = 0;
  virtual bool Confirm(const std::string& title, const std::string& question) = 0;
  // The desktop program's: show an address inside the window (never waits), and start another
  // program from its own folder (not waited for). A host without them ignores the address and
  // refuses to start programs.
  virtual void Navigate(const std::string& url) { (void)url; }
  virtual Status RunProgram(const std::string& program, const std::vector<std::string>& args) {
    (void)program, (void)args;
    return Fail("this window cannot start programs");
  }
};

// Forwards to the host set with Set; before that, scripts are dropped, dialogs answer "cancelled"
// and opening fails with "the window is not open yet".
class LateHost final : public Host {
 public:
  void Set(std::shared_ptr<Host> h) {
    std::lock_guard lock(mu_);
    host_ = std::move(h);
  }
  void Eval(const std::string& s) override {
    if (auto h = get()) h->Eval(s);
  }
  Status OpenExternal(const std::string& a) override {
    auto h = get();
    return h ? h->OpenExternal(a) : Fail("the window is not open yet");
  }
  Status OpenPath(const std::string& p) override {
    auto h = get();
    return h ? h->OpenPath(p) : Fail("the window is not open yet");
  }
  std::string PickFile(const std::string& t, const std::string& l, const std::string& p) override {
    auto h = get();
    return h ? h->PickFile(t, l, p) : std::string();
  }
  std::vector<std::string> PickFiles(const std::string& t, const std::string& l,
                                     const std::string& p) override {
    auto h = get();
    return h ? h->PickFiles(t, l, p) : std::vector<std::string>();
  }
  std::string PickFolder(const std::string& t, const std::string& s) override {
    auto h = get();
    return h ? h->PickFolder(t, s) : std::string();
  }
  std::string SaveFile(const std::string& t, const std::string& s, const std::string& l,
                       const std::string& p) override {
    auto h = get();
    return h ? h->SaveFile(t, s, l, p) : std::string();
  }
  void SetTitle(const std::string& t) override {
    if (auto h = get()) h->SetTitle(t);
  }
  bool Confirm(const std::string& t, const std::string& q) override {
    auto h = get();
    return h && h->Confirm(t, q);
  }
  void Navigate(const std::string& url) override {
    if (auto h = get()) h->Navigate(url);
  }
  Status RunProgram(const std::string& program, const std::vector<std::string>& args) override {
    auto h = get();
    return h ? h->RunProgram(program, args) : Fail("the window is not open yet");
  }

 private:
  std::shared_ptr<Host> get() {
    std::lock_guard lock(mu_);
    return host_;
  }
  std::mutex mu_;
  std::shared_ptr<Host> host_;  // guarded by mu_
};

}  // namespace vornak
