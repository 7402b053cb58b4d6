/*
 * Describes the processing graph that runs on the camera device. The stereo pair feeds a depth
 * node whose rectified left image goes to a JPEG encoder and to one feature source, a neural
 * network or a corner tracker. Left image, depth, features and optional colour meet in a sync node
 * and leave as one message group on the camera stream. IMU packets bypass the sync node on their
 * own stream, so they do not wait for frames.
 */
#include "zorvex_perception/device_graph.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

#include <depthai/depthai.hpp>

#include "zorvex_perception/camera_infos.hpp"
#include "zorvex_perception/model_file.hpp"

namespace zorvex_perception {
namespace {

constexpr float kFps = 20.0f;
constexpr int kImuMaxBatchReports = 10;
/// Input size of the keypoint network: the rectified left image halved.
constexpr int kNetworkWidth = 320;
constexpr int kNetworkHeight = 200;
// One byte per pixel at the network's input size: 320 * 200 = 64000. It must grow with the size or
// the channel count.
constexpr int kNetworkMaxFrameBytes = 64000;

/// Applies the stereo matcher settings to the configuration read back from the node.
void tune_stereo_config(dai::node::StereoDepth& stereo) {
  using Raw = dai::RawStereoDepthConfig;
  // Reading, changing and writing back keeps the fields not set here, such as the median filter.
  // This runs after the preset is chosen so that these values are applied on top of it.
  Raw cfg = stereo.initialConfig.get();
  cfg.postProcessing.brightnessFilter.maxBrightness = 255;
  cfg.censusTransform.kernelSize = Raw::CensusTransform::KernelSize::KERNEL_7x9;
  cfg.censusTransform.kernelMask = 0x05092A28C5152428ULL;
  cfg.costMatching.disparityWidth = Raw::CostMatching::DisparityWidth::DISPARITY_64;
  // Companding samples large disparities more coarsely, so the 64 candidates reach beyond 64
  // pixels and nearer objects can still be matched.
  cfg.costMatching.enableCompanding = true;
  cfg.costMatching.linearEquationParameters.alpha = 2;
  cfg.costMatching.linearEquationParameters.beta = 4;
  // P1 is charged for small disparity changes between neighbours and P2 for larger jumps. With 100
  // against 500, slanted surfaces stay cheap while isolated jumps are suppressed, equally along
  // both directions.
  cfg.costAggregation.horizontalPenaltyCostP1 = 100;
  cfg.costAggregation.horizontalPenaltyCostP2 = 500;
  cfg.costAggregation.verticalPenaltyCostP1 = 100;
  cfg.costAggregation.verticalPenaltyCostP2 = 500;
  stereo.initialConfig.set(cfg);
}

// Declared without a body: only the two sensor types specialised below can be used. Each
// specialisation is matched through its return type.
template <class Sensor>
std::shared_ptr<Sensor> stereo_sensor(dai::Pipeline& pipeline, const char* name);

template <>
std::shared_ptr<dai::node::MonoCamera> stereo_sensor(dai::Pipeline& pipeline, const char* name) {
  auto cam = pipeline.create<dai::node::MonoCamera>();
  cam->setCamera(name);
  cam->setResolution(dai::MonoCameraProperties::SensorResolution::THE_400_P);
  cam->setFps(kFps);
  return cam;
}

template <>
std::shared_ptr<dai::node::ColorCamera> stereo_sensor(dai::Pipeline& pipeline, const char* name) {
  auto cam = pipeline.create<dai::node::ColorCamera>();
  cam->setCamera(name);
  // 1920 x 1200 scaled by 1/3: 640 x 400, the size of the mono sensors of other boards.
  cam->setResolution(dai::ColorCameraProperties::SensorResolution::THE_1200_P);
  cam->setIspScale(1, 3);
  cam->setFps(kFps);
  return cam;
}

}  // namespace

dai::Pipeline build_device_graph(const BoardProfile& profile, const std::string& blob_path) {
  dai::Pipeline pipeline;
  auto sync = pipeline.create<dai::node::Sync>();
  // Half the 50 ms frame period at 20 frames per second, so a message from the neighbouring frame
  // falls outside the window.
  sync->setSyncThreshold(std::chrono::milliseconds(25));

  // Without colour the "rgb" input is never created, so groups are complete without it.
  if (profile.stream_colour) {
    auto colour = pipeline.create<dai::node::Camera>();
    colour->setCamera("color");
    colour->setSize(profile.colour_sensor_width, profile.colour_sensor_height);
    // node::Camera has no ISP-scale setter; 1/3 on both axes.
    colour->properties.ispScale.horizNumerator = 1;
    colour->properties.ispScale.horizDenominator = 3;
    colour->properties.ispScale.vertNumerator = 1;
    colour->properties.ispScale.vertDenominator = 3;
    // The height must fit the scaled sensor image: 1200 sensor lines at 1/3 give the 400 output
    // lines of the BC2087 profile.
    colour->setVideoSize(kColourWidth, profile.colour_output_height);
    colour->setPreviewSize(kColourWidth, profile.colour_output_height);
    colour->setFps(kFps);
    colour->setMeshSource(dai::CameraProperties::WarpMeshSource::CALIBRATION);
    colour->setMeshStep(20, 20);
    // Alpha 0 crops to valid pixels, as does the camera matrix computed for the colour camera
    // info. Changing only one of them would make the published intrinsics disagree with the image.
    colour->setCalibrationAlpha(0.0f);
    auto encoder = pipeline.create<dai::node::VideoEncoder>();
    encoder->setDefaultProfilePreset(kFps, dai::VideoEncoderProperties::Profile::MJPEG);
    colour->video.link(encoder->input);
    encoder->bitstream.link(sync->inputs["rgb"]);
  }

  auto stereo = pipeline.create<dai::node::StereoDepth>();
  stereo->setMeshStep(10, 10);
  // Depth pixel (u, v) then belongs to rectified left pixel (u, v), which lets the left camera
  // info describe both images.
  stereo->setDepthAlign(dai::node::StereoDepth::Properties::DepthAlign::RECTIFIED_LEFT);
  stereo->setSubpixel(true);
  // Four fractional bits resolve disparity in steps of 1/16 pixel.
  stereo->setSubpixelFractionalBits(4);
  // Preset value 0 (HIGH_ACCURACY), named by value: newer SDKs deprecate the enumerator.
  stereo->setDefaultProfilePreset(static_cast<dai::node::StereoDepth::PresetMode>(0));
  stereo->enableDistortionCorrection(true);
  stereo->setAlphaScaling(0.0f);
  stereo->initialConfig.setMedianFilter(dai::MedianFilter::KERNEL_7x7);
  tune_stereo_config(*stereo);

  if (profile.colour_stereo_sensors) {
    auto left = stereo_sensor<dai::node::ColorCamera>(pipeline, "left");
    auto right = stereo_sensor<dai::node::ColorCamera>(pipeline, "right");
    // The ISP output carries the image after the 1/3 scaling.
    left->isp.link(stereo->left);
    right->isp.link(stereo->right);
  } else {
    auto left = stereo_sensor<dai::node::MonoCamera>(pipeline, "left");
    auto right = stereo_sensor<dai::node::MonoCamera>(pipeline, "right");
    left->out.link(stereo->left);
    right->out.link(stereo->right);
  }

  auto left_encoder = pipeline.create<dai::node::VideoEncoder>();
  left_encoder->setDefaultProfilePreset(kFps, dai::VideoEncoderProperties::Profile::MJPEG);
  auto imu = pipeline.create<dai::node::IMU>();
  imu->enableIMUSensor({dai::IMUSensor::ACCELEROMETER, dai::IMUSensor::GYROSCOPE_UNCALIBRATED,
                        dai::IMUSensor::ROTATION_VECTOR},
                       kImuRateHz);
  // The threshold sets how many packets gather before sending: 4 packets at 200 Hz arrive about
  // every 20 ms. A message may hold several packets, so the receiver has to loop over them.
  imu->setBatchReportThreshold(profile.imu_batch_threshold);
  imu->setMaxBatchReports(kImuMaxBatchReports);
  auto camera_out = pipeline.create<dai::node::XLinkOut>();
  camera_out->setStreamName(kCameraStream);
  auto imu_out = pipeline.create<dai::node::XLinkOut>();
  imu_out->setStreamName(kImuStream);

  stereo->rectifiedLeft.link(left_encoder->input);
  // The sync input names become the keys of the message group, so the host must look members up by
  // these same names.
  left_encoder->bitstream.link(sync->inputs["left"]);
  stereo->depth.link(sync->inputs["depth"]);
  sync->out.link(camera_out->input);
  imu->out.link(imu_out->input);

  // Both branches feed the "feat" input, but with different message types: raw network output or
  // tracked features. The host has to decode according to the same choice.
  if (!blob_path.empty()) {
    // Read before any network node exists: a missing file fails with its own message.
    const std::vector<std::uint8_t> model = load_model_file(blob_path);
    auto resize = pipeline.create<dai::node::ImageManip>();
    resize->setMaxOutputFrameSize(kNetworkMaxFrameBytes);
    resize->initialConfig.setResize(kNetworkWidth, kNetworkHeight);
    auto network = pipeline.create<dai::node::NeuralNetwork>();
    network->setBlob(dai::OpenVINO::Blob(model));
    network->setNumInferenceThreads(2);
    network->setNumNCEPerInferenceThread(1);
    // When inference falls behind, waiting frames are replaced instead of stalling the stereo
    // output, which also feeds the JPEG encoder.
    network->input.setBlocking(false);
    stereo->rectifiedLeft.link(resize->inputImage);
    resize->out.link(network->input);
    network->out.link(sync->inputs["feat"]);
  } else {
    auto tracker = pipeline.create<dai::node::FeatureTracker>();
    tracker->setHardwareResources(2, 2);
    tracker->initialConfig.setCornerDetector(
        dai::FeatureTrackerConfig::CornerDetector::Type::SHI_THOMASI);
    // Read back after the detector type is set, so writing the configuration again keeps that
    // choice.
    dai::RawFeatureTrackerConfig cfg = tracker->initialConfig.get();
    // Motion estimation carries a corner's id from frame to frame, which matching by tracker id
    // depends on.
    cfg.motionEstimator.enable = true;
    cfg.motionEstimator.type =
        dai::RawFeatureTrackerConfig::MotionEstimator::Type::LUCAS_KANADE_OPTICAL_FLOW;
    // Coarser pyramid levels shrink large motions until they fit the 9 x 9 search window; finer
    // levels then refine the position.
    cfg.motionEstimator.opticalFlow.pyramidLevels = 4;
    cfg.motionEstimator.opticalFlow.searchWindowWidth = 9;
    cfg.motionEstimator.opticalFlow.searchWindowHeight = 9;
    tracker->initialConfig.set(cfg);
    stereo->rectifiedLeft.link(tracker->inputImage);
    tracker->outputFeatures.link(sync->inputs["feat"]);
  }
  // This is only a description; nothing runs until a device is started with it.
  return pipeline;
}

}  // namespace zorvex_perception
