/*
 * Makes a smaller proxy of one media file at a chosen height. The file is probed first because
 * MakeProxy needs the result, and its progress callback drives a bar on standard output.
 */
#include <cstdio>
#include <iostream>

#include "apps/vornak/command.h"
#include "core/base/text.h"
#include "core/media/probe.h"
#include "core/media/proxy.h"
#include "core/media/tools.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace vornak::cli {
namespace {

// "[##########          ]  50%", redrawn in place, only when the whole percent changes.
class ProgressBar {
 public:
  // The fraction must lie between 0 and 1: 0.5 gives 50 percent and 15 of the 30 places, while a
  // value well above 1 would make the count of spaces negative.
  void Show(double fraction) {
    int percent = int(fraction * 100);
    if (percent == shown_) return;
    shown_ = percent;
    constexpr int kWidth = 30;
    int filled = percent * kWidth / 100;
    std::printf("\rMaking proxy [%s%s] %3d%%", std::string(size_t(filled), '#').c_str(),
                std::string(size_t(kWidth - filled), ' ').c_str(), percent);
    std::fflush(stdout);
  }
  void End() {
    if (shown_ >= 0) std::printf("\n");
  }

 private:
  // -1 is no percentage, so 0% is still drawn the first time and End can tell that nothing was
  // shown.
  int shown_ = -1;
};

const Command kProxy("proxy", "proxy FILE OUT [--height 540|720|1080]", [](const Args& args) {
  ArgReader r(args, {"height"});
  if (!r.error().empty()) return Die(r.error());
  if (r.Positional().size() != 2) return Die("usage: vornak proxy FILE OUT [--height 540|720|1080]");
  const std::string height_text = r.Flag("height").value_or("720");
  // Checked as text first, so std::stoi below cannot throw.
  if (height_text != "540" && height_text != "720" && height_text != "1080")
    return Die("--height must be 540, 720 or 1080");
  const ProxyPreset preset = PresetFor(std::stoi(height_text));

  auto [tools, found] = FindTools();
  if (!found) return Die(found.error().Message());
  Context ctx = CancelOnInterrupt(SecondInterrupt::EndsProgram);
  const std::string& file = r.Positional()[0];
  auto info = Probe(ctx, tools, file);
  if (!info) return Die(info.error().Message());

  ProgressBar bar;
  std::function<void(double)> progress;
  if (IsTerminal(StdStream::Out)) progress = [&](double f) { bar.Show(f); };
  auto made = MakeProxy(ctx, tools, file, *info, r.Positional()[1], preset.Height, preset.Quality, progress);
  // Ends the bar's line before an error message is printed.
  bar.End();
  if (!made) return Die(made.error().Message());
  return 0;
});

}  // namespace
}  // namespace vornak::cli
