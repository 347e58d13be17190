/*
 * Turns window calls into lines on stdout and, for dialogs, blocks the calling thread until the
 * reply comes back. Ask reserves a slot under a fresh id, sends the question and sleeps; Answer
 * fills the slot from another thread, and Ask takes the value out and removes the slot. The two
 * mutexes are never held together, so a slow write to stdout does not keep answers from being
 * stored.
 */
#include "core/bridge/relay_testing.h"

#include <iostream>

namespace vornak::relay {

const BridgeTransport kRelayTransport{"!!window.__vornakTestHost", "window.__vornakTestHost.post(text);"};

namespace {
std::string text(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }
}  // namespace

void Relay::Send(const json& msg) {
  auto line = DumpJSON(msg);
  if (!line) return;
  std::lock_guard lock(out_mu_);
  std::cout << *line << '\n' << std::flush;
}

// A delivery script is often a whole state view: it goes out as it is, not encoded once more
// inside a JSON line for the relay to decode again.
void Relay::SendScript(const std::string& script) {
  // A line break would cut the script into two protocol lines; JSON escapes it, so the message
  // stays on one. This returns before out_mu_ is taken, because Send locks it itself.
  if (script.find('\n') != std::string::npos) return Send({{"type", "eval"}, {"script", script}});
  std::lock_guard lock(out_mu_);
  std::cout << "eval " << script << '\n' << std::flush;
}

json Relay::Ask(json question, const Context& ctx) {
  int64_t id;
  {
    std::lock_guard lock(mu_);
    if (closed_) return json();
    id = ++next_;
    // The empty slot must exist before the question goes out: Answer drops ids it does not find,
    // so a quick reply would be lost.
    answers_[id];
  }
  question["type"] = "dialog";
  question["id"] = id;
  Send(question);
  std::unique_lock lock(mu_);
  // Nothing signals the condition variable when ctx ends, so the wait wakes every 100 ms to look
  // at it.
  while (!closed_ && !answers_[id].has_value() && !ctx.Done())
    answered_.wait_for(lock, std::chrono::milliseconds(100));
  // Worked out before the slot is erased. A JSON null still counts as an answer, and after Close
  // no dialog_gone is sent.
  bool gone = !closed_ && !answers_[id].has_value();
  json value = answers_[id].value_or(json());
  answers_.erase(id);
  lock.unlock();
  // A dialog given up (its request was cancelled) must not take the next answer meant for a
  // later one.
  if (gone) Send({{"type", "dialog_gone"}, {"id", id}});
  return value;
}

// A reply to a dialog already given up finds no slot and is ignored. All waiters are woken because
// they share one condition variable, and each checks its own id.
void Relay::Answer(int64_t id, json value) {
  std::lock_guard lock(mu_);
  auto it = answers_.find(id);
  if (it == answers_.end()) return;
  it->second = std::move(value);
  answered_.notify_all();
}

void Relay::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  answered_.notify_all();
}

Status RelayHost::OpenExternal(const std::string& address) {
  relay_.Send({{"type", "open_external"}, {"url", address}});
  return {};
}

Status RelayHost::OpenPath(const std::string& path) {
  relay_.Send({{"type", "open_path"}, {"path", path}});
  return {};
}

std::string RelayHost::PickFile(const std::string& title, const std::string& label,
                                const std::string& pattern) {
  return text(relay_.Ask({{"kind", "PickFile"}, {"title", title}, {"label", label}, {"pattern", pattern}}));
}

std::vector<std::string> RelayHost::PickFiles(const std::string& title, const std::string& label,
                                              const std::string& pattern) {
  json v = relay_.Ask({{"kind", "PickFiles"}, {"title", title}, {"label", label}, {"pattern", pattern}});
  std::vector<std::string> out;
  if (v.is_array())
    for (const json& e : v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::string RelayHost::PickFolder(const std::string& title, const std::string& start) {
  return text(relay_.Ask({{"kind", "PickFolder"}, {"title", title}, {"start", start}}));
}

std::string RelayHost::SaveFile(const std::string& title, const std::string& suggested,
                                const std::string& label, const std::string& pattern) {
  return text(relay_.Ask({{"kind", "SaveFile"},
                          {"title", title},
                          {"suggested", suggested},
                          {"label", label},
                          {"pattern", pattern}}));
}

void RelayHost::SetTitle(const std::string& t) { relay_.Send({{"type", "title"}, {"text", t}}); }

bool RelayHost::Confirm(const std::string& title, const std::string& question) {
  json v = relay_.Ask({{"kind", "Confirm"}, {"title", title}, {"question", question}});
  // Only a JSON true confirms; the null from a closed relay, or a string, counts as no.
  return v.is_boolean() && v.get<bool>();
}

void RelayHost::Navigate(const std::string& url) { relay_.Send({{"type", "navigate"}, {"url", url}}); }

Status RelayHost::RunProgram(const std::string& program, const std::vector<std::string>& args) {
  relay_.Send({{"type", "run_program"}, {"path", program}, {"args", args}});
  return {};
}

}  // namespace vornak::relay
