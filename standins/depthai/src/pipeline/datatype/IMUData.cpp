/*
 * Wraps a raw IMU message and exposes its packet list beside the timestamps and payload handled by
 * Buffer.
 */
#include "depthai/pipeline/datatype/IMUData.hpp"

namespace dai {

IMUData::IMUData() : IMUData(std::make_shared<RawIMUData>()) {}
IMUData::IMUData(std::shared_ptr<RawIMUData> ptr)
    : Buffer(std::move(ptr)), rawIMU(static_cast<RawIMUData&>(*raw)), packets(rawIMU.packets) {}

std::shared_ptr<RawBuffer> IMUData::serialize() const {
  return raw;
}

}  // namespace dai
