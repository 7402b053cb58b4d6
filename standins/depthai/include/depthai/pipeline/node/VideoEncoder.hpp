/*
 * Describes a node that compresses incoming frames and offers the result in two message forms,
 * ImgFrame on one output and EncodedFrame on the other. A preset supplies the profile and frame
 * rate, and the remaining setters refine rate control, key frames and buffers. Frame size is taken
 * from the first frame.
 */
#pragma once
#include <tuple>

#include "depthai-shared/properties/VideoEncoderProperties.hpp"
#include "depthai/pipeline/Node.hpp"

namespace dai {
namespace node {

/// Encodes frames; `bitstream` carries ImgFrame messages of Type::BITSTREAM (JPEG for MJPEG).
class VideoEncoder : public NodeCRTP<Node, VideoEncoder, VideoEncoderProperties> {
 public:
  constexpr static const char* NAME = "VideoEncoder";
  VideoEncoder(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId);
  VideoEncoder(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
               std::unique_ptr<Properties> props);

  // The port is named "in", not "input", so lookups by name must use "in". It blocks at 4 queued
  // frames, so a slow encoder holds up its source.
  Input input{*this, "in", Input::Type::SReceiver, true, 4, true, {{DatatypeEnum::ImgFrame, true}}};
  Output bitstream{*this, "bitstream", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  Output out{*this, "out", Output::Type::MSender, {{DatatypeEnum::EncodedFrame, false}}};

  /// Profile and frame rate; MJPEG also sets quality 95.
  void setDefaultProfilePreset(float fps, Properties::Profile profile);
  // Kept for older callers; the size arguments are no longer needed.
  [[deprecated(
      "Input width/height no longer needed, automatically determined from first frame")]] void
  setDefaultProfilePreset(int width, int height, float fps, Properties::Profile profile);
  [[deprecated("Input size no longer needed, automatically determined from first frame")]] void
  setDefaultProfilePreset(std::tuple<int, int> size, float fps, Properties::Profile profile);
  void setNumFramesPool(int frames);
  int getNumFramesPool() const;
  void setRateControlMode(Properties::RateControlMode mode);
  void setProfile(Properties::Profile profile);
  void setBitrate(int bitrate);
  // The same setting in thousands of bits per second: 8000 here equals 8,000,000 in setBitrate().
  void setBitrateKbps(int bitrateKbps);
  // Counted in frames: 30 at 30 frames per second gives one key frame a second, the points where a
  // decoder can start.
  void setKeyframeFrequency(int freq);
  // B-frames refer to later frames as well, so they add delay.
  void setNumBFrames(int numBFrames);
  /// JPEG quality 0..100.
  void setQuality(int quality);
  void setLossless(bool lossless);
  void setFrameRate(float frameRate);
  void setMaxOutputFrameSize(int maxFrameSize);
  Properties::RateControlMode getRateControlMode() const;
  Properties::Profile getProfile() const;
  int getBitrate() const;
  int getBitrateKbps() const;
  int getKeyframeFrequency() const;
  int getNumBFrames() const;
  int getQuality() const;
  float getFrameRate() const;
  bool getLossless() const;
  int getMaxOutputFrameSize() const;
};

}  // namespace node
}  // namespace dai
