// What a running simulated camera delivers on the node's graph: IMU batches and frame groups,
// their rates on the device clock, their timestamps and contents against the simulation.
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <opencv2/imgcodecs.hpp>

#include "test_support.hpp"
#include "zorvex_sim/stereo_rig.hpp"

namespace {

using namespace std::chrono_literals;

struct Recorder {
  std::mutex m;
  std::vector<std::shared_ptr<dai::IMUData>> imu;
  std::vector<std::shared_ptr<dai::MessageGroup>> groups;
};

// Runs the node's graph on a board for `seconds` of wall time and records everything.
void record(const std::string& board, int imuBatch, double seconds, Recorder& r,
            double* wallSeconds = nullptr) {
  dai_test::use_devices("board=" + board + ",seed=11");
  const bool colour = board != "DM2080" && board != "NG9097";
  dai::Device device(dai_test::tracker_pipeline(colour, imuBatch, board == "BC2087" ? 400 : 360),
                     dai::DeviceInfo(""));
  const auto start = std::chrono::steady_clock::now();
  device.getOutputQueue("imu", 50, false)->addCallback([&](std::shared_ptr<dai::ADatatype> m) {
    std::lock_guard<std::mutex> lock(r.m);
    r.imu.push_back(std::dynamic_pointer_cast<dai::IMUData>(m));
  });
  device.getOutputQueue("camera", 5, false)->addCallback([&](std::shared_ptr<dai::ADatatype> m) {
    std::lock_guard<std::mutex> lock(r.m);
    r.groups.push_back(std::dynamic_pointer_cast<dai::MessageGroup>(m));
  });
  // At least `seconds`, and on a slow machine (sanitizers) until a few groups have arrived.
  const auto enough = [&] {
    std::lock_guard<std::mutex> lock(r.m);
    return r.groups.size() >= 8;
  };
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!enough() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(50ms);
  device.close();
  if (wallSeconds)
    *wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Streams, ImuAtTheConfiguredRateWithOwnSensorTimes) {
  Recorder r;
  double wall = 0;
  record("ZXSIM01", 1, 1.5, r, &wall);
  std::vector<long long> t;
  Eigen::Vector3d up_sum = Eigen::Vector3d::Zero();
  for (const auto& msg : r.imu) {
    ASSERT_NE(msg, nullptr);
    ASSERT_GE(msg->packets.size(), 1u);
    ASSERT_LE(msg->packets.size(), 10u);
    for (const auto& p : msg->packets) {
      const long long ta = dai_test::ns(p.acceleroMeter.getTimestampDevice());
      const long long tg = dai_test::ns(p.gyroscope.getTimestampDevice());
      EXPECT_LE(std::llabs(ta - tg), 1600000);  // each sensor samples at its own instant
      t.push_back((ta + tg) / 2);
      // The rotation vector is a unit quaternion turning IMU axes into the world frame.
      const Eigen::Quaterniond q(p.rotationVector.real, p.rotationVector.i, p.rotationVector.j,
                                 p.rotationVector.k);
      EXPECT_NEAR(q.norm(), 1.0, 1e-5);
      up_sum += q * Eigen::Vector3d(p.acceleroMeter.x, p.acceleroMeter.y, p.acceleroMeter.z);
    }
  }
  ASSERT_GT(t.size(), 100u);
  // At rest (the scene starts standing still) the accelerometer reads gravity and the rotation
  // vector turns it into the world's up axis (bias and noise average down).
  const Eigen::Vector3d up = up_sum / static_cast<double>(t.size());
  EXPECT_NEAR(up.z(), 9.795, 0.1);
  EXPECT_NEAR(std::hypot(up.x(), up.y()), 0.0, 0.1);
  int distinct_sensor_times = 0;
  for (std::size_t i = 1; i < t.size(); ++i)
    EXPECT_GT(t[i], t[i - 1]);
  for (const auto& msg : r.imu)
    for (const auto& p : msg->packets)
      distinct_sensor_times +=
          p.acceleroMeter.getTimestampDevice() != p.gyroscope.getTimestampDevice();
  EXPECT_GT(distinct_sensor_times, 0);
  const double device_rate = (t.size() - 1) / ((t.back() - t.front()) * 1e-9);
  EXPECT_NEAR(device_rate, 200.0, 2.0);  // device clock: deterministic spacing
  std::printf("[ figures ] IMU: %zu samples in %.2f s wall, %.1f Hz device clock, %.1f Hz wall\n",
              t.size(), wall, device_rate, t.size() / wall);

  // Device time runs on its own clock; the host-synchronised stamp is recent host time.
  const auto& last = r.imu.back()->packets.back().acceleroMeter;
  const long long offset =
      dai_test::ns(last.getTimestamp()) - dai_test::ns(last.getTimestampDevice());
  EXPECT_GT(std::llabs(offset), 1000000000LL);
  EXPECT_LT(std::chrono::steady_clock::now() - last.getTimestamp(), 5s);
}

TEST(Streams, BatchThresholdGroupsPackets) {
  Recorder r;
  record("NG9097", 4, 1.0, r);
  ASSERT_GT(r.imu.size(), 5u);
  std::size_t packets = 0;
  for (const auto& msg : r.imu) {
    EXPECT_GE(msg->packets.size(), 4u);
    EXPECT_LE(msg->packets.size(), 10u);
    packets += msg->packets.size();
  }
  EXPECT_GE(packets, 4 * r.imu.size());
}

struct GroupCase {
  const char* board;
  bool colour;
  int colourHeight;
};

class Groups : public ::testing::TestWithParam<GroupCase> {};

TEST_P(Groups, CompleteSynchronisedAndConsistent) {
  const GroupCase c = GetParam();
  Recorder r;
  double wall = 0;
  record(c.board, 1, 2.0, r, &wall);
  ASSERT_GE(r.groups.size(), 8u);
  std::map<std::uint32_t, int> seen;  // id -> frames
  long long previous = -1;
  for (const auto& g : r.groups) {
    ASSERT_NE(g, nullptr);
    auto depth = g->get<dai::ImgFrame>("depth");
    auto left = g->get<dai::ImgFrame>("left");
    auto feat = g->get<dai::TrackedFeatures>("feat");
    ASSERT_TRUE(depth && left && feat);
    EXPECT_EQ(g->get<dai::ImgFrame>("rgb") != nullptr, c.colour);
    EXPECT_TRUE(g->isSynced(25000000));
    ASSERT_EQ(depth->getType(), dai::ImgFrame::Type::RAW16);
    ASSERT_EQ(depth->getWidth(), 640u);
    ASSERT_EQ(depth->getHeight(), 400u);
    ASSERT_EQ(depth->getData().size(), 640u * 400u * 2u);
    const cv::Mat d = depth->getFrame();
    const cv::Mat l = cv::imdecode(left->getData(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(l.type(), CV_8UC1);
    ASSERT_EQ(l.size(), cv::Size(640, 400));
    EXPECT_GT(cv::countNonZero(d), 640 * 400 / 2);
    if (c.colour) {
      const cv::Mat rgb =
          cv::imdecode(g->get<dai::ImgFrame>("rgb")->getData(), cv::IMREAD_UNCHANGED);
      ASSERT_EQ(rgb.type(), CV_8UC3);
      EXPECT_EQ(rgb.size(), cv::Size(640, c.colourHeight));
    }
    // Frames follow each other at 20 fps on the device clock (mid-exposure + 3.5 ms).
    const long long t =
        dai_test::ns(depth->getTimestampDevice(dai::CameraExposureOffset::MIDDLE)) + 3500000;
    if (previous >= 0) {
      EXPECT_EQ((t - previous) % 50000000, 0);
    }
    previous = t;
    std::set<std::uint32_t> ids;
    int with_depth = 0;
    for (const auto& f : feat->trackedFeatures) {
      EXPECT_TRUE(ids.insert(f.id).second) << "duplicate id " << f.id;
      ASSERT_GE(f.position.x, 0.0f);
      ASSERT_GE(f.position.y, 0.0f);
      ASSERT_LT(f.position.x, 640.0f);
      ASSERT_LT(f.position.y, 400.0f);
      with_depth +=
          d.at<std::uint16_t>(static_cast<int>(f.position.y), static_cast<int>(f.position.x)) > 0;
      EXPECT_EQ(static_cast<int>(f.age), seen[f.id]);
      ++seen[f.id];
    }
    EXPECT_GT(feat->trackedFeatures.size(), 50u);
    EXPECT_GT(with_depth, static_cast<int>(feat->trackedFeatures.size() * 8 / 10));
  }
  int long_tracks = 0;
  for (const auto& kv : seen)
    long_tracks += kv.second >= 5;
  EXPECT_GT(long_tracks, 20);  // ids persist over frames (8 or more frames recorded)
  const double device_span =
      (dai_test::ns(r.groups.back()->get<dai::ImgFrame>("depth")->getTimestampDevice()) -
       dai_test::ns(r.groups.front()->get<dai::ImgFrame>("depth")->getTimestampDevice())) *
      1e-9;
  std::printf("[ figures ] %s: %zu groups in %.2f s wall (%.1f Hz wall, %.1f Hz device clock)\n",
              c.board, r.groups.size(), wall, r.groups.size() / wall,
              (r.groups.size() - 1) / device_span);
}

INSTANTIATE_TEST_SUITE_P(Boards, Groups,
                         ::testing::Values(GroupCase{"ZXSIM01", true, 360},
                                           GroupCase{"DM2080", false, 360},
                                           GroupCase{"BC2087", true, 400}),
                         [](const auto& info) { return std::string(info.param.board); });

// Device time from the first IMU sample (accelerometer stamp) to the first frame's end of
// exposure, on a graph of the IMU and the left camera.
long long first_frame_after_first_imu(const std::string& devices) {
  dai_test::use_devices(devices);
  dai::Pipeline p = dai_test::imu_pipeline();
  auto cam = p.create<dai::node::MonoCamera>();
  cam->setCamera("left");
  cam->setResolution(dai::MonoCameraProperties::SensorResolution::THE_400_P);
  cam->setFps(20);
  auto out = p.create<dai::node::XLinkOut>();
  out->setStreamName("left");
  cam->out.link(out->input);
  dai::Device device(p, dai::DeviceInfo(""));
  // Blocking queues keep the first messages.
  const auto imu = device.getOutputQueue("imu", 2, true)->get<dai::IMUData>();
  const auto frame = device.getOutputQueue("left", 2, true)->get<dai::ImgFrame>();
  device.close();
  EXPECT_EQ(imu->packets.front().acceleroMeter.sequence, 0);
  EXPECT_EQ(frame->getSequenceNum(), 0);
  return dai_test::ns(frame->getTimestampDevice()) -
         dai_test::ns(imu->packets.front().acceleroMeter.getTimestampDevice());
}

TEST(Streams, FramesCarryTheUnitsCameraClock) {
  // The same scene and IMU stream on both units; the realistic unit's camera clock runs
  // time_offset behind the IMU's: a frame exposed at IMU time t is stamped t - time_offset.
  zorvex_sim::StereoRig rig;
  rig.board = zorvex_sim::board_profile("DM9098");
  zorvex_sim::draw_unit(rig, 5);
  ASSERT_NE(rig.unit.time_offset, 0.0);
  const long long ideal = first_frame_after_first_imu("board=DM9098,seed=5,unit=ideal");
  const long long realistic = first_frame_after_first_imu("board=DM9098,seed=5");
  EXPECT_NEAR(static_cast<double>(ideal - realistic), rig.unit.time_offset * 1e9, 1.0);
  EXPECT_GT(realistic, 0);  // never before the first IMU sample
}

}  // namespace
