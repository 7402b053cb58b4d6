#pragma once
#include <cstdint>

namespace dai {

/// Message kinds. The numbering differs between SDK versions; never rely on the values.
enum class DatatypeEnum : std::int32_t {
  Buffer,
  ImgFrame,
  EncodedFrame,
  NNData,
  ImageManipConfig,
  CameraControl,
  ImgDetections,
  SpatialImgDetections,
  SystemInformation,
  SpatialLocationCalculatorConfig,
  SpatialLocationCalculatorData,
  EdgeDetectorConfig,
  AprilTagConfig,
  AprilTags,
  Tracklets,
  IMUData,
  StereoDepthConfig,
  FeatureTrackerConfig,
  ImageAlignConfig,
  ToFConfig,
  PointCloudConfig,
  PointCloudData,
  TrackedFeatures,
  MessageGroup,
};

/// True when `child` is `parent` or derives from it (every message derives from Buffer).
bool isDatatypeSubclassOf(DatatypeEnum parent, DatatypeEnum child);

}  // namespace dai
