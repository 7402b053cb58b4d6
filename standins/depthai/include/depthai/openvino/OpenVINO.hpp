#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "depthai-shared/common/TensorInfo.hpp"
#include "depthai/utility/Path.hpp"

namespace dai {

/// Network toolkit versions and compiled model files ("blobs") for the camera.
class OpenVINO {
 public:
  enum Version {
    VERSION_2020_3,
    VERSION_2020_4,
    VERSION_2021_1,
    VERSION_2021_2,
    VERSION_2021_3,
    VERSION_2021_4,
    VERSION_2022_1,
    VERSION_UNIVERSAL
  };

  /// A compiled model, parsed and checked when constructed:
  /// too short: std::logic_error("BlobReader error: Blob is empty");
  /// wrong magic: std::logic_error("BlobReader error: File does not seem to be a supported neural
  /// network blob"); declared size larger than the data: std::length_error; inconsistent tensor
  /// section: std::runtime_error; unknown blob version: std::out_of_range. The path form throws
  /// std::runtime_error("Cannot load blob, file at path ... doesn't exist.").
  struct Blob {
    Blob(std::vector<uint8_t> data);
    Blob(const dai::Path& path);

    Version version;
    std::unordered_map<std::string, TensorInfo> networkInputs;
    std::unordered_map<std::string, TensorInfo> networkOutputs;
    uint32_t stageCount = 0;
    uint32_t numShaves = 0;
    uint32_t numSlices = 0;
    std::vector<uint8_t> data;
  };

  constexpr static const Version DEFAULT_VERSION = VERSION_2022_1;

  static std::vector<Version> getVersions();
  static std::string getVersionName(Version version);
  /// "2021.4" -> VERSION_2021_4; throws std::invalid_argument for an unknown name.
  static Version parseVersionName(const std::string& versionString);
  static std::vector<Version> getBlobSupportedVersions(std::uint32_t majorVersion,
                                                       std::uint32_t minorVersion);
  static Version getBlobLatestSupportedVersion(std::uint32_t majorVersion,
                                               std::uint32_t minorVersion);
  /// Throws std::out_of_range for a blob version no toolkit produces.
  static Version getBlobVersion(std::uint32_t majorVersion, std::uint32_t minorVersion);
  static bool areVersionsBlobCompatible(Version v1, Version v2);
};

}  // namespace dai
