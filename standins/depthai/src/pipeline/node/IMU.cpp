/*
 * Collects IMU sensor requests and report batching limits in the node's properties.
 */
#include "depthai/pipeline/node/IMU.hpp"

namespace dai {
namespace node {

IMU::IMU(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId) : NodeCRTP(par, nodeId) {}
IMU::IMU(const std::shared_ptr<PipelineImpl>& par, int64_t nodeId,
         std::unique_ptr<Properties> props)
    : NodeCRTP(par, nodeId, std::move(props)) {}

void IMU::enableIMUSensor(IMUSensorConfig sensorConfig) {
  properties.imuSensors.push_back(sensorConfig);
}
// Replaces the whole list, unlike the single-sensor overloads, which append; an empty vector
// leaves no sensor requested.
void IMU::enableIMUSensor(const std::vector<IMUSensorConfig>& sensorConfigs) {
  properties.imuSensors = sensorConfigs;
}
// Appends without looking for an existing entry, so two calls for one sensor leave two entries.
void IMU::enableIMUSensor(IMUSensor sensor, uint32_t reportRate) {
  IMUSensorConfig c;
  c.sensorId = sensor;
  c.reportRate = reportRate;
  properties.imuSensors.push_back(c);
}
void IMU::enableIMUSensor(const std::vector<IMUSensor>& sensors, uint32_t reportRate) {
  // Clearing first makes this overload replace earlier requests, since the call in the loop
  // appends: two sensors at rate 100 leave exactly two entries, both with 100.
  properties.imuSensors.clear();
  for (IMUSensor s : sensors)
    enableIMUSensor(s, reportRate);
}
void IMU::setBatchReportThreshold(std::int32_t t) {
  properties.batchReportThreshold = t;
}
std::int32_t IMU::getBatchReportThreshold() const {
  return properties.batchReportThreshold;
}
void IMU::setMaxBatchReports(std::int32_t m) {
  properties.maxBatchReports = m;
}
std::int32_t IMU::getMaxBatchReports() const {
  return properties.maxBatchReports;
}
void IMU::enableFirmwareUpdate(bool enable) {
  properties.enableFirmwareUpdate = enable;
}

}  // namespace node
}  // namespace dai
