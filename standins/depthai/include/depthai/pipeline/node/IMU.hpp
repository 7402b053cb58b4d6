#pragma once
#include <vector>

#include "depthai-shared/properties/IMUProperties.hpp"
#include "depthai/pipeline/Node.hpp"

namespace dai {
namespace node {

/// Inertial sensor; `out` carries IMUData batches.
class IMU : public NodeCRTP<Node, IMU, IMUProperties> {
 public:
  constexpr static const char* NAME = "IMU";
  IMU(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId);
  IMU(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId, std::unique_ptr<Properties> props);

  Output out{*this, "out", Output::Type::MSender, {{DatatypeEnum::IMUData, false}}};

  /// Appends one sensor.
  void enableIMUSensor(IMUSensorConfig sensorConfig);
  /// Replaces the sensor list.
  void enableIMUSensor(const std::vector<IMUSensorConfig>& sensorConfigs);
  /// Appends one sensor at `reportRate` Hz.
  void enableIMUSensor(IMUSensor sensor, uint32_t reportRate);
  /// Replaces the sensor list with these sensors at `reportRate` Hz.
  void enableIMUSensor(const std::vector<IMUSensor>& sensors, uint32_t reportRate);
  void setBatchReportThreshold(std::int32_t batchReportThreshold);
  std::int32_t getBatchReportThreshold() const;
  void setMaxBatchReports(std::int32_t maxBatchReports);
  std::int32_t getMaxBatchReports() const;
  void enableFirmwareUpdate(bool enable);
};

}  // namespace node
}  // namespace dai
