/*
 * Resolves each tool separately through ordered places, so the two may come from different
 * folders, and one missing tool fails the Status they share. FindTools only feeds the real
 * executable folder and PATH into FindToolsIn.
 */
#include "core/media/tools.h"

#include <cstdlib>

#include "core/media/process.h"
#include "platform/executable.h"

namespace vornak {

const Error ErrToolsMissing = NewSentinel("FFmpeg is missing from this installation — reinstall the app");

namespace {

std::string FindTool(const std::filesystem::path& exe_dir, std::string_view search_path, const char* name) {
  // Without this test an empty folder would turn the candidates into relative paths such as
  // "ffmpeg/ffmpeg", looked up in the working directory.
  if (!exe_dir.empty()) {
    for (const auto& candidate : {exe_dir / "ffmpeg" / name, exe_dir / name}) {
      std::error_code ec;
      // A folder that happens to carry the tool's name is not the tool.
      if (std::filesystem::exists(candidate, ec) && !std::filesystem::is_directory(candidate, ec))
        return candidate.string();
    }
  }
  if (auto found = LookPath(name, search_path)) return found->string();
  return {};
}

}  // namespace

std::pair<Tools, Status> FindToolsIn(const std::filesystem::path& exe_dir, std::string_view search_path) {
  Tools t{FindTool(exe_dir, search_path, "ffmpeg"), FindTool(exe_dir, search_path, "ffprobe")};
  Status st;
  if (t.FFmpeg.empty() || t.FFprobe.empty()) st = Fail(ErrToolsMissing);
  return {t, st};
}

std::pair<Tools, Status> FindTools() {
  const char* path = std::getenv("PATH");
  // getenv returns null when PATH is unset, and a string_view must not be built from null.
  return FindToolsIn(ExecutableDir(), path ? path : "");
}

}  // namespace vornak
