/*
 * Describes an image message: fb gives the layout of the bytes in the inherited data buffer, cam
 * the capture settings, and typeToBpp turns a pixel type into a byte count. Layout and buffer are
 * independent fields, so code that replaces one must bring the other into line.
 */
#pragma once
#include <cstdint>

#include "depthai-shared/datatype/RawBuffer.hpp"

namespace dai {

enum class FrameEvent : int32_t { NONE = 0, READOUT_START = 1, READOUT_END = 2 };

/// Image message. Pixels (or a compressed bitstream for Type::BITSTREAM) are in `data`.
struct RawImgFrame : public RawBuffer {
  // Values follow the order of the list, so an entry inserted in the middle renumbers those after
  // it.
  enum class Type {
    YUV422i,
    YUV444p,
    YUV420p,
    YUV422p,
    YUV400p,
    RGBA8888,
    RGB161616,
    RGB888p,
    BGR888p,
    RGB888i,
    BGR888i,
    LUT2,
    LUT4,
    LUT16,
    RAW16,
    RAW14,
    RAW12,
    RAW10,
    RAW8,
    PACK10,
    PACK12,
    YUV444i,
    NV12,
    NV21,
    BITSTREAM,
    HDR,
    RGBF16F16F16p,
    BGRF16F16F16p,
    RGBF16F16F16i,
    BGRF16F16F16i,
    GRAY8,
    GRAYF16,
    NONE
  };
  struct Specs {
    Type type = Type::NONE;
    // Nothing here derives bytesPP or stride from type; whoever fills in the layout must keep them
    // consistent.
    unsigned int width = 0, height = 0, stride = 0, bytesPP = 0, p1Offset = 0, p2Offset = 0,
                 p3Offset = 0;
  };
  struct CameraSettings {
    int32_t exposureTimeUs = 0, sensitivityIso = 0, lensPosition = 0, wbColorTemp = 0;
    float lensPositionRaw = 0.0f;
  };

  Specs fb = {};
  CameraSettings cam = {};
  uint32_t category = 0;
  uint32_t instanceNum = 0;
  dai::FrameEvent event = dai::FrameEvent::NONE;

  DatatypeEnum getType() const override { return DatatypeEnum::ImgFrame; }

  /// Bytes per pixel of the first plane (0 for compressed or packed types).
  static constexpr int typeToBpp(Type type) {
    // Interleaved types count all channels of a pixel, since they share one plane: RGB888i gives 3
    // and RGBF16F16F16i gives 3 x 2 = 6. Planar RGB888p gives 1, because its first plane holds a
    // single channel.
    switch (type) {
      case Type::RGB161616:
      case Type::RAW16:
      case Type::RAW14:
      case Type::RAW12:
      case Type::RAW10:
      case Type::GRAYF16:
        return 2;
      case Type::RGBA8888:
        return 4;
      case Type::RGB888i:
      case Type::BGR888i:
        return 3;
      case Type::RGBF16F16F16i:
      case Type::BGRF16F16F16i:
        return 6;
      // Packed samples have no whole byte count (10 bits are 1.25 bytes), so callers must not
      // divide by this result or size a buffer from it.
      case Type::BITSTREAM:
      case Type::PACK10:
      case Type::PACK12:
      case Type::NONE:
        return 0;
      // A type without its own case gets 1, so a new multi-byte type needs a case above.
      default:
        return 1;
    }
  }
};

}  // namespace dai
