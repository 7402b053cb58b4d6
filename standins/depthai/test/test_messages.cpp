// Message types as the node reads them.
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <depthai/depthai.hpp>

namespace {

using std::chrono::microseconds;
using std::chrono::steady_clock;

// The stored stamp marks the end of exposure, and the offsets count back from it. With 7000 us of
// exposure, MIDDLE lies 3500 us earlier and START 7000 us earlier.
TEST(ImgFrame, ExposureOffsetsMoveTheEndOfExposureStamp) {
  dai::ImgFrame f;
  const steady_clock::time_point end(std::chrono::seconds(100));
  f.setTimestampDevice(end);
  // The second stamp lies 5 s later, so a getter that returned the wrong one of the two would be
  // noticed.
  f.setTimestamp(end + std::chrono::seconds(5));
  // The raw record is shared with the frame: the exposure time written through it changes what the
  // getters return.
  auto raw = std::static_pointer_cast<dai::RawImgFrame>(f.getRaw());
  raw->cam.exposureTimeUs = 7000;
  EXPECT_EQ(f.getTimestampDevice(dai::CameraExposureOffset::END), end);
  EXPECT_EQ(f.getTimestampDevice(dai::CameraExposureOffset::MIDDLE), end - microseconds(3500));
  EXPECT_EQ(f.getTimestampDevice(dai::CameraExposureOffset::START), end - microseconds(7000));
  EXPECT_EQ(f.getTimestamp(dai::CameraExposureOffset::MIDDLE),
            end + std::chrono::seconds(5) - microseconds(3500));
  EXPECT_EQ(f.getTimestampDevice(), end);
}

TEST(ImgFrame, OpenCvRoundTripIncludingJpeg) {
  cv::Mat depth(4, 6, CV_16UC1);
  // The single index runs row by row over 24 pixels and gives 1000 to 1023. These values do not
  // fit in 8 bits, so a narrowing conversion on the way would show.
  for (int i = 0; i < depth.rows * depth.cols; ++i)
    depth.at<std::uint16_t>(i) = static_cast<std::uint16_t>(1000 + i);
  dai::ImgFrame f;
  f.setFrame(depth);
  EXPECT_EQ(f.getType(), dai::ImgFrame::Type::RAW16);
  EXPECT_EQ(cv::norm(f.getFrame(), depth, cv::NORM_INF), 0.0);

  cv::Mat gray(40, 64, CV_8UC1, cv::Scalar(77));
  std::vector<std::uint8_t> jpeg;
  cv::imencode(".jpg", gray, jpeg);
  dai::ImgFrame j;
  j.setType(dai::ImgFrame::Type::BITSTREAM).setSize(64, 40);
  j.setData(jpeg);
  // Compressed data has no pixel rows to hand out, so getFrame() gives an empty image, while
  // getCvFrame() decodes it.
  EXPECT_TRUE(j.getFrame().empty());
  const cv::Mat decoded = j.getCvFrame();
  ASSERT_EQ(decoded.size(), gray.size());
  // JPEG is lossy, hence the tolerance of two grey levels. cv::norm also needs equal types, so the
  // decoded image must have one channel.
  EXPECT_LE(cv::norm(decoded, gray, cv::NORM_INF), 2.0);
  // A frame that claims more pixels than it holds is refused, not read out of bounds.
  dai::ImgFrame lying;
  lying.setType(dai::ImgFrame::Type::GRAY8).setSize(1000, 1000);
  EXPECT_THROW(lying.getFrame(), std::runtime_error);
}

TEST(MessageGroup, MissingMembersThrowOrGiveNull) {
  dai::MessageGroup g;
  auto a = std::make_shared<dai::ImgFrame>();
  a->setTimestampDevice(steady_clock::time_point(std::chrono::milliseconds(1000)));
  auto b = std::make_shared<dai::TrackedFeatures>();
  b->setTimestampDevice(steady_clock::time_point(std::chrono::milliseconds(1012)));
  g.add("depth", a);
  g.add("feat", b);
  // 1012 ms - 1000 ms = 12 ms, or 12000000 ns. That is within the 25 ms threshold below and beyond
  // the 10 ms one.
  EXPECT_EQ(g.getIntervalNs(), 12000000);
  EXPECT_TRUE(g.isSynced(25000000));
  EXPECT_FALSE(g.isSynced(10000000));
  EXPECT_THROW(g["rgb"], std::out_of_range);
  EXPECT_EQ(g.get<dai::ImgFrame>("feat"), nullptr);  // wrong type
  EXPECT_NE(g.get<dai::TrackedFeatures>("feat"), nullptr);
  EXPECT_EQ(g.get<dai::ImgFrame>("rgb"), nullptr);  // missing: null, and now listed
  // Two messages were added, and asking get() for "rgb" listed a third, empty entry. The throwing
  // lookup of "rgb" above therefore comes before it.
  EXPECT_EQ(g.getNumMessages(), 3);
}

TEST(NNData, HalfPrecisionLayers) {
  dai::NNData nn;
  const std::vector<float> values = {0.0f, 1.0f, -2.5f, 0.01f, 65504.0f, 1e-7f, 3.14159f, 1e6f};
  nn.setLayer("scores", values);
  nn.setLayer("bytes", std::vector<std::uint8_t>{1, 2, 3});
  const auto out = nn.getLayerFp16("scores");
  ASSERT_EQ(out.size(), values.size());
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[2], -2.5f);
  EXPECT_NEAR(out[3], 0.01f, 0.01f / 1024);  // 11 significant bits
  EXPECT_EQ(out[4], 65504.0f);               // largest half
  // Subnormal halves are 2^-24 apart, about 6e-8, so the tolerance is one step: 1e-7 may come back
  // as roughly 1.19e-7.
  EXPECT_NEAR(out[5], 1e-7f, 6e-8f);         // subnormal half
  EXPECT_NEAR(out[6], 3.14159f, 3.2f / 1024);
  EXPECT_TRUE(std::isinf(out[7]));                // beyond the half range
  EXPECT_TRUE(nn.getLayerFp16("bytes").empty());  // not FP16
  EXPECT_TRUE(nn.getLayerFp16("missing").empty());
  EXPECT_EQ(nn.getLayerUInt8("bytes"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(nn.getAllLayerNames(), (std::vector<std::string>{"scores", "bytes"}));
  // A layer whose shape claims more data than the message holds reads as empty.
  auto raw = std::static_pointer_cast<dai::RawNNData>(nn.getRaw());
  // A million halves need 2000000 bytes, but the eight values take up 16.
  raw->tensors[0].dims = {1000, 1000};
  EXPECT_TRUE(nn.getLayerFp16("scores").empty());
}

}  // namespace
