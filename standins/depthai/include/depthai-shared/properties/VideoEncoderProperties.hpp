/*
 * Holds a video encoder's profile, rate control, quality and buffer settings.
 */
#pragma once
#include <cstdint>

#include "depthai-shared/properties/Properties.hpp"

namespace dai {

struct VideoEncoderProperties : Properties {
  enum class RateControlMode : int { CBR, VBR };
  // The profile also selects the codec, so H.264, H.265 and MJPEG need no separate field.
  enum class Profile : int { H264_BASELINE, H264_HIGH, H264_MAIN, H265_MAIN, MJPEG };

  std::int32_t bitrate = 0;
  // Counted in frames: 30 at the default frameRate of 30 gives one keyframe per second.
  std::int32_t keyframeFrequency = 30;
  std::int32_t maxBitrate = 0;
  std::int32_t numBFrames = 0;
  std::uint32_t numFramesPool = 0;
  std::int32_t outputFrameSize = 0;
  Profile profile = Profile::H264_BASELINE;
  std::int32_t quality = 80;
  bool lossless = false;
  RateControlMode rateCtrlMode = RateControlMode::CBR;
  float frameRate = 30.0f;
};

}  // namespace dai
