#pragma once
#include <string>
#include <vector>

namespace dai {

/// Shape, layout and element type of one network input or output tensor.
struct TensorInfo {
  enum class StorageOrder : int {
    NHWC = 0x4213,
    NHCW = 0x4231,
    NCHW = 0x4321,
    HWC = 0x213,
    CHW = 0x321,
    WHC = 0x123,
    HCW = 0x231,
    WCH = 0x132,
    CWH = 0x312,
    NC = 0x43,
    CN = 0x34,
    C = 0x3,
    H = 0x2,
    W = 0x1,
  };
  enum class DataType : int { FP16 = 0, U8F = 1, INT = 2, FP32 = 3, I8 = 4 };

  StorageOrder order = StorageOrder::NCHW;
  DataType dataType = DataType::FP16;
  unsigned int numDimensions = 0;
  std::vector<unsigned> dims;
  std::vector<unsigned> strides;
  std::string name;
  unsigned int offset = 0;
};

}  // namespace dai
