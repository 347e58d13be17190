// vornak offload SOURCE --card NAME DEST…: copies a card to every destination, proves each copy
// and says whether the card may be formatted.
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>

#include "apps/vornak/command.h"
#include "core/api/identity.h"
#include "core/base/context.h"
#include "core/base/text.h"
#include "core/offload/offload.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace vornak::cli {
namespace {

using Clock = std::chrono::steady_clock;

// One status line on the terminal (standard error): phase, overall percentage, speed and the
// file in hand, redrawn at most ten times a second. Silent when standard error is not a terminal.
class ProgressLine {
 public:
  ProgressLine() : tty_(IsTerminal(StdStream::Err)) {}

  void Update(const std::string& rel, int64_t done, int64_t total, const std::string& phase) {
    if (!tty_) return;
    auto now = Clock::now();
    samples_.push_back({now, done});
    // Speed over the last two seconds: steady enough to read, quick to follow a slower disk.
    while (samples_.size() > 2 && now - samples_.front().at > std::chrono::seconds(2)) samples_.pop_front();
    if (now - drawn_ < std::chrono::milliseconds(100) && done < total) return;
    drawn_ = now;
    double secs = std::chrono::duration<double>(now - samples_.front().at).count();
    std::string speed = secs > 0.05 ? HumanBytes(int64_t(double(done - samples_.front().done) / secs)) + "/s"
                                    : std::string("…");
    int pct = total > 0 ? int(done * 100 / total) : 0;
    std::string head = Sprintf("%s %3d%%  %s  ", phase.c_str(), pct, speed.c_str());
    std::string file = rel;
    size_t width = columns();
    if (head.size() + file.size() >= width) {
      size_t keep = width > head.size() + 4 ? width - head.size() - 4 : 0;
      file = "..." + file.substr(file.size() - std::min(keep, file.size()));
    }
    std::fprintf(stderr, "\r\033[K%s%s", head.c_str(), file.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  void Clear() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  struct Sample {
    Clock::time_point at;
    int64_t done;
  };
  static size_t columns() {
    int cols = TerminalColumns(StdStream::Err);
    return cols > 20 ? size_t(cols) : 80;
  }

  bool tty_;
  bool shown_ = false;
  Clock::time_point drawn_{};
  std::deque<Sample> samples_;
};

int runOffload(const Args& args) {
  ArgReader r(args, {"card"});
  if (!r.error().empty()) return Die(r.error());
  auto card = r.Flag("card");
  const auto& pos = r.Positional();
  if (!card || TrimSpace(*card).empty() || pos.size() < 2)
    return Die(
        "choose the card, its name and where to copy it\nusage: vornak offload SOURCE --card NAME DEST...");

  // The desktop program's identity: its name and version go into the record beside every copy.
  SetClientIdentity({"vornak-desktop", "Vornak for Windows", "VornakForWindows", "3.0.0"});

  std::filesystem::path source = pos[0];
  std::vector<std::filesystem::path> dests(pos.begin() + 1, pos.end());
  auto targets = offloadTargets(source, *card, dests);
  if (!targets) return Die(targets.error().Message());

  // Ctrl-C cancels the offload, so the file in progress leaves no ".part" behind; pressed again,
  // it must not cut that tidying short.
  Context ctx = CancelOnInterrupt(SecondInterrupt::Ignored);

  ProgressLine line;
  auto rec = Offload(ctx, source, *card, dests,
                     [&](const std::string& rel, int64_t done, int64_t total, const std::string& phase) {
                       line.Update(rel, done, total, phase);
                     });
  line.Clear();
  if (!rec) return Die(rec.error().Message());
  std::cout << Sprintf("Safe to format: %zu files, %s verified on %zu destinations.\n", rec->Files.size(),
                       HumanBytes(rec->Bytes).c_str(), targets->size());
  return 0;
}

const Command kOffload("offload", "offload SOURCE --card NAME DEST...", runOffload);

}  // namespace
}  // namespace vornak::cli
