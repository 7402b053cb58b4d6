/*
 * Gives the stream tests their device selection, their node graphs and a timestamp conversion. A
 * test calls use_devices, passes one of the graphs to dai::Device and then reads the XLinkOut
 * streams by name. The selection lives in the process environment, so it stays in force until the
 * next call replaces it.
 */
#pragma once
#include <cstdlib>
#include <string>

#include <depthai/depthai.hpp>

namespace dai_test {

/// Selects the simulated devices of one test (see ZORVEX_SIM_DEVICES).
inline void use_devices(const std::string& devices) {
  // The last argument overwrites an earlier selection. setenv is not synchronised with getenv in
  // other threads, so call this while no device is running.
  setenv("ZORVEX_SIM_DEVICES", devices.c_str(), 1);
}

/// The graph the perception node builds on its feature-tracker path.
inline dai::Pipeline tracker_pipeline(bool colour, int imuBatch = 1, int colourHeight = 360) {
  dai::Pipeline p;
  auto sync = p.create<dai::node::Sync>();
  // 25 ms is half the 50 ms frame period at 20 fps.
  sync->setSyncThreshold(std::chrono::milliseconds(25));
  if (colour) {
    auto cam = p.create<dai::node::Camera>();
    cam->setCamera("color");
    // The ISP scale of 1/3 must land on the video size: 1920 x 1080 gives 640 x 360, and 1920 x
    // 1200 gives 640 x 400.
    cam->setSize(1920, colourHeight == 400 ? 1200 : 1080);
    cam->properties.ispScale.horizNumerator = 1;
    cam->properties.ispScale.horizDenominator = 3;
    cam->properties.ispScale.vertNumerator = 1;
    cam->properties.ispScale.vertDenominator = 3;
    cam->setVideoSize(640, colourHeight);
    cam->setPreviewSize(640, colourHeight);
    cam->setFps(20);
    auto enc = p.create<dai::node::VideoEncoder>();
    enc->setDefaultProfilePreset(20, dai::VideoEncoderProperties::Profile::MJPEG);
    cam->video.link(enc->input);
    enc->bitstream.link(sync->inputs["rgb"]);
  }
  auto stereo = p.create<dai::node::StereoDepth>();
  stereo->setDepthAlign(dai::CameraBoardSocket::AUTO);
  stereo->setSubpixel(true);
  stereo->setSubpixelFractionalBits(4);
  auto left = p.create<dai::node::MonoCamera>();
  left->setCamera("left");
  left->setResolution(dai::MonoCameraProperties::SensorResolution::THE_400_P);
  left->setFps(20);
  auto right = p.create<dai::node::MonoCamera>();
  right->setCamera("right");
  right->setResolution(dai::MonoCameraProperties::SensorResolution::THE_400_P);
  right->setFps(20);
  left->out.link(stereo->left);
  right->out.link(stereo->right);
  auto enc = p.create<dai::node::VideoEncoder>();
  enc->setDefaultProfilePreset(20, dai::VideoEncoderProperties::Profile::MJPEG);
  auto imu = p.create<dai::node::IMU>();
  imu->enableIMUSensor({dai::IMUSensor::ACCELEROMETER, dai::IMUSensor::GYROSCOPE_UNCALIBRATED,
                        dai::IMUSensor::ROTATION_VECTOR},
                       200);
  imu->setBatchReportThreshold(imuBatch);
  imu->setMaxBatchReports(10);
  auto camOut = p.create<dai::node::XLinkOut>();
  camOut->setStreamName("camera");
  auto imuOut = p.create<dai::node::XLinkOut>();
  imuOut->setStreamName("imu");
  // The encoder and the tracker share this output, so feature positions are pixels of the image
  // sent as "left".
  stereo->rectifiedLeft.link(enc->input);
  enc->bitstream.link(sync->inputs["left"]);
  stereo->depth.link(sync->inputs["depth"]);
  sync->out.link(camOut->input);
  imu->out.link(imuOut->input);
  auto tracker = p.create<dai::node::FeatureTracker>();
  tracker->setHardwareResources(2, 2);
  stereo->rectifiedLeft.link(tracker->inputImage);
  tracker->outputFeatures.link(sync->inputs["feat"]);
  return p;
}

/// Only the IMU, streamed on "imu".
inline dai::Pipeline imu_pipeline(int batch = 1, int rate = 200) {
  // A caller may add further nodes to the returned graph before opening a device, under stream
  // names other than "imu".
  dai::Pipeline p;
  auto imu = p.create<dai::node::IMU>();
  imu->enableIMUSensor({dai::IMUSensor::ACCELEROMETER, dai::IMUSensor::GYROSCOPE_UNCALIBRATED,
                        dai::IMUSensor::ROTATION_VECTOR},
                       static_cast<uint32_t>(rate));
  imu->setBatchReportThreshold(batch);
  imu->setMaxBatchReports(10);
  auto out = p.create<dai::node::XLinkOut>();
  out->setStreamName("imu");
  imu->out.link(out->input);
  return p;
}

// Host and device stamps share this type but count on different clocks, so subtracting one kind
// from the other yields the clock offset, not a delay.
inline long long ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace dai_test
