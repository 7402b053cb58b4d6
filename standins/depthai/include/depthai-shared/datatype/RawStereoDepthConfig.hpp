/*
 * Collects the stereo matcher's settings in one message, with a nested group for each of algorithm
 * control, census transform, cost matching, cost aggregation and post-processing. The groups carry
 * default values, so a caller changes just the fields it needs. getType identifies the message to
 * code that holds it as a RawBuffer.
 */
#pragma once
#include <array>
#include <cstdint>

#include "depthai-shared/common/MedianFilter.hpp"
#include "depthai-shared/datatype/RawBuffer.hpp"
#include "tl/optional.hpp"

namespace dai {

/// Run-time configuration of the stereo matcher.
struct RawStereoDepthConfig : public RawBuffer {
  using MedianFilter = dai::MedianFilter;

  struct AlgorithmControl {
    enum class DepthAlign : int32_t { RECTIFIED_RIGHT, RECTIFIED_LEFT, CENTER };
    enum class DepthUnit : int32_t { METER, CENTIMETER, MILLIMETER, INCH, FOOT, CUSTOM };
    DepthAlign depthAlign = DepthAlign::RECTIFIED_RIGHT;
    DepthUnit depthUnit = DepthUnit::MILLIMETER;
    // Units per metre for DepthUnit::CUSTOM; the default of 1000 corresponds to millimetres.
    float customDepthUnitMultiplier = 1000.f;
    bool enableLeftRightCheck = true;
    bool enableExtended = false;
    bool enableSubpixel = false;
    std::int32_t leftRightCheckThreshold = 10;
    // Fraction bits of a subpixel disparity: 3 bits give 2^3 = 8 steps per pixel, so a raw value
    // of 84 means 84 / 8 = 10.5 pixels.
    std::int32_t subpixelFractionalBits = 3;
    std::int32_t disparityShift = 0;
    // Empty means that no factor was given, which a plain float could not tell apart from a real
    // value.
    tl::optional<float> centerAlignmentShiftFactor;
    std::int32_t numInvalidateEdgePixels = 0;
  };
  AlgorithmControl algorithmControl;

  struct PostProcessing {
    enum class Filter : int32_t {
      NONE = 0,
      DECIMATION,
      SPECKLE,
      MEDIAN,
      SPATIAL,
      TEMPORAL,
      // Shares the value 5 with TEMPORAL, which is also the number of filters because NONE takes
      // 0. A filter added after TEMPORAL must move this alias and enlarge filteringOrder.
      FILTER_COUNT = TEMPORAL
    };
    // The five slots hold each filter once. Being listed is separate from being switched on: the
    // speckle, spatial and temporal filters also have enable flags, which start false.
    std::array<Filter, 5> filteringOrder = {Filter::MEDIAN, Filter::DECIMATION, Filter::SPECKLE,
                                            Filter::SPATIAL, Filter::TEMPORAL};
    MedianFilter median = MedianFilter::KERNEL_5x5;
    std::int16_t bilateralSigmaValue = 0;
    struct SpatialFilter {
      static constexpr const std::int32_t DEFAULT_DELTA_VALUE = 3;
      bool enable = false;
      std::uint8_t holeFillingRadius = 2;
      float alpha = 0.5f;
      // Starts at 0 rather than at DEFAULT_DELTA_VALUE, so reading this field does not yield that
      // constant.
      std::int32_t delta = 0;
      std::int32_t numIterations = 1;
    };
    SpatialFilter spatialFilter;
    struct TemporalFilter {
      static constexpr const std::int32_t DEFAULT_DELTA_VALUE = 3;
      bool enable = false;
      // The values are mode indices, not frame counts: VALID_2_IN_LAST_4 is 3.
      enum class PersistencyMode : int32_t {
        PERSISTENCY_OFF = 0,
        VALID_8_OUT_OF_8 = 1,
        VALID_2_IN_LAST_3 = 2,
        VALID_2_IN_LAST_4 = 3,
        VALID_2_OUT_OF_8 = 4,
        VALID_1_IN_LAST_2 = 5,
        VALID_1_IN_LAST_5 = 6,
        VALID_1_IN_LAST_8 = 7,
        PERSISTENCY_INDEFINITELY = 8,
      };
      PersistencyMode persistencyMode = PersistencyMode::VALID_2_IN_LAST_4;
      float alpha = 0.4f;
      std::int32_t delta = 0;
    };
    TemporalFilter temporalFilter;
    struct ThresholdFilter {
      // The default limits span the whole unsigned 16-bit range, 0 to 65535.
      std::int32_t minRange = 0;
      std::int32_t maxRange = 65535;
    };
    ThresholdFilter thresholdFilter;
    struct BrightnessFilter {
      std::int32_t minBrightness = 0;
      // One above the largest 8-bit value, so the default upper limit admits a pixel of 255
      // whether the comparison is inclusive or not.
      std::int32_t maxBrightness = 256;
    };
    BrightnessFilter brightnessFilter;
    struct SpeckleFilter {
      bool enable = false;
      std::uint32_t speckleRange = 50;
      std::uint32_t differenceThreshold = 2;
    };
    SpeckleFilter speckleFilter;
    struct DecimationFilter {
      // A factor of 1 keeps the full size; 2 halves each side, turning 1280 x 800 into 640 x 400.
      std::uint32_t decimationFactor = 1;
      enum class DecimationMode : int32_t {
        PIXEL_SKIPPING = 0,
        NON_ZERO_MEDIAN = 1,
        NON_ZERO_MEAN = 2
      };
      DecimationMode decimationMode = DecimationMode::PIXEL_SKIPPING;
    };
    DecimationFilter decimationFilter;
  };
  PostProcessing postProcessing;

