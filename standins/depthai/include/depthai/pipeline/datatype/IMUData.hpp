#pragma once
#include <vector>

#include "depthai-shared/datatype/RawIMUData.hpp"
#include "depthai/pipeline/datatype/Buffer.hpp"

namespace dai {

/// A batch of IMU packets in device order.
class IMUData : public Buffer {
  std::shared_ptr<RawBuffer> serialize() const override;
  RawIMUData& rawIMU;

 public:
  IMUData();
  explicit IMUData(std::shared_ptr<RawIMUData> ptr);
  virtual ~IMUData() = default;

  std::vector<IMUPacket>& packets;
};

}  // namespace dai
