// Opens the first available camera, runs the pipeline of the perception node and reports what
// arrives: IMU rate, frame-group rate and whether every group is complete.
//
//   zorvex_camera_check [--blob MODEL] [seconds]      (default 10; 0 runs until SIGINT)
//
// Without --blob the graph takes the feature-tracker path; with it, the neural path: the
// rectified left image resized to 320 x 200 runs through the keypoint network in MODEL (a model
// file as the camera loads it, not scrambled), whose output must carry the score map, the
// descriptor map and the global descriptor.
//
// Uses only the public interfaces of the camera SDK and of rclcpp, so it runs unchanged against
// the real packages and a real camera. Exit status: 0 when IMU and groups arrived, all groups
// complete; 1 otherwise; 2 for a bad argument or a device error.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <depthai/depthai.hpp>
#include <rclcpp/rclcpp.hpp>

namespace {

// Filled by the queue callbacks and read by main at the end; the mutex guards every field. The
// features total covers complete groups only, and holds score peaks instead when a network runs.
struct Counts {
  std::mutex mutex;
  long imu_messages = 0, imu_packets = 0, groups = 0, incomplete_groups = 0, features = 0;
  std::string first_problem;
  // -1 means no stamp yet. The group stamps come from complete groups only.
  long long first_imu_ns = -1, last_imu_ns = -1, first_group_ns = -1, last_group_ns = -1;
};

// The count starts at the device clock's own epoch, so only differences between device stamps are
// meaningful here.
long long device_ns(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Output layers of the keypoint network and their sizes in values (all FP16).
constexpr const char* kScoreLayer = "pred/local_head/detector/Squeeze";
// One 256-value descriptor for each 8 x 8 pixel cell: 40 x 25 x 256 = 256000 values.
constexpr const char* kDescriptorLayer = "pred/local_head/descriptor/transpose";
constexpr const char* kGlobalLayer = "pred/global_head/l2_normalize";
// Half the 640 x 400 rectified image in each direction, so the resize keeps the aspect ratio.
constexpr int kNetWidth = 320, kNetHeight = 200;

// The graph of the perception node: colour camera for boards that stream it, and the
// feature-tracker path (`blob` empty) or the neural path.
dai::Pipeline make_pipeline(bool colour, const std::string& blob) {
  // The names given to the sync inputs become the member names of each group, and the callback in
  // main looks them up by the same strings. Without colour there is no "rgb" input, so a group is
  // complete without that member.
  dai::Pipeline pipeline;
  auto sync = pipeline.create<dai::node::Sync>();
  sync->setSyncThreshold(std::chrono::milliseconds(25));
  if (colour) {
    auto camera = pipeline.create<dai::node::Camera>();
    camera->setCamera("color");
    camera->setSize(1920, 1080);
    // A third of 1920 x 1080 is 640 x 360, which matches the video size below.
    camera->properties.ispScale.horizNumerator = 1;
    camera->properties.ispScale.horizDenominator = 3;
    camera->properties.ispScale.vertNumerator = 1;
    camera->properties.ispScale.vertDenominator = 3;
    camera->setVideoSize(640, 360);
    camera->setPreviewSize(640, 360);
    camera->setFps(20);
    auto encoder = pipeline.create<dai::node::VideoEncoder>();
    encoder->setDefaultProfilePreset(20, dai::VideoEncoderProperties::Profile::MJPEG);
    camera->video.link(encoder->input);
    encoder->bitstream.link(sync->inputs["rgb"]);
  }
  auto stereo = pipeline.create<dai::node::StereoDepth>();
  stereo->setMeshStep(10, 10);
  stereo->setDepthAlign(dai::CameraBoardSocket::AUTO);
  stereo->setSubpixel(true);
  stereo->setSubpixelFractionalBits(4);
  stereo->enableDistortionCorrection(true);
  stereo->setAlphaScaling(0);
  stereo->initialConfig.setMedianFilter(dai::MedianFilter::KERNEL_7x7);
  // Both mono cameras get the same resolution and rate, since stereo matching needs paired frames;
  // only the socket and the stereo input differ.
  for (const char* side : {"left", "right"}) {
    auto mono = pipeline.create<dai::node::MonoCamera>();
    mono->setCamera(side);
    mono->setResolution(dai::MonoCameraProperties::SensorResolution::THE_400_P);
    mono->setFps(20);
    mono->out.link(std::string(side) == "left" ? stereo->left : stereo->right);
  }
  auto left_encoder = pipeline.create<dai::node::VideoEncoder>();
  left_encoder->setDefaultProfilePreset(20, dai::VideoEncoderProperties::Profile::MJPEG);
  auto imu = pipeline.create<dai::node::IMU>();
  imu->enableIMUSensor({dai::IMUSensor::ACCELEROMETER, dai::IMUSensor::GYROSCOPE_UNCALIBRATED,
                        dai::IMUSensor::ROTATION_VECTOR},
                       200);
  // A message may go out with a single packet, and carries at most 10 when packets pile up. That
  // is why packets and messages are counted separately.
  imu->setBatchReportThreshold(1);
  imu->setMaxBatchReports(10);
  auto camera_out = pipeline.create<dai::node::XLinkOut>();
  camera_out->setStreamName("camera");
  auto imu_out = pipeline.create<dai::node::XLinkOut>();
  imu_out->setStreamName("imu");
  stereo->rectifiedLeft.link(left_encoder->input);
  left_encoder->bitstream.link(sync->inputs["left"]);
  stereo->depth.link(sync->inputs["depth"]);
  sync->out.link(camera_out->input);
  imu->out.link(imu_out->input);
  if (!blob.empty()) {
    auto manip = pipeline.create<dai::node::ImageManip>();
    // 320 x 200 pixels at one byte each make 64000 bytes, so this has to grow with the network
    // size or a wider pixel format.
    manip->setMaxOutputFrameSize(64000);
    manip->initialConfig.setResize(kNetWidth, kNetHeight);
    auto network = pipeline.create<dai::node::NeuralNetwork>();
    network->setBlobPath(blob);
    network->setNumInferenceThreads(2);
    network->setNumNCEPerInferenceThread(1);
    // When inference lags behind the camera, frames are dropped here instead of stalling the
    // stereo output that also feeds the encoder.
    network->input.setBlocking(false);
    stereo->rectifiedLeft.link(manip->inputImage);
    manip->out.link(network->input);
    // Both paths fill "feat", but with different types: NNData here, TrackedFeatures from the
    // tracker. The callback must pick the type by the same test on `blob`.
    network->out.link(sync->inputs["feat"]);
    return pipeline;
  }
  auto tracker = pipeline.create<dai::node::FeatureTracker>();
  tracker->setHardwareResources(2, 2);
  tracker->initialConfig.setCornerDetector(
      dai::FeatureTrackerConfig::CornerDetector::Type::SHI_THOMASI);
  // This is a copy of the configuration, so the edits take effect only through the set call below.
  auto config = tracker->initialConfig.get();
  config.motionEstimator.opticalFlow.pyramidLevels = 4;
  config.motionEstimator.opticalFlow.searchWindowWidth = 9;
  config.motionEstimator.opticalFlow.searchWindowHeight = 9;
  tracker->initialConfig.set(config);
  stereo->rectifiedLeft.link(tracker->inputImage);
  tracker->outputFeatures.link(sync->inputs["feat"]);
  return pipeline;
}

// Checks the network output of one group; returns the number of score-map peaks above 0.01
// (3 x 3 local maxima at network resolution), or -1 with `problem` set.
long network_peaks(const dai::NNData& nn, std::string& problem) {
  const std::vector<float> scores = nn.getLayerFp16(kScoreLayer);
  const struct {
    const char* name;
    // Expected sizes are 64000 scores, 256000 descriptor values and 4096 global values. A layer of
    // any other length, an empty one included, fails the check.
    std::size_t size, got;
  } layers[] = {{kScoreLayer, static_cast<std::size_t>(kNetWidth) * kNetHeight, scores.size()},
                {kDescriptorLayer, static_cast<std::size_t>(kNetWidth / 8) * (kNetHeight / 8) * 256,
                 nn.getLayerFp16(kDescriptorLayer).size()},
                {kGlobalLayer, 4096, nn.getLayerFp16(kGlobalLayer).size()}};
  // This must come before the scan, which indexes the scores without bounds checks. `problem` is
  // written only on failure, so the caller's preset text survives otherwise.
  for (const auto& l : layers)
    if (l.got != l.size) {
      problem = std::string("layer '") + l.name + "' has " + std::to_string(l.got) +
                " FP16 values, expected " + std::to_string(l.size);
      return -1;
    }
  long peaks = 0;
  // The outermost rows and columns are skipped so that the 3 x 3 window stays inside the map; a
  // peak on the border is not counted.
  for (int r = 1; r + 1 < kNetHeight; ++r)
    for (int c = 1; c + 1 < kNetWidth; ++c) {
      const float s = scores[static_cast<std::size_t>(r) * kNetWidth + c];
      // Written as a negation so that NaN is skipped as well.
      if (!(s > 0.01f)) continue;
      bool peak = true;
      // The centre is exempt because it cannot be below itself. The comparison is strict, so two
      // adjacent cells that both hold 0.5 cancel each other and neither counts.
      for (int dr = -1; dr <= 1 && peak; ++dr)
        for (int dc = -1; dc <= 1 && peak; ++dc)
          peak = (dr == 0 && dc == 0) ||
                 scores[static_cast<std::size_t>(r + dr) * kNetWidth + c + dc] < s;
      peaks += peak;
    }
  return peaks;
}

// n stamps span n - 1 intervals: 201 packets over one second give 200 Hz. Fewer than two stamps or
// no elapsed time gives 0 instead of a division by zero.
double rate(long count, long long first_ns, long long last_ns) {
  if (count < 2 || last_ns <= first_ns) return 0.0;
  return static_cast<double>(count - 1) / (static_cast<double>(last_ns - first_ns) * 1e-9);
}

}  // namespace

int main(int argc, char** argv) {
  // This also installs the SIGINT handler that makes rclcpp::ok() false and so ends the wait loop
  // below.
  rclcpp::init(argc, argv);
  double seconds = 10.0;
  std::string blob;
  bool bad = false, have_seconds = false;
  for (int i = 1; i < argc && !bad; ++i) {
    if (std::strcmp(argv[i], "--blob") == 0) {
      // An empty model path is refused because an empty `blob` selects the feature-tracker path.
      bad = i + 1 >= argc || argv[i + 1][0] == '\0';
      if (!bad) blob = argv[++i];
      continue;
    }
    char* end = nullptr;
    seconds = std::strtod(argv[i], &end);
    // The whole argument must be a number: "10s" stops at the s and is rejected. The negated
    // comparison catches NaN as well as negative values, and a second number is an error.
    bad = have_seconds || end == argv[i] || *end != '\0' || !(seconds >= 0.0);
    have_seconds = true;
  }
  if (bad) {
    std::fprintf(stderr, "usage: %s [--blob MODEL] [seconds >= 0]\n", argv[0]);
    rclcpp::shutdown();
    return 2;
  }

  Counts counts;
  try {
    const auto found = dai::DeviceBase::getFirstAvailableDevice(true);
    const dai::DeviceInfo info = std::get<1>(found);
    std::string board;
    {
      // The graph depends on the board, so the device is first opened without one just to read the
      // board name. It has to be closed again before the same device can be opened with the graph.
      dai::Device probe(info);
      board = probe.readCalibration().getEepromData().boardName;
      probe.close();
    }
    // The same flag decides whether the graph has a colour camera and whether a group must contain
    // "rgb", so the two cannot disagree.
    const bool colour = board != "DM2080" && board != "NG9097";
    dai::Device device(make_pipeline(colour, blob), info);
    std::printf("device %s (%s), board \"%s\", %s path\n", info.getMxId().c_str(),
                info.name.c_str(), board.c_str(), blob.empty() ? "feature-tracker" : "neural");

    // Non-blocking: when 50 messages are waiting, older ones give way to new ones, so a slow
    // callback lowers the counts rather than stalling the device.
    auto imu_queue = device.getOutputQueue("imu", 50, false);
    // Callbacks run on a library thread and capture by reference. `counts`, `blob` and `colour`
    // are all declared before `device`, so they outlive it, even when an exception unwinds the
    // block.
    imu_queue->addCallback([&](std::shared_ptr<dai::ADatatype> msg) {
      auto data = std::dynamic_pointer_cast<dai::IMUData>(msg);
      if (!data) return;
      std::lock_guard<std::mutex> lock(counts.mutex);
      ++counts.imu_messages;
      for (const auto& p : data->packets) {
        // The two sensors carry separate stamps, so a packet is placed at the midpoint of both.
        const long long t = (device_ns(p.acceleroMeter.getTimestampDevice()) +
                             device_ns(p.gyroscope.getTimestampDevice())) /
                            2;
        if (counts.first_imu_ns < 0) counts.first_imu_ns = t;
        counts.last_imu_ns = t;
        ++counts.imu_packets;
      }
    });
    auto camera_queue = device.getOutputQueue("camera", 5, false);
    camera_queue->addCallback([&](std::shared_ptr<dai::ADatatype> msg) {
      auto group = std::dynamic_pointer_cast<dai::MessageGroup>(msg);
      if (!group) return;
      auto depth = group->get<dai::ImgFrame>("depth");
      auto left = group->get<dai::ImgFrame>("left");
      // -1 marks a missing or malformed "feat"; 0 is a valid result and still leaves the group
      // complete.
      long features = -1;
      std::string problem = "a member is missing";
      if (blob.empty()) {
        if (auto feat = group->get<dai::TrackedFeatures>("feat"))
          features = static_cast<long>(feat->trackedFeatures.size());
      } else if (auto feat = group->get<dai::NNData>("feat")) {
        // The scan runs before the lock is taken, so it does not hold up the IMU callback. On a
        // wrong layer size it replaces the preset text in `problem`.
        features = network_peaks(*feat, problem);
      }
      const bool complete =
          depth && left && features >= 0 && (!colour || group->get<dai::ImgFrame>("rgb"));
      std::lock_guard<std::mutex> lock(counts.mutex);
      ++counts.groups;
      if (!complete) {
        ++counts.incomplete_groups;
        if (counts.first_problem.empty()) counts.first_problem = problem;
        // Leaving here keeps incomplete groups out of the stamps and the feature total, and guards
        // the use of `depth` below, which may be null in such a group.
        return;
      }
      const long long t = device_ns(depth->getTimestampDevice(dai::CameraExposureOffset::MIDDLE));
      if (counts.first_group_ns < 0) counts.first_group_ns = t;
      counts.last_group_ns = t;
      counts.features += features;
    });

    const auto start = std::chrono::steady_clock::now();
    while (rclcpp::ok()) {
      // With 0 seconds this test never fires and only a shutdown ends the loop. The 50 ms poll
      // means a timed run can overshoot by about that much.
      if (seconds > 0.0 &&
          std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(seconds))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Closing ends the streams before the totals are read.
    device.close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "device error: %s\n", e.what());
    rclcpp::shutdown();
    return 2;
  }

  std::lock_guard<std::mutex> lock(counts.mutex);
  const double imu_hz = rate(counts.imu_packets, counts.first_imu_ns, counts.last_imu_ns);
  // Only complete groups have stamps, so the count must leave out the incomplete ones too: 101
  // groups with 1 incomplete use 100 stamps, hence 99 intervals.
  const double group_hz =
      rate(counts.groups - counts.incomplete_groups, counts.first_group_ns, counts.last_group_ns);
  std::printf("imu: %ld messages, %ld packets, %.1f Hz (device time)\n", counts.imu_messages,
              counts.imu_packets, imu_hz);
  // The mean is taken over complete groups, and is printed as 0 when there are none to divide by.
  std::printf("groups: %ld (%ld incomplete), %.1f Hz (device time), %.0f %s per group\n",
              counts.groups, counts.incomplete_groups, group_hz,
              counts.groups > counts.incomplete_groups
                  ? static_cast<double>(counts.features) /
                        static_cast<double>(counts.groups - counts.incomplete_groups)
                  : 0.0,
              blob.empty() ? "features" : "score peaks");
  if (!counts.first_problem.empty())
    std::printf("first incomplete group: %s\n", counts.first_problem.c_str());
  // Packets are tested rather than messages, so IMU messages without samples do not pass.
  const bool ok = counts.imu_packets > 0 && counts.groups > 0 && counts.incomplete_groups == 0;
  // After SIGINT the context is already shut down, so it is shut down here only if still running.
  if (rclcpp::ok()) rclcpp::shutdown();
  return ok ? 0 : 1;
}