  struct CensusTransform {
    // These are indices, unlike MedianFilter, whose values are kernel sizes: AUTO is -1,
    // KERNEL_7x7 is 1 and KERNEL_7x9 is 2.
    enum class KernelSize : std::int32_t { AUTO = -1, KERNEL_5x5 = 0, KERNEL_7x7, KERNEL_7x9 };
    KernelSize kernelSize = KernelSize::AUTO;
    // One bit per kernel cell fits even the largest kernel, as 7 x 9 = 63 cells.
    uint64_t kernelMask = 0;
    bool enableMeanMode = true;
    uint32_t threshold = 0;
  };
  CensusTransform censusTransform;

  struct CostMatching {
    // The values are 0 and 1, not 64 and 96, so do not cast them to a disparity count.
    enum class DisparityWidth : std::uint32_t { DISPARITY_64, DISPARITY_96 };
    DisparityWidth disparityWidth = DisparityWidth::DISPARITY_96;
    bool enableCompanding = false;
    uint8_t invalidDisparityValue = 0;
    // Held in 8 bits, so assigning 256 would wrap to 0; check the range before narrowing.
    uint8_t confidenceThreshold = 245;
    struct LinearEquationParameters {
      uint8_t alpha = 0;
      uint8_t beta = 2;
      uint8_t threshold = 127;
    };
    LinearEquationParameters linearEquationParameters;
  };
  CostMatching costMatching;

  struct CostAggregation {
    static constexpr const int defaultPenaltyP1 = 250;
    static constexpr const int defaultPenaltyP2 = 500;
    uint8_t divisionFactor = 1;
    // As usual in semi-global matching, P1 is charged for a disparity step of one between
    // neighbours and P2 for larger steps, so keep P2 at or above P1. The 16-bit type is needed
    // because 500 does not fit in 8 bits.
    uint16_t horizontalPenaltyCostP1 = defaultPenaltyP1;
    uint16_t horizontalPenaltyCostP2 = defaultPenaltyP2;
    uint16_t verticalPenaltyCostP1 = defaultPenaltyP1;
    uint16_t verticalPenaltyCostP2 = defaultPenaltyP2;
  };
  CostAggregation costAggregation;

  DatatypeEnum getType() const override { return DatatypeEnum::StereoDepthConfig; }
};

}  // namespace dai
