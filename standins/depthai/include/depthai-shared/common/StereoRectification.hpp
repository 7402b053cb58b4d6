#pragma once
#include <vector>

#include "depthai-shared/common/CameraBoardSocket.hpp"

namespace dai {

/// Rectifying rotations R1 (left) and R2 (right) of the stereo pair.
struct StereoRectification {
  std::vector<std::vector<float>> rectifiedRotationLeft, rectifiedRotationRight;
  CameraBoardSocket leftCameraSocket = CameraBoardSocket::AUTO,
                    rightCameraSocket = CameraBoardSocket::AUTO;
};

}  // namespace dai
