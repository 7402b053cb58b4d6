#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "depthai-shared/datatype/RawNNData.hpp"
#include "depthai/pipeline/datatype/Buffer.hpp"

namespace dai {

/// Network output tensors, by layer name.
class NNData : public Buffer {
  std::shared_ptr<RawBuffer> serialize() const override;
  RawNNData& rawNn;

 public:
  NNData();
  explicit NNData(std::shared_ptr<RawNNData> ptr);
  virtual ~NNData() = default;

  /// U8 layer.
  NNData& setLayer(const std::string& name, std::vector<std::uint8_t> data);
  /// Values stored as U8 (truncated to 0..255).
  NNData& setLayer(const std::string& name, const std::vector<int>& data);
  /// Values stored as FP16 (rounded to nearest).
  NNData& setLayer(const std::string& name, std::vector<float> data);
  NNData& setLayer(const std::string& name, std::vector<double> data);

  std::vector<std::string> getAllLayerNames() const;
  std::vector<TensorInfo> getAllLayers() const;
  bool getLayer(const std::string& name, TensorInfo& tensor) const;
  bool hasLayer(const std::string& name) const;
  bool getLayerDatatype(const std::string& name, TensorInfo::DataType& datatype) const;
  /// Empty when missing or of another type.
  std::vector<std::uint8_t> getLayerUInt8(const std::string& name) const;
  /// FP16 values widened to float; empty when missing, not FP16 or without dimensions.
  std::vector<float> getLayerFp16(const std::string& name) const;
  std::vector<std::int32_t> getLayerInt32(const std::string& name) const;
  std::vector<std::uint8_t> getFirstLayerUInt8() const;
  std::vector<float> getFirstLayerFp16() const;
  std::vector<std::int32_t> getFirstLayerInt32() const;
};

}  // namespace dai
