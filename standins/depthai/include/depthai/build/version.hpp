#pragma once

namespace dai {
namespace build {
// The SDK release whose interface the stand-in mirrors; COMMIT marks the simulated camera.
constexpr static const char* VERSION = "2.32.0";
constexpr static int VERSION_MAJOR = 2;
constexpr static int VERSION_MINOR = 32;
constexpr static int VERSION_PATCH = 0;
constexpr static const char* PRE_RELEASE_TYPE = "";
constexpr static int PRE_RELEASE_VERSION = -1;
constexpr static const char* BUILD_DATETIME = "";
constexpr static const char* COMMIT = "zorvex-simulated-camera";
constexpr static const char* COMMIT_DATETIME = "";
constexpr static const char* DEVICE_VERSION = "simulated";
constexpr static const char* BOOTLOADER_VERSION = "simulated";
}  // namespace build
}  // namespace dai
