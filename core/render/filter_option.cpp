/*
 * Picks the ffmpeg option from the major libavfilter number in the version text, and keeps the
 * pick for later calls.
 */
#include "core/render/filter_option.h"

#include <mutex>
#include <optional>
#include <regex>

#include "core/media/process.h"

namespace vornak::render {

std::string filterOptionFor(std::string_view versionText) {
  static const std::regex re(R"(libavfilter\s+(\d+)\.)");
  std::match_results<std::string_view::const_iterator> m;
  if (std::regex_search(versionText.begin(), versionText.end(), m, re)) {
    const std::string major = m[1].str();
    // Three or more digits count as newer by length alone, so std::stoi never meets a number too
    // large for int.
    if (major.size() > 2 || std::stoi(major) > 9) return "-/filter_complex";
  }
  return "-filter_complex_script";
}

std::string filterOption(const Context& ctx, const Tools& tools) {
  static std::mutex mu;
  static std::optional<std::string> chosen;  // guarded by mu
  std::lock_guard lock(mu);
  if (!chosen) {
    ProcessSpec cmd;
    cmd.Program = tools.FFmpeg;
    cmd.Args = {"-hide_banner", "-version"};
    auto r = RunProcess(ctx, std::move(cmd));
    // A cancelled check decides nothing: the next render asks again.
    if (!r && ctx.Done()) return filterOptionFor("");
    // A run that fails without cancellation is remembered too, as the older option.
    chosen = filterOptionFor(r ? r->Stdout : "");
  }
  return *chosen;
}

}  // namespace vornak::render
