// The ffmpeg runs of a render, built from its plan: track parts (picture to lossless files),
// sound chunks (float WAV) and the final stack, mix and encode. Pure text building apart from
// the title files pictureSegment writes; the render runs the jobs one after another.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/render/filters.h"
#include "core/render/plan.h"

namespace vornak::render {

// The picture of one part of track `track` (from 1), written losslessly with transparency.
Result<Job> trackPartJob(const Plan& p, const std::vector<Segment>& part, int track, int partNo,
                         const std::string& workDir, const std::string& out);

// The plan's sound segments in chunks of at most maxInputs − 1 (one input of each mix is the
// silent base), or 1 when the limit leaves no room.
std::vector<std::vector<Segment>> soundChunks(const std::vector<Segment>& sounds, int maxInputs);

// One chunk mixed over silence exactly as long as the film, 32-bit float 48 kHz stereo.
Job soundJob(const Plan& p, const std::vector<Segment>& chunk, const std::string& out);

// The film: track files stacked over black, sound chunks mixed and limited, encoded in the
// preset's format to `out`.
Job finalJob(const Plan& p, const std::string& title, const std::vector<std::string>& chunkFiles,
             const std::vector<std::string>& trackFiles, const std::string& out);

// What the probes told of the sources' pictures (by path), for the one-track film.
struct SourceShapes {
  std::set<std::string> filling;  // opaque, and filling the frame once fitted (fillsFrame)
  std::set<std::string> asFilm;   // already the film's picture (isFilmPicture)
};

// The film straight from the sources of a video preset's one picture track: its segments are
// decoded, laid out, joined and laid over black in the run that encodes the film, so no lossless
// track file is written or read back. Clips whose source fills the frame skip the laying over
// black, and those whose source already is the film's picture skip the fitting too, where that
// changes nothing. Only for plans canRenderDirect accepts.
Result<Job> directFilmJob(const Plan& p, const std::string& title, const std::vector<std::string>& chunkFiles,
                          const std::vector<Segment>& track, const SourceShapes& shapes,
                          const std::string& workDir, const std::string& out);

// Whether the segment's whole picture covers the frame with no transparency: a clip from one of
// `fillingSources` with no fade to or from transparency.
bool coversFrame(const Segment& s, const std::set<std::string>& fillingSources);

// Whether directFilmJob can make the film: a video preset, exactly one picture track, which
// splitParts keeps whole, and whose files together with the sound chunks stay within the limit.
// Cuts of several tracks go through track files.
bool canRenderDirect(const Plan& p, size_t chunkCount, int maxInputs);

// Frames done for one line of ffmpeg's "-progress" output, or nothing for other lines.
std::optional<int64_t> progressFrames(std::string_view line, const Rate& r);

}  // namespace vornak::render
