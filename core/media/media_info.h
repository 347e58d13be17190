// What the probe found in a camera clip: length, picture, frame rate, timecode, sound and the
// camera's own details. A plain value; converts to JSON with its keys in the queue file's order
// (ToJSON) and back leniently (FromJSON: a missing or wrong-typed key keeps the field's value).
#pragma once

#include <cstdint>
#include <string>

#include "core/base/json.h"

namespace vornak {

struct MediaInfo {
  double Duration = 0;
  int64_t Width = 0, Height = 0;
  int64_t FrameRateNum = 0, FrameRateDen = 0;
  std::string Timecode;
  int64_t AudioChannels = 0;
  bool HasVideo = false, HasAudio = false;
  std::string CreatedAt;  // UTC "YYYY-MM-DD hh:mm:ss", empty when unknown
  std::string Codec, Make, Model;

  json ToJSON() const;
  void FromJSON(const json& j);
  friend bool operator==(const MediaInfo&, const MediaInfo&) = default;
};

}  // namespace vornak
