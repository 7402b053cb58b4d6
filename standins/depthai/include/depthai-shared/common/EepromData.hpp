/*
 * Gathers a board's identity strings, its per-socket camera calibration, the stereo rectification
 * and two further transforms into one plain record.
 */
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "depthai-shared/common/CameraBoardSocket.hpp"
#include "depthai-shared/common/CameraInfo.hpp"
#include "depthai-shared/common/Extrinsics.hpp"
#include "depthai-shared/common/StereoRectification.hpp"

namespace dai {

/// Content of the device's calibration memory.
struct EepromData {
  uint32_t version = 7;
  std::string productName, boardCustom, boardName, boardRev, boardConf, hardwareConf, deviceName;
  std::string batchName;
  uint64_t batchTime{0};
  uint32_t boardOptions{0};
  // Indexing with operator[] inserts a default CameraInfo of zero size for a missing socket, so
  // look sockets up with find() or at().
  std::unordered_map<CameraBoardSocket, CameraInfo> cameraData;
  StereoRectification stereoRectificationData;
  Extrinsics imuExtrinsics;
  Extrinsics housingExtrinsics;
  std::vector<uint8_t> miscellaneousData;
  bool stereoUseSpecTranslation{true};
  bool stereoEnableDistortionCorrection{false};
  // AUTO (-1) names no concrete socket; test for it before using this as a key into cameraData.
  CameraBoardSocket verticalCameraSocket = dai::CameraBoardSocket::AUTO;
};

}  // namespace dai
