// cv_bridge image conversion, the realtime clock's device-to-host time estimate, and rclcpp time
// arithmetic with its clock-type and overflow rules.
#include <chrono>
#include <limits>
#include <thread>

#include <opencv2/core.hpp>

#include "cv_bridge/cv_bridge.h"
#include "realtime_tools/realtime_clock.h"
#include "ros_fixture.hpp"

namespace {

TEST(CvBridge, ImageMessageCopiesRowsOfNonContinuousMats) {
  cv::Mat depth(6, 8, CV_16UC1);
  for (int r = 0; r < depth.rows; ++r)
    for (int c = 0; c < depth.cols; ++c)
      depth.at<uint16_t>(r, c) = static_cast<uint16_t>(100 * r + c);
  // The view covers columns 2 to 5 and rows 1 to 3. Its rows hold 8 bytes each but start 16 bytes
  // apart in the parent, so copying one block of 24 bytes would pick up pixels outside the view.
  const cv::Mat roi = depth(cv::Rect(2, 1, 4, 3));  // not continuous
  ASSERT_FALSE(roi.isContinuous());
  std_msgs::msg::Header header;
  header.frame_id = "oak_left_camera_optical_frame";
  header.stamp.sec = 5;
  const auto msg = cv_bridge::CvImage(header, "16UC1", roi).toImageMsg();
  EXPECT_EQ(msg->header.frame_id, header.frame_id);
  EXPECT_EQ(msg->header.stamp.sec, 5);
  EXPECT_EQ(msg->width, 4u);
  EXPECT_EQ(msg->height, 3u);
  // The message is packed: 4 pixels of 2 bytes make a step of 8, and 3 rows make 24 bytes, without
  // the parent's gaps.
  EXPECT_EQ(msg->step, 8u);
  ASSERT_EQ(msg->data.size(), 24u);
  const auto back = cv_bridge::toCvCopy(msg);
  EXPECT_EQ(back->encoding, "16UC1");
  EXPECT_EQ(cv::norm(back->image, roi, cv::NORM_INF), 0.0);
  // Row 2, column 3 of the view is row 3, column 5 of the parent, which was filled with 305.
  EXPECT_EQ(back->image.at<uint16_t>(2, 3), 100 * 3 + 5);

  // Only the data shrink; step and height still announce 24 bytes, so the conversion must compare
  // them with the real size before it reads.
  sensor_msgs::msg::Image broken = *msg;
  broken.data.resize(10);
  EXPECT_THROW(cv_bridge::toCvCopy(broken), cv_bridge::Exception);
}

TEST(CvBridge, EncodingsAndCompression) {
  struct Case {
    const char* encoding;
    int type;
  };
  const Case cases[] = {{"mono8", CV_8UC1},  {"mono16", CV_16UC1}, {"16UC1", CV_16UC1},
                        {"32FC1", CV_32FC1}, {"bgr8", CV_8UC3},    {"rgba8", CV_8UC4},
                        {"64FC3", CV_64FC3}, {"8SC2", CV_8SC2}};
  for (const auto& c : cases)
    EXPECT_EQ(cv_bridge::getCvType(c.encoding), c.type) << c.encoding;
  EXPECT_THROW(cv_bridge::getCvType("jpeg"), cv_bridge::Exception);

  cv::Mat gray(40, 64, CV_8UC1);
  cv::randu(gray, 0, 255);
  cv_bridge::CvImage image(std_msgs::msg::Header(), "mono8", gray);
  // PNG is lossless, so the decoded pixels can be compared exactly. For JPEG, the default, only
  // the format name is checked.
  const auto png = image.toCompressedImageMsg(cv_bridge::PNG);
  EXPECT_EQ(png->format, "png");
  const auto decoded = cv_bridge::toCvCopy(*png);
  EXPECT_EQ(cv::norm(decoded->image, gray, cv::NORM_INF), 0.0);
  EXPECT_EQ(image.toCompressedImageMsg()->format, "jpg");
  EXPECT_EQ(cv_bridge::toCvCopy(*png, "bgr8")->image.channels(), 3);
  sensor_msgs::msg::CompressedImage garbage;
  garbage.data = {1, 2, 3};
  EXPECT_THROW(cv_bridge::toCvCopy(garbage), cv_bridge::Exception);
}

TEST(RealtimeClock, MapsDeviceTimeOntoTheSystemClock) {
  auto system = std::make_shared<rclcpp::Clock>(RCL_SYSTEM_TIME);
  realtime_tools::RealtimeClock clock(system);
  // Device clock: 1000 s since its boot, host clock: now.
  const int64_t boot_offset = system->now().nanoseconds() - int64_t(1000) * 1000000000LL;
  auto device_now = [&] { return rclcpp::Time(system->now().nanoseconds() - boot_offset); };
  // Feed device times until the sampler has delivered a host sample (bounded loop).
  rclcpp::Time estimate = clock.now(device_now());
  // An estimate within 1 s of the device time means that no host offset has been applied yet. The
  // loop ends once the estimate moves away, or after 2000 sleeps of at least 1 ms.
  for (int i = 0;
       i < 2000 && std::llabs(estimate.nanoseconds() - device_now().nanoseconds()) < 1000000000LL;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    estimate = clock.now(device_now());
  }
  const rclcpp::Time device = device_now();
  // The absolute value is needed because the estimate may lie on either side of the host time.
  const double error = std::fabs((clock.now(device) - system->now()).seconds());
  EXPECT_LT(error, 0.5) << "the estimate must follow the host clock, not the device clock";
  EXPECT_EQ(clock.now(device).get_clock_type(), RCL_SYSTEM_TIME);

  realtime_tools::RealtimeClock without_clock;  // no source: no estimate, no crash
  EXPECT_EQ(without_clock.now(rclcpp::Time(int64_t(7))).nanoseconds(), 0);
}

TEST(Time, ConversionsComparisonsAndOverflow) {
  struct Case {
    int64_t ns;
    int32_t sec;
    uint32_t nanosec;
  };
  const Case cases[] = {
      {0, 0, 0}, {1500000000, 1, 500000000}, {-1, -1, 999999999}, {-1500000000, -2, 500000000}};
  // The nanosecond part is unsigned, so negative times round the seconds down: -1 ns becomes -1 s
  // plus 999999999 ns, and -1.5 s becomes -2 s plus 500000000 ns.
  for (const auto& c : cases) {
    const builtin_interfaces::msg::Time msg = rclcpp::Time(c.ns);
    EXPECT_EQ(msg.sec, c.sec) << c.ns;
    EXPECT_EQ(msg.nanosec, c.nanosec) << c.ns;
  }
  builtin_interfaces::msg::Time stamp;
  stamp.sec = 3;
  stamp.nanosec = 5;
  const rclcpp::Time from_msg(stamp);
  // A stamp message carries no clock type, so the constructor falls back to ROS time.
  EXPECT_EQ(from_msg.get_clock_type(), RCL_ROS_TIME);
  EXPECT_EQ(from_msg.nanoseconds(), 3000000005);
  stamp.sec = -1;
  EXPECT_THROW(rclcpp::Time{stamp}, std::runtime_error);

  // Both hold 10 ns, so only the clock type differs. Even equality throws instead of returning
  // false.
  const rclcpp::Time system(int64_t(10), RCL_SYSTEM_TIME), ros(int64_t(10), RCL_ROS_TIME);
  EXPECT_THROW((void)(system == ros), std::runtime_error);
  EXPECT_THROW((void)(system < ros), std::runtime_error);
  EXPECT_THROW((void)(system - ros), std::runtime_error);
  EXPECT_EQ((system + rclcpp::Duration::from_seconds(0.5)).nanoseconds(), 500000010);
  // Duration(1, 0) is one second. The sum is refused before the signed addition could overflow,
  // and the subtraction below is its mirror at the lower end.
  EXPECT_THROW(rclcpp::Time(std::numeric_limits<int64_t>::max()) + rclcpp::Duration(1, 0),
               std::overflow_error);
  EXPECT_THROW(rclcpp::Time(std::numeric_limits<int64_t>::min()) - rclcpp::Duration(1, 0),
               std::underflow_error);
  EXPECT_EQ(rclcpp::Duration(std::chrono::milliseconds(1500)).seconds(), 1.5);
}

}  // namespace
