#pragma once
#include <cstdint>

namespace dai {

/// Camera socket on the board. CAM_A is the colour camera, CAM_B the left and CAM_C the right
/// stereo camera on the stereo boards.
enum class CameraBoardSocket : int32_t {
  AUTO = -1,
  CAM_A,
  CAM_B,
  CAM_C,
  CAM_D,
  CAM_E,
  CAM_F,
  CAM_G,
  CAM_H,
  CAM_I,
  CAM_J,
  RGB [[deprecated]] = CAM_A,
  CENTER [[deprecated]] = CAM_A,
  LEFT [[deprecated]] = CAM_B,
  RIGHT [[deprecated]] = CAM_C,
};

}  // namespace dai
