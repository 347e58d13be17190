/*
 * Parses one timeline file and prints it as a single JSON object, with its clips in the order the
 * parser gives them. A parse or dump failure ends through Die before anything reaches stdout.
 */
#include <iostream>

#include "apps/vornak/command.h"
#include "core/base/json.h"
#include "core/timeline/timeline.h"

namespace vornak::cli {
namespace {
const Command kTimeline("timeline", "timeline PATH", [](const Args& args) {
  ArgReader r(args, {});
  if (!r.error().empty()) return Die(r.error());
  if (r.Positional().size() != 1) return Die("usage: vornak timeline PATH");
  auto t = ParseTimeline(r.Positional()[0]);
  if (!t) return Die(t.error().Message());
  json clips = json::array();
  for (const TimelineClip& c : t->Clips) {
    clips.push_back({{"track", c.Track},
                     {"path", c.Path},
                     {"in", c.In},
                     {"out", c.Out},
                     {"seq_start", c.SeqStart},
                     {"name", c.Name}});
  }
  // Warnings travel inside the output and don't affect the exit status: a timeline that parses
  // with warnings still returns 0.
  json out = {{"name", t->Name}, {"app", t->App}, {"clips", std::move(clips)}, {"warnings", t->Warnings}};
  auto text = DumpJSON(out);
  if (!text) return Die(text.error().Message());
  std::cout << *text << "\n";
  return 0;
});
}  // namespace
}  // namespace vornak::cli
