// The dataset device through the SDK: a recording in the ASL layout played in place of the
// scene (its calibration, IMU readings, frame times, depth and tracks as the device sends them),
// and the folders, boards and graphs it refuses.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "test_support.hpp"
#include "zorvex_dai_sim/asl_recording.hpp"
#include "zorvex_dai_sim/device_config.hpp"
#include "zorvex_sim/asl_dataset.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dai::CameraBoardSocket;

// The parameter of the playback test is the device's clock rate (the "speed" key).
class DatasetDevice : public ::testing::TestWithParam<double> {
 protected:
  // One short recording of the simulated camera at a small raw size, shared by the tests.
  static void SetUpTestSuite() {
    root_ = new fs::path(fs::temp_directory_path() /
                         ("zorvex_dataset_device_" + std::to_string(::getpid())));
    zorvex_dai_sim::AslRecordingOptions o;
    o.scene = "room_walk_moving";
    o.seed = 1;
    o.duration = 1.5;
    o.width = 160, o.height = 100;
    zorvex_dai_sim::record_asl_dataset(recording(), o);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*root_);
    delete root_;
  }
  // Each test chooses its devices; the ones before it are given back afterwards.
  void SetUp() override {
    const char* devices = std::getenv("ZORVEX_SIM_DEVICES");
    if (devices) saved_devices_ = devices;
  }
  void TearDown() override {
    if (saved_devices_)
      setenv("ZORVEX_SIM_DEVICES", saved_devices_->c_str(), 1);
    else
      unsetenv("ZORVEX_SIM_DEVICES");
  }

  static std::string recording() { return (*root_ / "recording").string(); }
  // A copy of the recording under `name`, to be spoilt.
  static fs::path copy_of_recording(const std::string& name) {
    const fs::path to = *root_ / name;
    fs::copy(recording(), to, fs::copy_options::recursive);
    return to;
  }

  static fs::path* root_;
  std::optional<std::string> saved_devices_;
};
fs::path* DatasetDevice::root_ = nullptr;

// The perception node's graph on its feature-tracker path, each output on its own stream:
// rectified stereo depth, tracks on the rectified left image, accelerometer and gyroscope.
dai::Pipeline dataset_pipeline() {
  dai::Pipeline p;
  auto stereo = p.create<dai::node::StereoDepth>();
  stereo->setDepthAlign(CameraBoardSocket::AUTO);
  for (const char* name : {"left", "right"}) {
    auto mono = p.create<dai::node::MonoCamera>();
    mono->setCamera(name);
    mono->setResolution(dai::MonoCameraProperties::SensorResolution::THE_400_P);
    mono->setFps(20);
    mono->out.link(std::string(name) == "left" ? stereo->left : stereo->right);
  }
  auto tracker = p.create<dai::node::FeatureTracker>();
  tracker->setHardwareResources(2, 2);
  stereo->rectifiedLeft.link(tracker->inputImage);
  auto imu = p.create<dai::node::IMU>();
  imu->enableIMUSensor({dai::IMUSensor::ACCELEROMETER, dai::IMUSensor::GYROSCOPE_UNCALIBRATED},
                       200);
  imu->setBatchReportThreshold(1);
  imu->setMaxBatchReports(10);
  const std::pair<const char*, dai::Node::Output*> outputs[] = {
      {"depth", &stereo->depth}, {"features", &tracker->outputFeatures}, {"imu", &imu->out}};
  for (const auto& o : outputs) {
    auto x = p.create<dai::node::XLinkOut>();
    x->setStreamName(o.first);
    o.second->link(x->input);
  }
  return p;
}

Eigen::Matrix3d rotation_of(const std::vector<std::vector<float>>& m) {
  Eigen::Matrix3d R;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R(i, j) = m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return R;
}

// Everything the device sends while a recording plays, until its streams fall silent.
struct Received {
  std::vector<std::shared_ptr<dai::ImgFrame>> depth;
  std::vector<std::shared_ptr<dai::TrackedFeatures>> features;
  std::vector<dai::IMUPacket> imu;
};

