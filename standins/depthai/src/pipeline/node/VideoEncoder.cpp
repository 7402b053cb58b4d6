/*
 * Collects encoder settings in the node's properties and reads them back. The preset overloads end
 * in one that sets profile and frame rate together, and quality for MJPEG, while the other setters
 * change one value each. Order matters where calls share a field: a preset applied last overwrites
 * the profile and frame rate set before, and the later of setBitrate and setBitrateKbps wins.
 */
#include "depthai/pipeline/node/VideoEncoder.hpp"

namespace dai {
namespace node {

VideoEncoder::VideoEncoder(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId)
    : NodeCRTP(par, nodeId) {}
VideoEncoder::VideoEncoder(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
                           std::unique_ptr<Properties> props)
    : NodeCRTP(par, nodeId, std::move(props)) {}

void VideoEncoder::setDefaultProfilePreset(float fps, Properties::Profile profile) {
  properties.profile = profile;
  properties.frameRate = fps;
  // Quality is touched for MJPEG alone, so going from MJPEG to another profile leaves the 95 in
  // place.
  if (profile == Properties::Profile::MJPEG) properties.quality = 95;
}
// The two ints are unnamed and ignored; the result depends on fps and profile alone.
void VideoEncoder::setDefaultProfilePreset(int, int, float fps, Properties::Profile profile) {
  setDefaultProfilePreset(fps, profile);
}
void VideoEncoder::setDefaultProfilePreset(std::tuple<int, int>, float fps,
                                           Properties::Profile profile) {
  setDefaultProfilePreset(fps, profile);
}
void VideoEncoder::setNumFramesPool(int frames) {
  properties.numFramesPool = static_cast<std::uint32_t>(frames);
}
int VideoEncoder::getNumFramesPool() const {
  return static_cast<int>(properties.numFramesPool);
}
void VideoEncoder::setRateControlMode(Properties::RateControlMode mode) {
  properties.rateCtrlMode = mode;
}
// Unlike the presets, leaves frame rate and quality unchanged, so choosing MJPEG here does not set
// quality to 95.
void VideoEncoder::setProfile(Properties::Profile profile) {
  properties.profile = profile;
}
void VideoEncoder::setBitrate(int bitrate) {
  properties.bitrate = bitrate;
}
void VideoEncoder::setBitrateKbps(int kbps) {
  // One kilobit counts as 1000 bits: 2500 becomes 2500000. The product is computed in int, so kbps
  // must not exceed 2147483.
  properties.bitrate = kbps * 1000;
}
void VideoEncoder::setKeyframeFrequency(int freq) {
  properties.keyframeFrequency = freq;
}
void VideoEncoder::setNumBFrames(int n) {
  properties.numBFrames = n;
}
void VideoEncoder::setQuality(int quality) {
  properties.quality = quality;
}
void VideoEncoder::setLossless(bool lossless) {
  properties.lossless = lossless;
}
void VideoEncoder::setFrameRate(float frameRate) {
  properties.frameRate = frameRate;
}
void VideoEncoder::setMaxOutputFrameSize(int maxFrameSize) {
  properties.outputFrameSize = maxFrameSize;
}
VideoEncoder::Properties::RateControlMode VideoEncoder::getRateControlMode() const {
  return properties.rateCtrlMode;
}
VideoEncoder::Properties::Profile VideoEncoder::getProfile() const {
  return properties.profile;
}
int VideoEncoder::getBitrate() const {
  return properties.bitrate;
}
int VideoEncoder::getBitrateKbps() const {
  // The remainder is dropped, so 2500 given to setBitrate reads back as 2 here.
  return properties.bitrate / 1000;
}
int VideoEncoder::getKeyframeFrequency() const {
  return properties.keyframeFrequency;
}
int VideoEncoder::getNumBFrames() const {
  return properties.numBFrames;
}
int VideoEncoder::getQuality() const {
  return properties.quality;
}
float VideoEncoder::getFrameRate() const {
  return properties.frameRate;
}
bool VideoEncoder::getLossless() const {
  return properties.lossless;
}
int VideoEncoder::getMaxOutputFrameSize() const {
  return properties.outputFrameSize;
}

}  // namespace node
}  // namespace dai
