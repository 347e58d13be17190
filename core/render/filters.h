// The picture side of a render as ffmpeg filter-graph text: one input and one chain per segment
// delivering exactly its frames at the output size, rate and time base, with grade and fades;
// the chains of a part of a track joined by concatenation and crossfades; the split of a long
// track into parts; and the quoting that keeps paths and names from changing a graph.
//
// Pure text building (pictureSegment also writes a title's text into the work folder); any
// thread, one Job per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/render/plan.h"

namespace vornak::render {

// One ffmpeg run being built.
struct Job {
  std::string name;                              // for error messages: "track V1 part 1"
  std::vector<std::vector<std::string>> inputs;  // each ends with "-i" and a path
  std::vector<std::string> chains;               // filter chains, in order
  std::vector<std::string> outputArgs;
  int counter = 0;  // numbers "c%d" and "x%d" labels within one part

  // Appends an input's arguments and returns its index (from 0).
  int addInput(std::vector<std::string> args);
};

// Adds the segment's input (if any) and chain to the job; returns its label "s<index>". The chain
// fits the picture into the frame with room for transparency, unless `asFilm` says the source's
// picture already is the film's (isFilmPicture) and the segment neither grades nor fades it.
Result<std::string> pictureSegment(const Plan& p, Job& job, const Segment& s, const std::string& workDir,
                                   int index, bool asFilm = false);

// Joins a part's segment labels with concatenations and crossfades; returns the joined label.
std::string joinTrack(const Plan& p, Job& job, const std::vector<std::string>& labels,
                      const std::vector<Segment>& segments);

// The whole track as the film shows it, for a run that encodes it straight away: `p.durF` frames
// of yuv420p, black where the track is transparent or over. The segments' pieces are joined in
// one concatenation, where only the frames a crossfade overlaps go through xfade (it works in
// 4:4:4, so a crossfade of the whole stream so far would send every earlier frame through two
// colour conversions and the rest of the track after it through 4:4:4 too). Each piece is laid
// over black on its own, giving the pixels a track file laid over the film's black base would;
// the body of a segment `opaque` marks (a picture that covers the frame and is nowhere
// transparent, for which that would change nothing) goes in as it is.
std::string flattenTrack(const Plan& p, Job& job, const std::vector<std::string>& labels,
                         const std::vector<Segment>& segments, const std::vector<bool>& opaque);

// A source of `frames` frames of black at the output size and rate, timed from 0: the film's base.
std::string blackSource(const Plan& p, int64_t frames);

// Whether the segment reads a file (clips and stills); titles, gaps and hidden items open none.
bool opensInput(const Segment& s);

// Splits a track into parts that each open at most `maxInputs` files, never separating a
// crossfade from the segment before it.
std::vector<std::vector<Segment>> splitParts(const std::vector<Segment>& segments, int maxInputs);

// The chain's parts, exposed for their tests.
namespace internal {

// The grade's filters in order (none without a grade).
Result<std::vector<std::string>> gradeFilters(const std::optional<Grade>& g, const std::string& lutDir);

// One fade filter. `firstFrame` counts from the start of the segment's chain (pre-roll
// included). The chain times frame j at (j+1)/R when it has fades, so that a fade-out can begin
// its ramp a frame before its first frame even at the start of a segment: fades of L frames give
// frame i = 0…L−1 the factor i/L fading in and (L−1−i)/L fading out.
std::string fadeFilter(std::string_view direction, const Rate& r, int64_t firstFrame, const FadeSpec& f);

// A path quoted as a filter option value inside a filter graph: whatever it contains, ffmpeg
// reads back exactly this path.
std::string filterPath(std::string_view path);

}  // namespace internal

}  // namespace vornak::render
