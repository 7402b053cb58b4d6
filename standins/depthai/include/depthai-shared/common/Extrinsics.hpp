#pragma once
#include <vector>

#include "depthai-shared/common/CameraBoardSocket.hpp"
#include "depthai-shared/common/Point3f.hpp"

namespace dai {

/// Rigid transform from the owning camera into `toCameraSocket`: p_to = R p_from + t. Translations
/// are in centimetres; `specTranslation` is the board design value.
struct Extrinsics {
  std::vector<std::vector<float>> rotationMatrix;
  Point3f translation;
  Point3f specTranslation;
  CameraBoardSocket toCameraSocket = CameraBoardSocket::AUTO;
};

}  // namespace dai
