/*
 * Groups the tracker's settings by stage: detecting corners, estimating their motion and
 * maintaining the tracked set. Each field has a default, so a caller changes just what it needs.
 * The record derives from RawBuffer and can therefore travel as a message, with getType telling
 * the receiver which kind it holds.
 */
#pragma once
#include <cstdint>

#include "depthai-shared/datatype/RawBuffer.hpp"

namespace dai {

/// Run-time configuration of the corner tracker.
struct RawFeatureTrackerConfig : public RawBuffer {
  // The marker is 0 here, not the -1 used by the camera property records, so an explicit 0 in a
  // field that defaults to AUTO looks the same as an untouched one.
  static constexpr const std::int32_t AUTO = 0;

  struct CornerDetector {
    enum class Type : std::int32_t { HARRIS, SHI_THOMASI };
    Type type = Type::HARRIS;
    std::int32_t cellGridDimension = 4;
    std::int32_t numTargetFeatures = 320;
    std::int32_t numMaxFeatures = AUTO;
    bool enableSobel = true;
    bool enableSorting = true;
    struct Thresholds {
      float initialValue = AUTO;
      float min = AUTO;
      float max = AUTO;
      // The two factors lie on either side of 1: applied once to a threshold of 100, they give 90
      // and 110.
      float decreaseFactor = 0.9f;
      float increaseFactor = 1.1f;
    };
    Thresholds thresholds;
  };

  struct MotionEstimator {
    bool enable = true;
    enum class Type : std::int32_t { LUCAS_KANADE_OPTICAL_FLOW, HW_MOTION_ESTIMATION };
    Type type = Type::LUCAS_KANADE_OPTICAL_FLOW;
    struct OpticalFlow {
      std::int32_t pyramidLevels = AUTO;
      std::int32_t searchWindowWidth = 5;
      std::int32_t searchWindowHeight = 5;
      float epsilon = 0.01f;
      std::int32_t maxIterations = 9;
    };
    OpticalFlow opticalFlow;
  };

  struct FeatureMaintainer {
    bool enable = true;
    float minimumDistanceBetweenFeatures = 50;
    float lostFeatureErrorThreshold = 50000;
    float trackedFeatureThreshold = 200000;
  };

  CornerDetector cornerDetector;
  MotionEstimator motionEstimator;
  FeatureMaintainer featureMaintainer;

  DatatypeEnum getType() const override { return DatatypeEnum::FeatureTrackerConfig; }
};

}  // namespace dai
