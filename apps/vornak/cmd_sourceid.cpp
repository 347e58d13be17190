/*
 * Two small commands that print one line each: the source ID of a file, and the card label of a
 * path.
 */
#include <filesystem>
#include <iostream>

#include "apps/vornak/command.h"
#include "core/files/card_label.h"
#include "core/queue/queue.h"

namespace vornak::cli {
namespace {

const Command kSourceID("sourceid", "sourceid FILE [--card LABEL] [--rel PATH]", [](const Args& args) {
  ArgReader a(args, {"card", "rel"});
  if (!a.error().empty()) return Die(a.error());
  if (a.Positional().size() != 1) return Die("usage: vornak sourceid FILE [--card LABEL] [--rel PATH]");
  std::filesystem::path file = a.Positional()[0];
  // Without --rel the bare file name stands in: /a/b/clip.mov gives clip.mov. Without --card the
  // label is empty.
  auto id = SourceID(file, a.Flag("card").value_or(""), a.Flag("rel").value_or(file.filename().string()));
  if (!id) return Die(id.error().Message());
  std::cout << *id << "\n";
  return 0;
});

const Command kCardLabel("card-label", "card-label PATH", [](const Args& args) {
  // Arguments are taken raw, so a path starting with "--" is not read as a flag.
  if (args.size() != 1) return Die("usage: vornak card-label PATH");
  std::cout << CardLabel(args[0]) << "\n";
  return 0;
});

}  // namespace
}  // namespace vornak::cli
