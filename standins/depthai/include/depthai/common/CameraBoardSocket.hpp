/*
 * Turns a camera socket's number into its printed label.
 */
#pragma once
#include <ostream>

#include "depthai-shared/common/CameraBoardSocket.hpp"

/// Prints "AUTO" or "CAM_A" ... "CAM_J".
inline std::ostream& operator<<(std::ostream& out, const dai::CameraBoardSocket& socket) {
  const int v = static_cast<int>(socket);
  if (v < 0) return out << "AUTO";
  // Without the cast, value 2 would print CAM_67, not CAM_C.
  if (v <= 9) return out << "CAM_" << static_cast<char>('A' + v);
  return out << "UNKNOWN";
}
