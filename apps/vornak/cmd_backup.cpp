// vornak backup [--to DIR] [--mirror] [--data DIR]: one backup run as the desktop program's job
// does it, into its backup folder (DIR becomes that folder, as choosing it on the backup page
// does). Prints the summary and the skipped lines; exits 1 with the error the run kept.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "apps/vornak/command.h"
#include "apps/vornak/desktop_app.h"
#include "core/base/text.h"
#include "platform/interrupt.h"
#include "platform/terminal.h"

namespace vornak::cli {
namespace {

constexpr const char* kUsage = "backup [--to DIR] [--mirror] [--data DIR]";

int runBackup(const Args& args) {
  ArgReader a(args, {"to", "data"}, {"mirror"});
  if (!a.error().empty()) return Die(a.error());
  if (!a.Positional().empty()) return Die(std::string("usage: vornak ") + kUsage);
  // Ctrl-C cancels the job as its Cancel button does: what it finished stays recorded. (Before
  // any thread starts, so that every thread leaves the signal to it.)
  Context interrupted = CancelOnInterrupt(SecondInterrupt::Ignored);
  auto opened = OpenDesktop(a);
  if (!opened) return Die(opened.error().Message());
  desktop::App& app = **opened;
  if (auto to = a.Flag("to")) {
    json s = app.settings().ToJSON();
    std::error_code ec;
    s["backup_root"] = std::filesystem::absolute(*to, ec).string();
    auto [changed, saved] = app.updateSettings(s);
    if (!saved) return Die(saved.error().Message());
  }
  auto job = app.startBackup(a.Has("mirror"));
  if (!job) return Die(TerminalText(job.error().Message()));
  auto stop = interrupted.OnCancel([&app, id = job->ID] { app.jobs().Cancel(id); });
  // The job's progress lines, as the page shows them, on a terminal.
  const bool tty = IsTerminal(StdStream::Err);
  std::string shown;
  for (;;) {
    auto now = app.jobs().Get(job->ID);
    if (!now || now->State != desktop::JobState::kRunning) break;
    if (tty && now->Message != shown) {
      shown = now->Message;
      std::fprintf(stderr, "\r\033[K%s", TerminalText(shown).c_str());
      std::fflush(stderr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (tty && !shown.empty()) std::fprintf(stderr, "\r\033[K");
  app.WaitForTasks();
  BackupState st = app.backupState();
  if (st.Summary) {
    const BackupSummary& s = *st.Summary;
    std::cout << Sprintf(
        "Scripts: %lld, packages: %lld, cuts: %lld, footage files: %lld (%s), waiting: %lld\n",
        (long long)s.Scripts, (long long)s.Packages, (long long)s.Cuts, (long long)s.Footage,
        HumanBytes(s.FootageBytes).c_str(), (long long)s.Waiting);
    // Names from the service are printed as text, never as terminal commands.
    for (const auto& line : s.Skipped) std::cout << TerminalText(line) << "\n";
  }
  if (!st.LastError.empty()) return Die(TerminalText(st.LastError));
  return 0;
}

const Command kBackup("backup", kUsage, runBackup);

}  // namespace
}  // namespace vornak::cli
