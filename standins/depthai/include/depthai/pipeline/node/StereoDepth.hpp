/*
 * Describes a node that pairs left and right images, matches them and offers the disparity, the
 * depth and several intermediate images as outputs. Matching options live in initialConfig and can
 * be replaced at run time through inputConfig, while the node's own properties, such as meshes,
 * sizes and resources, are fixed in the pipeline description. Several node setters have a namesake
 * in the configuration class, so check both places when tracing a value. Calibration overrides at
 * the end affect how disparity becomes depth.
 */
#pragma once
#include <tuple>
#include <vector>

#include "depthai-shared/properties/StereoDepthProperties.hpp"
#include "depthai/pipeline/Node.hpp"
#include "depthai/pipeline/datatype/StereoDepthConfig.hpp"
#include "depthai/utility/Path.hpp"

namespace dai {
namespace node {

/// Stereo matcher: rectifies the left and right images and computes disparity and depth.
class StereoDepth : public NodeCRTP<Node, StereoDepth, StereoDepthProperties> {
 public:
  constexpr static const char* NAME = "StereoDepth";
  // Values follow the order of declaration, from 0 for HIGH_ACCURACY to 5 for ROBOTICS, so
  // inserting or reordering entries changes the numbers of the later ones.
  enum class PresetMode : std::uint32_t {
    HIGH_ACCURACY [[deprecated("Will be removed in future releases and replaced with DEFAULT")]],
    HIGH_DENSITY [[deprecated("Will be removed in future releases and replaced with DEFAULT")]],
    DEFAULT,
    FACE,
    HIGH_DETAIL,
    ROBOTICS
  };

  StereoDepth(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId);
  StereoDepth(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
              std::unique_ptr<Properties> props);

  /// The configuration the matcher starts with; its setters return StereoDepthConfig&.
  StereoDepthConfig initialConfig;

  // Non-blocking and not waited for by default, so matching continues with the current settings;
  // if more than 4 messages pile up, old ones are dropped.
  Input inputConfig{*this,
                    "inputConfig",
                    Input::Type::SReceiver,
                    false,
                    4,
                    {{DatatypeEnum::StereoDepthConfig, false}}};
  // Both image inputs are waited for, since a match needs a pair. They do not block, so a camera
  // is not held up when the matcher falls behind; old frames are dropped after 8.
  Input left{*this, "left", Input::Type::SReceiver,          false,
             8,     true,   {{DatatypeEnum::ImgFrame, true}}};
  Input right{*this, "right", Input::Type::SReceiver,          false,
              8,     true,    {{DatatypeEnum::ImgFrame, true}}};
  /// 16-bit depth, in the configured unit (millimetres by default).
  Output depth{*this, "depth", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  // Values are in subpixel steps when subpixel mode is on, so divide by the steps per pixel before
  // treating them as pixels.
  Output disparity{*this, "disparity", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  Output syncedLeft{*this, "syncedLeft", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  Output syncedRight{
      *this, "syncedRight", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  Output rectifiedLeft{
      *this, "rectifiedLeft", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  Output rectifiedRight{
      *this, "rectifiedRight", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};
  // Reports the configuration in use, which helps to match a result with its settings when they
  // change at run time.
  Output outConfig{
      *this, "outConfig", Output::Type::MSender, {{DatatypeEnum::StereoDepthConfig, false}}};
  Output confidenceMap{
      *this, "confidenceMap", Output::Type::MSender, {{DatatypeEnum::ImgFrame, false}}};

  void loadMeshFiles(const dai::Path& pathLeft, const dai::Path& pathRight);
  /// Throws std::runtime_error("StereoDepth | left and right mesh sizes must match").
  void loadMeshData(const std::vector<std::uint8_t>& dataLeft,
                    const std::vector<std::uint8_t>& dataRight);
  // Applies to the left and right mesh alike, so both must be made with the same spacing.
  void setMeshStep(int width, int height);
  void setInputResolution(int width, int height);
  void setInputResolution(std::tuple<int, int> resolution);
  void setOutputSize(int width, int height);
  void setOutputKeepAspectRatio(bool keep);
  /// Also resets the camera alignment to AUTO.
  void setDepthAlign(Properties::DepthAlign align);
  /// AUTO: no camera alignment, the DepthAlign of the configuration applies.
  void setDepthAlign(CameraBoardSocket camera);
  void setRectification(bool enable);
  void setLeftRightCheck(bool enable);
  void setSubpixel(bool enable);
  void setSubpixelFractionalBits(int subpixelFractionalBits);
  // Widens the disparity search so that nearer objects can be measured: depth falls as disparity
  // grows.
  void setExtendedDisparity(bool enable);
  void setRectifyEdgeFillColor(int color);
  // Needed when later messages may switch modes, because resources are reserved when the pipeline
  // starts, not when a message arrives.
  void setRuntimeModeSwitch(bool enable);
  void setNumFramesPool(int numFramesPool);
  void setPostProcessingHardwareResources(int numShaves, int numMemorySlices);
  // A preset covers several settings at once, so call it before the individual setters whose
  // values should stand.
  void setDefaultProfilePreset(PresetMode mode);
  void useHomographyRectification(bool useHomographyRectification);
  /// Same as useHomographyRectification(!enableDistortionCorrection).
  void enableDistortionCorrection(bool enableDistortionCorrection);
  void setBaseline(float baseline);
  // In pixels. Depth is focal length times baseline divided by disparity: 800 pixels, 7.5 cm and a
  // disparity of 60 pixels give 100 cm.
  void setFocalLength(float focalLength);
  void setDisparityToDepthUseSpecTranslation(bool specTranslation);
  void setRectificationUseSpecTranslation(bool specTranslation);
  void setDepthAlignmentUseSpecTranslation(bool specTranslation);
  /// OpenCV-style free scaling of the rectified images: 0 only valid pixels, 1 all pixels.
  void setAlphaScaling(float alpha);
  [[deprecated("Use 'initialConfig.setMedianFilter()' instead")]] void setMedianFilter(
      dai::MedianFilter median);
  [[deprecated("Use 'initialConfig.setConfidenceThreshold()' instead")]] void
  setConfidenceThreshold(int confThr);
  // The result depends on the current mode, so read it after the disparity options are set.
  [[deprecated("Use 'initialConfig.getMaxDisparity()' instead")]] float getMaxDisparity() const;
};

}  // namespace node
}  // namespace dai
