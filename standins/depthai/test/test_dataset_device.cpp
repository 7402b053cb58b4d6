// The dataset device through the SDK: a recording in the ASL layout played in place of the
// scene (its calibration, IMU readings, frame times, depth and tracks as the device sends them),
// and the folders, boards and graphs it refuses.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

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

  const fs::path no_images = copy_of_recording("no_images");
  for (const auto& png : fs::directory_iterator(no_images / "mav0" / "cam0" / "data"))
    fs::remove(png.path());

  const Case cases[] = {
      {"dataset=" + missing, Stage::Open, missing},
      {"dataset=" + no_images.string(), Stage::Open,
       "no frame can be played: every one of the 30 image pairs"},
      {"scene=room_walk,imu_stall=1:2", Stage::Parse, "need dataset="},
      {"dataset=" + recording() + ",camera_stall=1", Stage::Parse, "START:SECONDS"},
      {"dataset=" + recording() + ",imu_stall=1:0", Stage::Parse, "SECONDS > 0"},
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

// What the node's graph (dataset_pipeline) receives while a recording plays at twice real
// time, until its last frame and IMU sample have arrived, and what the device logs meanwhile.
struct Playback {
  std::vector<std::int64_t> depth_frames, feature_frames;  // sequence numbers, arrival order
  std::vector<std::int64_t> frame_stamps;                  // device ns of the feature messages
  std::vector<std::shared_ptr<dai::IMUData>> imu;          // messages, arrival order
  std::vector<dai::IMUPacket> samples;                     // their packets, in order
  std::string log;                                         // standard error
};

Playback play(const std::string& devices, std::size_t last_frame, std::size_t last_sample) {
  dai_test::use_devices(devices + ",speed=2");
  Playback r;
  ::testing::internal::CaptureStderr();
  {
    dai::Device device(dataset_pipeline(), dai::DeviceInfo(""));
    auto depth_queue = device.getOutputQueue("depth", 1000, false);
    auto feature_queue = device.getOutputQueue("features", 1000, false);
    auto imu_queue = device.getOutputQueue("imu", 5000, false);
    const auto poll = [&] {
      for (const auto& m : depth_queue->tryGetAll<dai::ImgFrame>())
        r.depth_frames.push_back(m->getSequenceNum());
      for (const auto& m : feature_queue->tryGetAll<dai::TrackedFeatures>()) {
        r.feature_frames.push_back(m->getSequenceNum());
        r.frame_stamps.push_back(dai_test::ns(m->getTimestampDevice()));
      }
      for (const auto& m : imu_queue->tryGetAll<dai::IMUData>()) {
        r.imu.push_back(m);
        r.samples.insert(r.samples.end(), m->packets.begin(), m->packets.end());
      }
    };
    const auto arrived = [&] {
      return !r.feature_frames.empty() && !r.depth_frames.empty() && !r.samples.empty() &&
             r.feature_frames.back() == static_cast<std::int64_t>(last_frame) &&
             r.depth_frames.back() == static_cast<std::int64_t>(last_frame) &&
             r.samples.back().acceleroMeter.sequence == static_cast<std::int32_t>(last_sample);
    };
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    while (!arrived() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(20ms);
      poll();
    }
    poll();
    device.close();
  }
  r.log = ::testing::internal::GetCapturedStderr();
  return r;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// A damaged image is a dropped frame: the frames before and after it play, the IMU goes on, the
// file and the reason are named (at open for what the file shows without decoding it, when the
// frame is due for what only decoding shows; the first few only), and the report at the end
// counts the drops by reason.
TEST_F(DatasetDevice, DropsDamagedFramesAndPlaysOn) {
  const zorvex_sim::AslDataset rec = zorvex_sim::read_asl_dataset(recording());
  const std::size_t n = rec.cam0.images.size();
  ASSERT_EQ(n, 30u);
  // Image `frame` of camera `camera` in the copy `dir`.
  const auto image_of = [&](const fs::path& dir, int camera, std::size_t frame) {
    const auto& images = camera == 0 ? rec.cam0.images : rec.cam1.images;
    return dir / "mav0" / ("cam" + std::to_string(camera)) / "data" /
           fs::path(images[frame].path).filename();
  };
  const auto corrupt = [](const fs::path& png) {  // bytes flipped inside the image data
    std::fstream f(png, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(0, std::ios::end);
    const auto size = static_cast<std::streamoff>(f.tellg());
    for (std::streamoff i = size / 2; i < size / 2 + 32; ++i) {
      f.seekg(i);
      const char c = static_cast<char>(f.get() ^ 0x5a);
      f.seekp(i);
      f.put(c);
    }
  };
  const auto truncate_half = [](const fs::path& png) {
    fs::resize_file(png, fs::file_size(png) / 2);
  };
  const auto wrong_size = [](const fs::path& png) {
    ASSERT_TRUE(cv::imwrite(png.string(), cv::Mat(50, 80, CV_8UC1, cv::Scalar(128))));
  };

  struct Case {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    std::vector<std::size_t> dropped;  // frames
    std::string report;                // the drops by reason in the end report
    std::string why;                   // in each named drop
    std::size_t named;                 // drops named one by one
    bool at_open;                      // found when the device opens
  };
  const Case cases[] = {
      {"corrupt",
       [&](const fs::path& d) { corrupt(image_of(d, 0, 12)); },
       {12},
       "1 unreadable",
       "does not decode as an image",
       1,
       false},
      {"truncated",
       [&](const fs::path& d) { truncate_half(image_of(d, 1, 12)); },
       {12},
       "1 unreadable",
       "does not decode as an image",
       1,
       false},
      {"missing",
       [&](const fs::path& d) { fs::remove(image_of(d, 0, 12)); },
       {12},
       "1 missing",
       "file is missing",
       1,
       true},
      {"wrong_size",
       [&](const fs::path& d) { wrong_size(image_of(d, 1, 12)); },
       {12},
       "1 wrong size",
       "image is 80x50 pixels, but sensor.yaml gives 160x100",
       1,
       true},
      // Many: only the first five are named.
      {"many_corrupt",
       [&](const fs::path& d) {
         for (std::size_t k = 10; k < 18; ++k)
           corrupt(image_of(d, 0, k));
       },
       {10, 11, 12, 13, 14, 15, 16, 17},
       "8 unreadable",
       "does not decode as an image",
       5,
       false},
      {"no_groundtruth",
       [](const fs::path& d) { fs::remove_all(d / "mav0" / "state_groundtruth_estimate0"); },
       {},
       "",
       "",
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = copy_of_recording(c.name);
    c.spoil(dir);
    const fs::path truth = *root_ / (c.name + "_truth.tum");
    const Playback r = play("dataset=" + dir.string() + ",groundtruth=" + truth.string(), n - 1,
                            rec.imu.samples.size() - 1);

    // Every other frame once, in order, on both streams; every IMU sample.
    std::vector<std::int64_t> expected;
    for (std::size_t k = 0; k < n; ++k)
      if (std::find(c.dropped.begin(), c.dropped.end(), k) == c.dropped.end())
        expected.push_back(static_cast<std::int64_t>(k));
    EXPECT_EQ(r.feature_frames, expected);
    EXPECT_EQ(r.depth_frames, expected);
    EXPECT_EQ(r.samples.size(), rec.imu.samples.size());

    if (c.dropped.empty()) {
      EXPECT_NE(r.log.find("Frames: 30 of 30 delivered; 0 dropped as damaged"), std::string::npos)
          << r.log;
      // The ground-truth file says why it holds no samples.
      std::ifstream in(truth);
      std::string line, note;
      std::size_t samples = 0;
      while (std::getline(in, line))
        if (line.rfind("# no ground truth:", 0) == 0)
          note = line;
        else if (!line.empty() && line[0] != '#')
          ++samples;
      EXPECT_NE(note.find("neither state_groundtruth_estimate0 nor leica0"), std::string::npos);
      EXPECT_EQ(samples, 0u);
      continue;
    }
    const std::string file = fs::path(image_of(dir, 0, c.dropped.front())).filename().string();
    const std::string frames_line = "Frames: " + std::to_string(n - c.dropped.size()) + " of 30";
    EXPECT_NE(r.log.find(frames_line + " delivered"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(std::to_string(c.dropped.size()) + " dropped as damaged (" + c.report),
              std::string::npos)
        << r.log;
    EXPECT_EQ(count_of(r.log, file), 1u) << r.log;  // named once: at open or when due
    EXPECT_EQ(count_of(r.log, c.why), c.named) << r.log;
    EXPECT_EQ(count_of(r.log, ") dropped: "), c.at_open ? 0u : c.named) << r.log;
    EXPECT_EQ(count_of(r.log, "1 of 30 frames have an image that cannot be played"),
              c.at_open ? 1u : 0u)
        << r.log;
  }
}

// imu_stall holds the IMU's packets for its time and then delivers all of them at once, late but
// with their own stamps; camera_stall loses the frames of its time. Neither touches the other
// stream. Judged by what arrives and its stamps, in recording time (since its first sample).
TEST_F(DatasetDevice, StallsHoldImuPacketsAndLoseFrames) {
  const zorvex_sim::AslDataset rec = zorvex_sim::read_asl_dataset(recording());
  const auto& images = rec.cam0.images;
  const auto& samples = rec.imu.samples;
  const std::int64_t t0 = std::min(images.front().timestamp_ns, samples.front().timestamp_ns);
  const auto within = [&](std::int64_t t_ns, double start, double seconds) {
    const double t = 1e-9 * static_cast<double>(t_ns - t0);
    return t >= start && t < start + seconds;
  };
  const Playback r = play("dataset=" + recording() + ",imu_stall=0.3:0.3,camera_stall=0.9:0.3",
                          images.size() - 1, samples.size() - 1);

  // Frames: all but the ones taken during the camera stall, with their recorded times.
  std::vector<std::int64_t> expected;
  for (std::size_t k = 0; k < images.size(); ++k)
    if (!within(images[k].timestamp_ns, 0.9, 0.3)) expected.push_back(static_cast<std::int64_t>(k));
  ASSERT_EQ(expected.size(), images.size() - 6);
  ASSERT_EQ(r.feature_frames, expected);
  EXPECT_EQ(r.depth_frames, expected);
  for (std::size_t i = 1; i < expected.size(); ++i)
    EXPECT_EQ(r.frame_stamps[i] - r.frame_stamps[0],
              images[static_cast<std::size_t>(expected[i])].timestamp_ns -
                  images[static_cast<std::size_t>(expected[0])].timestamp_ns);

  // IMU: every sample once, in order, with its recorded time.
  ASSERT_EQ(r.samples.size(), samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(r.samples[i].acceleroMeter.sequence, static_cast<std::int32_t>(i));
    EXPECT_EQ(dai_test::ns(r.samples[i].acceleroMeter.getTimestampDevice()) -
                  dai_test::ns(r.samples[0].acceleroMeter.getTimestampDevice()),
              samples[i].timestamp_ns - samples[0].timestamp_ns);
  }
  // The samples of the stall all came in one message, stamped with the last of them; every other
  // message is an ordinary batch (at most the graph's 10 reports).
  std::set<std::int32_t> held;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (within(samples[i].timestamp_ns, 0.3, 0.3)) held.insert(static_cast<std::int32_t>(i));
  ASSERT_EQ(held.size(), 60u);
  std::size_t holding_messages = 0, holding_at = 0;
  for (std::size_t i = 0; i < r.imu.size(); ++i) {
    const auto& m = r.imu[i];
    std::set<std::int32_t> in_message;
    for (const auto& p : m->packets)
      in_message.insert(p.acceleroMeter.sequence);
    if (!std::includes(in_message.begin(), in_message.end(), held.begin(), held.end())) {
      EXPECT_LE(m->packets.size(), 10u);
      for (const std::int32_t s : in_message)
        EXPECT_EQ(held.count(s), 0u) << "sample " << s << " came outside the held message";
      continue;
    }
    ++holding_messages;
    holding_at = i;
    EXPECT_EQ(dai_test::ns(m->getTimestampDevice()),
              dai_test::ns(m->packets.back().acceleroMeter.getTimestampDevice()));
  }
  ASSERT_EQ(holding_messages, 1u);
  // The device's own account of it.
  EXPECT_NE(r.log.find("Frames: 24 of 30 delivered"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("6 lost in the camera stall"), std::string::npos) << r.log;
  const std::string all = std::to_string(samples.size());
  EXPECT_NE(r.log.find("IMU: " + all + " of " + all + " samples delivered, " +
                       std::to_string(r.imu[holding_at]->packets.size()) +
                       " of them late after the IMU stall"),
            std::string::npos)
      << r.log;
}

}  // namespace