TEST_P(DatasetDevice, PlaysTheRecordingThroughTheSdk) {
  const zorvex_sim::AslDataset rec = zorvex_sim::read_asl_dataset(recording());
  const auto& images = rec.cam0.images;
  const auto& samples = rec.imu.samples;
  ASSERT_GE(images.size(), 25u);
  ASSERT_GE(samples.size(), 250u);
  const std::int64_t imu_step = samples[1].timestamp_ns - samples[0].timestamp_ns;
  ASSERT_EQ(imu_step, 5'000'000);

  const auto start = std::chrono::steady_clock::now();
  dai_test::use_devices("dataset=" + recording() + ",speed=" + std::to_string(GetParam()));
  dai::Device device(dataset_pipeline(), dai::DeviceInfo(""));

  // (a) The calibration memory describes the recording's cameras: the rectified baseline is
  // the distance between cam0 and cam1.
  const dai::CalibrationHandler cal = device.readCalibration();
  const double baseline =
      (rec.cam0.calibration.T_BS.translation() - rec.cam1.calibration.T_BS.translation()).norm();
  EXPECT_NEAR(
      cal.getBaselineDistance(CameraBoardSocket::CAM_C, CameraBoardSocket::CAM_B, false) * 0.01,
      baseline, 1e-4);

  // Non-blocking queues long enough for the whole recording; polled until the last IMU
  // reading has arrived, then for half a second more, in which nothing may come.
  auto depth_queue = device.getOutputQueue("depth", 1000, false);
  auto feature_queue = device.getOutputQueue("features", 1000, false);
  auto imu_queue = device.getOutputQueue("imu", 5000, false);
  Received r;
  const auto poll = [&] {
    for (const auto& m : depth_queue->tryGetAll<dai::ImgFrame>())
      r.depth.push_back(m);
    for (const auto& m : feature_queue->tryGetAll<dai::TrackedFeatures>())
      r.features.push_back(m);
    for (const auto& m : imu_queue->tryGetAll<dai::IMUData>())
      r.imu.insert(r.imu.end(), m->packets.begin(), m->packets.end());
  };
  const auto give_up = start + 120s;
  while (std::chrono::steady_clock::now() < give_up &&
         (r.imu.empty() ||
          r.imu.back().acceleroMeter.sequence + 1 < static_cast<std::int32_t>(samples.size()))) {
    std::this_thread::sleep_for(20ms);
    poll();
  }
  const double play_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(300ms);  // the frame thread may trail the IMU's last reading
  poll();
  const std::size_t counts[] = {r.depth.size(), r.features.size(), r.imu.size()};
  std::this_thread::sleep_for(500ms);
  poll();
  device.close();

  // (e) Every reading and frame once, then silence.
  ASSERT_EQ(r.imu.size(), samples.size());
  ASSERT_EQ(r.depth.size(), images.size());
  ASSERT_EQ(r.features.size(), images.size());
  EXPECT_EQ(r.depth.size(), counts[0]);
  EXPECT_EQ(r.features.size(), counts[1]);
  EXPECT_EQ(r.imu.size(), counts[2]);

  // (b) IMU readings: the recorded ones turned into the board's IMU axes D by one rotation,
  // the one the calibration memory implies (D -> rectified left by the IMU extrinsics, raw cam0
  // -> rectified left by the left rectification, the recording's IMU -> cam0 by its T_BS), at
  // the recording's times on the device clock.
  const Eigen::Matrix3d R_DtoC =
      rotation_of(cal.getImuToCameraExtrinsics(CameraBoardSocket::CAM_C)).topLeftCorner<3, 3>();
  const Eigen::Matrix3d R_rawtoC = rotation_of(cal.getStereoLeftRectificationRotation());
  const Eigen::Matrix3d R_Itocam0 =
      rec.cam0.calibration.T_BS.linear().transpose() * rec.imu.T_BS.linear();
  const Eigen::Matrix3d R_DI = R_DtoC.transpose() * R_rawtoC * R_Itocam0;
  ASSERT_NEAR((R_DI.transpose() * R_DI - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-5);
  const auto imu_ns = [&](std::size_t i, bool gyro) {
    const auto& report = gyro ? static_cast<const dai::IMUReport&>(r.imu[i].gyroscope)
                              : static_cast<const dai::IMUReport&>(r.imu[i].acceleroMeter);
    return dai_test::ns(report.getTimestampDevice());
  };
  for (std::size_t i = 0; i < r.imu.size(); ++i) {
    const dai::IMUPacket& p = r.imu[i];
    ASSERT_EQ(p.acceleroMeter.sequence, static_cast<std::int32_t>(i));
    const Eigen::Vector3d sent[] = {{p.gyroscope.x, p.gyroscope.y, p.gyroscope.z},
                                    {p.acceleroMeter.x, p.acceleroMeter.y, p.acceleroMeter.z}};
    const Eigen::Vector3d recorded[] = {samples[i].gyro, samples[i].accel};
    for (int k = 0; k < 2; ++k) {
      const double tolerance = 2e-6 * (1.0 + recorded[k].norm());  // float precision
      EXPECT_NEAR(sent[k].norm(), recorded[k].norm(), tolerance) << "sample " << i;
      EXPECT_LT((sent[k] - R_DI * recorded[k]).norm(), 5 * tolerance)
          << "sample " << i << (k == 0 ? " gyro" : " accel");
    }
    for (const bool gyro : {false, true})
      EXPECT_EQ(imu_ns(i, gyro) - imu_ns(0, false),
                samples[i].timestamp_ns - samples[0].timestamp_ns)
          << "sample " << i;
  }

  // (c) Frames at the recording's times: exact intervals, and the recording's offset to the
  // first IMU reading. (d) Depth of the room and tracks.
  for (std::size_t k = 0; k < images.size(); ++k) {
    dai::ImgFrame& depth = *r.depth[k];
    const dai::TrackedFeatures& features = *r.features[k];
    ASSERT_EQ(depth.getSequenceNum(), static_cast<std::int64_t>(k));
    ASSERT_EQ(features.getSequenceNum(), static_cast<std::int64_t>(k));
    const std::int64_t t = dai_test::ns(depth.getTimestampDevice());
    EXPECT_EQ(dai_test::ns(features.getTimestampDevice()), t);
    EXPECT_NEAR(static_cast<double>(t - imu_ns(0, false)),
                static_cast<double>(images[k].timestamp_ns - samples[0].timestamp_ns), 1000.0)
        << "frame " << k;
    if (k > 0) {
      EXPECT_EQ(t - dai_test::ns(r.depth[k - 1]->getTimestampDevice()),
                images[k].timestamp_ns - images[k - 1].timestamp_ns)
          << "frame " << k;
    }

    ASSERT_EQ(depth.getType(), dai::ImgFrame::Type::RAW16);
    ASSERT_EQ(depth.getWidth(), 640u);
    ASSERT_EQ(depth.getHeight(), 400u);
    const cv::Mat d = depth.getFrame();
    cv::Mat in_room;
    cv::inRange(d, 300, 15000, in_room);
    const int valid = cv::countNonZero(d);
    EXPECT_GT(valid, static_cast<int>(d.total() / 5)) << "frame " << k;
    EXPECT_GT(cv::countNonZero(in_room), valid * 95 / 100) << "frame " << k;

    if (k >= 2) {
      EXPECT_GE(features.trackedFeatures.size(), 20u) << "frame " << k;
    }
    for (const auto& f : features.trackedFeatures) {
      EXPECT_TRUE(f.position.x >= 0.0f && f.position.x < 640.0f && f.position.y >= 0.0f &&
                  f.position.y < 400.0f)
          << "frame " << k;
    }
  }
  std::printf("[ figures ] %zu frames, %zu IMU readings; last reading after %.2f s wall\n",
              images.size(), samples.size(), play_seconds);
}

// In real time, and with a device clock three times as fast (playback then waits for more
// frames to be prepared).
INSTANTIATE_TEST_SUITE_P(Speeds, DatasetDevice, ::testing::Values(1.0, 3.0), [](const auto& info) {
  return info.param == 1.0 ? "RealTime" : "Faster";
});

// Folders, boards and graphs a recording cannot play with, each refused where it is first
// known: parsing the device list, opening the device (reading the folder), or starting a graph.
TEST_F(DatasetDevice, RefusesWhatItCannotPlay) {
  enum class Stage { Parse, Open, Start };
  struct Case {
    std::string devices;  // ZORVEX_SIM_DEVICES
    Stage stage;
    std::string expected;  // in the message
  };
  const std::string missing = (*root_ / "missing").string();
  const fs::path no_imu = copy_of_recording("no_imu");
  fs::remove(no_imu / "mav0" / "imu0" / "data.csv");
  const fs::path swapped = copy_of_recording("swapped");
  fs::rename(swapped / "mav0" / "cam0", swapped / "mav0" / "cam2");
  fs::rename(swapped / "mav0" / "cam1", swapped / "mav0" / "cam0");
  fs::rename(swapped / "mav0" / "cam2", swapped / "mav0" / "cam1");

  const Case cases[] = {
      {"dataset=" + missing, Stage::Open, missing},
      {"dataset=" + no_imu.string(), Stage::Open, (no_imu / "mav0/imu0/data.csv").string()},
      {"dataset=" + swapped.string(), Stage::Open, "not to the right"},
      {"dataset=" + recording() + ",board=DM2080", Stage::Open, "no colour camera"},
      // A board with a colour camera, but a graph that streams it.
      {"dataset=" + recording() + ",board=DM9098", Stage::Start,
       "recording " + recording() + " has no colour camera"},
      {"dataset=" + recording() + ",tracker=projection", Stage::Parse, "tracker=image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.devices);
    dai_test::use_devices(c.devices);
    if (c.stage == Stage::Parse) {
      try {
        zorvex_dai_sim::parse_device_list(c.devices);
        ADD_FAILURE() << "parsed";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      }
      // The SDK then sees no device (the message goes to standard error).
      EXPECT_TRUE(dai::Device::getAllAvailableDevices().empty());
      continue;
    }
    Stage refused_at = Stage::Open;
    std::string message = "not refused";
    try {
      dai::Device device(dai::DeviceInfo(""));
      refused_at = Stage::Start;
      device.startPipeline(dai_test::tracker_pipeline(true));
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_EQ(refused_at, c.stage);
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    // A refused device is left free.
    EXPECT_TRUE(std::get<0>(dai::DeviceBase::getFirstAvailableDevice()));
  }
}

}  // namespace
