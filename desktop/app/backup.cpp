// The backup job and its schedule: one backup at a time, run by RunBackup (core/backup) on a task
// of its own with the job's context. Each save of the run's state is published to backupSt_, so
// the pages see last_run and the summary while the run goes on; the run itself works on a copy.
#include <chrono>

#include "core/backup/backup_run.h"
#include "desktop/app/app.h"

namespace vornak::desktop {

namespace {
constexpr const char* kBackupKind = "backup";
}  // namespace

BackupState App::backupState() const {
  std::lock_guard lock(mu_);
  return backupSt_;
}

Result<Job> App::startBackup(bool mirror) {
  Settings s;
  BackupState st;
  {
    std::lock_guard lock(mu_);
    if (backupBusy_) return Fail("a backup is already running");
    s = settings_;
    st = backupSt_;
    if (s.BackupRoot.empty()) return Fail("choose a backup folder in Settings");
    backupBusy_ = true;
  }
  auto [job, ctx] = jobs_->New(kBackupKind, "Backing up your Vornak work");
  jobs_->SetOutput(job.ID, s.BackupRoot);
  job.Output = s.BackupRoot;
  auto work = [this, id = job.ID, ctx, s, st, mirror]() mutable {
    BackupOptions o;
    o.data_dir = opt_.dir;
    o.root = s.BackupRoot;
    o.mirror_footage = s.MirrorFootage || mirror;
    o.progress = [this, id](const std::string& line) { jobs_->Progress(id, line, -1); };
    o.saved = [this](const BackupState& saved) {
      std::lock_guard lock(mu_);
      backupSt_ = saved;
    };
    o.now = [this] { return Time(std::chrono::time_point_cast<std::chrono::nanoseconds>(now())); };
    auto summary = RunBackup(ctx, *client_, st, o);
    {
      std::lock_guard lock(mu_);
      backupSt_ = st;
      backupBusy_ = false;
    }
    if (summary) emit("backup", st.ToJSON());
    std::optional<json> result;
    if (st.Summary) result = st.Summary->ToJSON();
    jobs_->Finish(id, summary ? Status() : Status(std::unexpected(summary.error())), result);
  };
  if (!post(std::move(work))) {
    {
      std::lock_guard lock(mu_);
      backupBusy_ = false;
    }
    jobs_->Finish(job.ID, Fail(ErrCancelled));
    return Fail(ErrCancelled);
  }
  return job;
}

void App::maybeBackup(std::chrono::milliseconds delay) {
  if (delay > std::chrono::milliseconds(0)) {
    // A timer, not a sleeping task: closing drops it.
    tasks_.PostAfter(delay, [this] { maybeBackup(std::chrono::milliseconds(0)); });
    return;
  }
  if (!online() || !signedIn()) return;
  bool due;
  {
    std::lock_guard lock(mu_);
    if (!settings_.AutoBackup || backupBusy_) return;
    auto hours = std::chrono::hours(settings_.BackupHours > 0 ? settings_.BackupHours : 6);
    due = backupSt_.LastRun.IsZero() || now() - backupSt_.LastRun.point() >= hours;
  }
  if (due) (void)startBackup();
}

}  // namespace vornak::desktop
