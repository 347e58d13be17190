/*
 * Prints what Probe finds out about one media file as indented JSON on standard output. Bad
 * arguments, tools that cannot be found, a failed probe or a failed conversion to text each end
 * the command with a message instead.
 */
#include <iostream>

#include "apps/vornak/command.h"
#include "core/base/json.h"
#include "core/media/probe.h"
#include "core/media/tools.h"
#include "platform/interrupt.h"

namespace vornak::cli {
namespace {
const Command kProbe("probe", "probe FILE", [](const Args& args) {
  ArgReader r(args, {});
  if (!r.error().empty()) return Die(r.error());
  if (r.Positional().size() != 1) return Die("usage: vornak probe FILE");
  auto [tools, found] = FindTools();
  if (!found) return Die(found.error().Message());
  auto info = Probe(CancelOnInterrupt(SecondInterrupt::EndsProgram), tools, r.Positional()[0]);
  if (!info) return Die(info.error().Message());
  auto text = DumpJSON(info->ToJSON(), 2);
  if (!text) return Die(text.error().Message());
  std::cout << *text << "\n";
  return 0;
});
}  // namespace
}  // namespace vornak::cli
