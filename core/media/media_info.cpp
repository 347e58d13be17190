/*
 * Writes MediaInfo as one flat JSON object and reads it back. Both directions spell out the same
 * keys, so a new field must be added to both or it is lost on the way back.
 */
#include "core/media/media_info.h"

namespace vornak {

json MediaInfo::ToJSON() const {
  json j;
  j["duration"] = JsonNumber(Duration);
  j["width"] = Width;
  j["height"] = Height;
  j["frame_rate_num"] = FrameRateNum;
  j["frame_rate_den"] = FrameRateDen;
  j["timecode"] = Timecode;
  j["audio_channels"] = AudioChannels;
  j["has_video"] = HasVideo;
  j["has_audio"] = HasAudio;
  j["created_at"] = CreatedAt;
  j["codec"] = Codec;
  j["make"] = Make;
  j["model"] = Model;
  return j;
}

// Reads over the present values, so start from a fresh MediaInfo when nothing old may remain.
void MediaInfo::FromJSON(const json& j) {
  ReadField(j, "duration", Duration);
  ReadField(j, "width", Width);
  ReadField(j, "height", Height);
  ReadField(j, "frame_rate_num", FrameRateNum);
  ReadField(j, "frame_rate_den", FrameRateDen);
  ReadField(j, "timecode", Timecode);
  ReadField(j, "audio_channels", AudioChannels);
  ReadField(j, "has_video", HasVideo);
  ReadField(j, "has_audio", HasAudio);
  ReadField(j, "created_at", CreatedAt);
  ReadField(j, "codec", Codec);
  ReadField(j, "make", Make);
  ReadField(j, "model", Model);
}

}  // namespace vornak
