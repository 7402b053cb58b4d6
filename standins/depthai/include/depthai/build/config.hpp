#pragma once
// Build options of the SDK. The stand-in is always built with its OpenCV glue (depthai::opencv).
#ifndef DEPTHAI_HAVE_OPENCV_SUPPORT
#define DEPTHAI_HAVE_OPENCV_SUPPORT
#endif

namespace dai {
namespace build {
constexpr static bool HAVE_OPENCV_SUPPORT = true;
constexpr static bool HAVE_PCL_SUPPORT = false;
constexpr static bool HAVE_LIBUSB_SUPPORT = false;
}  // namespace build
}  // namespace dai
