/*
 * Looks for events in the sound and the picture of one media file and prints them as JSON with two
 * lists, "sound" and "shots". Probe runs first because Analyse needs its result, and nothing is
 * printed unless both succeed.
 */
#include <iostream>

#include "apps/vornak/command.h"
#include "core/base/json.h"
#include "core/media/analyse.h"
#include "core/media/probe.h"
#include "core/media/tools.h"
#include "platform/interrupt.h"

namespace vornak::cli {
namespace {

json Events(const std::vector<Event>& events) {
  // Starting from an array makes a file without events print [] and not null.
  json a = json::array();
  for (const Event& e : events) a.push_back(e.ToJSON());
  return a;
}

const Command kAnalyse("analyse", "analyse FILE", [](const Args& args) {
  ArgReader r(args, {});
  if (!r.error().empty()) return Die(r.error());
  if (r.Positional().size() != 1) return Die("usage: vornak analyse FILE");
  const std::string file = r.Positional()[0];
  auto [tools, found] = FindTools();
  if (!found) return Die(found.error().Message());
  // One context serves both steps, so Ctrl-C cancels whichever is running.
  Context ctx = CancelOnInterrupt(SecondInterrupt::EndsProgram);
  auto info = Probe(ctx, tools, file);
  if (!info) return Die(info.error().Message());
  auto marks = Analyse(ctx, tools, file, *info);
  if (!marks) return Die(marks.error().Message());
  json out;
  out["sound"] = Events(marks->Sound);
  out["shots"] = Events(marks->Shots);
  auto text = DumpJSON(out, 2);
  if (!text) return Die(text.error().Message());
  std::cout << *text << "\n";
  return 0;
});

}  // namespace
}  // namespace vornak::cli
