// Building graphs: the links and model files the SDK refuses, the settings the node makes, and
// graphs the simulated camera refuses to run.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zorvex_dai_sim/blob_format.hpp"

namespace {

// The exception type tells which rule a link broke: runtime_error for message kinds that do not
// fit, logic_error for a foreign port, a repeated link or a missing one. The two are separate
// branches of the standard hierarchy, so EXPECT_THROW cannot mistake one for the other.
TEST(GraphLinks, RefusesWhatTheSdkRefuses) {
  dai::Pipeline p, other;
  auto imu = p.create<dai::node::IMU>();
  auto stereo = p.create<dai::node::StereoDepth>();
  auto mono = p.create<dai::node::MonoCamera>();
  auto sync = p.create<dai::node::Sync>();
  auto foreign = other.create<dai::node::XLinkOut>();

  // Message kinds that do not fit: IMU data into an image input.
  EXPECT_THROW(imu->out.link(stereo->left), std::runtime_error);
  // EXPECT_THROW gives no access to the exception, so the link is tried again to read its text.
  // The case where nothing is thrown is already covered by the line above.
  try {
    imu->out.link(stereo->left);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Cannot link 'IMU.out' to 'StereoDepth.left'");
  }
  // Output to output-kind mismatch: the stereo config input takes configs only.
  EXPECT_THROW(mono->out.link(stereo->inputConfig), std::runtime_error);
  // Ports of another pipeline.
  EXPECT_THROW(mono->out.link(foreign->input), std::logic_error);
  // The same pair twice.
  mono->out.link(stereo->left);
  // Both ways of making a link, from the output and through the pipeline, must notice the existing
  // pair.
  EXPECT_THROW(mono->out.link(stereo->left), std::logic_error);
  EXPECT_THROW(p.link(mono->out, stereo->left), std::logic_error);
  // Unlinking what is not linked.
  EXPECT_THROW(mono->out.unlink(stereo->right), std::logic_error);
  // Once unlinked, the pair can be linked again, which shows that the refusal came from the
  // existing link and not from a remembered one. This link stays and is counted below.
  mono->out.unlink(stereo->left);
  EXPECT_NO_THROW(mono->out.link(stereo->left));

  // Sync inputs are created by name and take any message.
  imu->out.link(sync->inputs["anything"]);
  stereo->depth.link(sync->inputs["depth"]);
  EXPECT_EQ(sync->inputs.size(), 2u);
  EXPECT_EQ(sync->inputs["depth"].group, "inputs");
  const auto connections = p.getConnections();
  // Three links remain: mono to stereo left, IMU to "anything" and stereo depth to "depth". The
  // refused attempts must not have left a connection behind.
  EXPECT_EQ(connections.size(), 3u);
}

TEST(GraphSettings, NodeSettingsLandInProperties) {
  dai::Pipeline p;
  auto stereo = p.create<dai::node::StereoDepth>();
  stereo->setDepthAlign(dai::CameraBoardSocket::AUTO);
  stereo->setDefaultProfilePreset(static_cast<dai::node::StereoDepth::PresetMode>(0));
  stereo->initialConfig.setMedianFilter(dai::MedianFilter::KERNEL_7x7);
  // cfg is a copy, so the edits below reach the node only through set(). The threshold of 200 is
  // not set in this test and has to come from the defaults or the preset.
  auto cfg = stereo->initialConfig.get();
  EXPECT_EQ(cfg.costMatching.confidenceThreshold, 200);
  EXPECT_EQ(cfg.postProcessing.median, dai::MedianFilter::KERNEL_7x7);
  cfg.censusTransform.kernelMask = 0x05092A28C5152428ULL;
  cfg.costAggregation.horizontalPenaltyCostP1 = 100;
  stereo->initialConfig.set(cfg);
  // initialConfig and the properties are one record.
  EXPECT_EQ(stereo->properties.initialConfig.censusTransform.kernelMask, 0x05092A28C5152428ULL);
  EXPECT_EQ(stereo->properties.initialConfig.costAggregation.horizontalPenaltyCostP1, 100);
  EXPECT_EQ(stereo->properties.depthAlignCamera, dai::CameraBoardSocket::AUTO);

  auto enc = p.create<dai::node::VideoEncoder>();
  enc->setDefaultProfilePreset(20, dai::VideoEncoderProperties::Profile::MJPEG);
  // The call above passes only the frame rate and the profile, so the quality of 95 is filled in
  // by the encoder node.
  EXPECT_EQ(enc->getQuality(), 95);
  EXPECT_EQ(enc->getFrameRate(), 20.0f);

  auto imu = p.create<dai::node::IMU>();
  imu->enableIMUSensor(dai::IMUSensor::GYROSCOPE_RAW, 100);
  imu->enableIMUSensor({dai::IMUSensor::ACCELEROMETER, dai::IMUSensor::ROTATION_VECTOR}, 200);
  // Appending would give three entries, one from the first call and two from the second. ASSERT
  // stops the test before index 1 is read from a shorter list.
  ASSERT_EQ(imu->properties.imuSensors.size(), 2u);  // the vector form replaces
  EXPECT_EQ(imu->properties.imuSensors[1].sensorId, dai::IMUSensor::ROTATION_VECTOR);
  EXPECT_EQ(static_cast<int>(dai::IMUSensor::GYROSCOPE_UNCALIBRATED), 7);

  auto tracker = p.create<dai::node::FeatureTracker>();
  // Same pattern as for stereo: take a copy, change it, and store it with set() so that the
  // properties show it.
  auto tcfg = tracker->initialConfig.get();
  tcfg.motionEstimator.opticalFlow.pyramidLevels = 4;
  tracker->initialConfig.set(tcfg);
  EXPECT_EQ(tracker->properties.initialConfig.motionEstimator.opticalFlow.pyramidLevels, 4);

  auto cc = p.create<dai::node::ColorCamera>();
  cc->setResolution(dai::ColorCameraProperties::SensorResolution::THE_1200_P);
  cc->setIspScale(1, 3);
  // The 1200P sensor mode is 1920 x 1200, and a scale of 1/3 gives 640 x 400.
  EXPECT_EQ(cc->getIspSize(), std::make_tuple(640, 400));
}

// The well-formed model that the tests start from: ModelFiles damages copies of it, and
// DeviceStart uses it where the model itself must not be the reason for a refusal.
std::vector<std::uint8_t> valid_blob() {
  zorvex_dai_sim::BlobDescription d;
  d.inputs.push_back({"image",
                      dai::TensorInfo::DataType::U8F,
                      dai::TensorInfo::StorageOrder::NCHW,
                      {1, 1, 200, 320}});
  d.outputs.push_back({"pred/global_head/l2_normalize",
                       dai::TensorInfo::DataType::FP16,
                       dai::TensorInfo::StorageOrder::NC,
                       {1, 4096}});
  d.payload.assign(100, 0xab);
  return zorvex_dai_sim::write_blob(d);
}

TEST(ModelFiles, ParsedOrRefusedLikeTheSdk) {
  const auto good = valid_blob();
  const dai::OpenVINO::Blob blob(good);
  EXPECT_EQ(blob.version, dai::OpenVINO::VERSION_2022_1);
  ASSERT_EQ(blob.networkOutputs.count("pred/global_head/l2_normalize"), 1u);
  EXPECT_EQ(blob.networkOutputs.at("pred/global_head/l2_normalize").dims,
            (std::vector<unsigned>{1, 4096}));
  EXPECT_EQ(blob.networkInputs.at("image").dataType, dai::TensorInfo::DataType::U8F);

  // The value of tag is never used; its type names the expected exception. EXPECT_THROW also
  // accepts derived classes, and length_error and out_of_range derive from logic_error, so the
  // truncated and version cases ask for the narrower type on purpose.
  auto expect_refused = [](std::vector<std::uint8_t> bytes, const char* what, auto tag) {
    using E = decltype(tag);
    EXPECT_THROW(dai::OpenVINO::Blob{bytes}, E) << what;
  };
  expect_refused({}, "empty", std::logic_error(""));
  auto bad_magic = good;
  // Inverts one byte right behind the ELF header. Each case damages its own copy of good, so the
  // damage does not add up from case to case.
  bad_magic[zorvex_dai_sim::kElfHeaderSize] ^= 0xff;
  expect_refused(bad_magic, "wrong magic", std::logic_error(""));
  auto scrambled = good;
  for (auto& b : scrambled)
    b ^= 0x5a;  // a model file still scrambled
  expect_refused(scrambled, "scrambled", std::logic_error(""));
  auto truncated = good;
  truncated.resize(good.size() - 10);
  expect_refused(truncated, "truncated", std::length_error(""));
  auto bad_io = good;
  // Overwrites the byte at offset 36 behind the ELF header, the first byte of the tenth 4-byte
  // word. The other bytes of that word stay as written.
  bad_io[zorvex_dai_sim::kElfHeaderSize + 4 * 9] = 0x01;  // tensor section offset too small
  expect_refused(bad_io, "tensor section", std::runtime_error(""));
  auto bad_version = good;
  bad_version[zorvex_dai_sim::kElfHeaderSize + 8] = 42;
  expect_refused(bad_version, "version", std::out_of_range(""));

  try {
    dai::OpenVINO::Blob missing(dai::Path("/nonexistent/model.blob"));
    ADD_FAILURE() << "a missing file was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot load blob, file at path"), std::string::npos);
  }

  dai::Pipeline p;
  auto nn = p.create<dai::node::NeuralNetwork>();
  // Ten zero bytes are refused in setBlob() itself, before any device is involved. The same node
  // then takes the good model, so a refused one does not spoil it.
  EXPECT_THROW(nn->setBlob(std::vector<std::uint8_t>(10, 0)), std::logic_error);
  nn->setBlob(good);
  nn->setNumInferenceThreads(2);
  EXPECT_EQ(nn->getNumInferenceThreads(), 2);
  ASSERT_NE(nn->getBlob(), nullptr);
}

// A model whose output the simulated camera does not know.
std::vector<std::uint8_t> other_model() {
  zorvex_dai_sim::BlobDescription d;
  d.inputs.push_back({"image",
                      dai::TensorInfo::DataType::U8F,
                      dai::TensorInfo::StorageOrder::NCHW,
                      {1, 1, 200, 320}});
  // The input matches that of valid_blob(), so the output's name, layout and shape are what set
  // this model apart.
  d.outputs.push_back({"detection_out",
                       dai::TensorInfo::DataType::FP16,
                       dai::TensorInfo::StorageOrder::NCHW,
                       {1, 1, 100, 7}});
  return zorvex_dai_sim::write_blob(d);
}

// The tracker graph plus rectified left -> resize -> network (without a model when `model` is
// empty) -> stream "nn".
dai::Pipeline network_pipeline(const std::vector<std::uint8_t>& model, int width, int height) {
  dai::Pipeline p = dai_test::tracker_pipeline(false);
  auto manip = p.create<dai::node::ImageManip>();
  manip->initialConfig.setResize(width, height);
  // One byte per pixel makes 320 x 200 exactly 64000 bytes. The 300 x 200 case needs 60000 and
  // fits too, so the frame limit is not what gets it refused.
  manip->setMaxOutputFrameSize(64000);
  auto nn = p.create<dai::node::NeuralNetwork>();
  if (!model.empty()) nn->setBlob(model);
  // Needs the StereoDepth node to come second in getAllNodes(), which depends on how
  // tracker_pipeline() builds its graph. For a node of another type the cast gives null.
  auto stereo = std::dynamic_pointer_cast<dai::node::StereoDepth>(p.getAllNodes()[1]);
  stereo->rectifiedLeft.link(manip->inputImage);
  manip->out.link(nn->input);
  auto out = p.create<dai::node::XLinkOut>();
  out->setStreamName("nn");
  nn->out.link(out->input);
  return p;
}

TEST(DeviceStart, RefusesGraphsItCannotRun) {
  struct Case {
    const char* board;
    // A function instead of a finished pipeline, so that each graph is built inside the try block
    // below, after use_devices() has chosen the board.
    std::function<dai::Pipeline()> make;
    const char* expected;  // part of the message
  };
  const Case cases[] = {
      {"ZXSIM01",
       [] {
         dai::Pipeline p;
         for (int i = 0; i < 2; ++i) {
           auto imu = p.create<dai::node::IMU>();
           auto out = p.create<dai::node::XLinkOut>();
           // Both outputs take the same stream name, which is the clash this case is about.
           out->setStreamName("same");
           imu->out.link(out->input);
         }
         return p;
       },
       "already exists"},
      {"DM2080", [] { return dai_test::tracker_pipeline(true); },  // no colour camera on this board
       "CAM_A"},
      // Network graphs: only the keypoint network on the (resized) rectified left image.
      {"ZXSIM01", [] { return network_pipeline(other_model(), 320, 200); }, "not simulated"},
      {"ZXSIM01", [] { return network_pipeline(valid_blob(), 300, 200); }, "does not take"},
      {"ZXSIM01", [] { return network_pipeline({}, 320, 200); }, "has no model"},
  };
  for (const Case& c : cases) {
    dai_test::use_devices(std::string("board=") + c.board);
    try {
      // The empty selector takes the first free device, here the one simulated board. The catch
      // accepts any standard exception, and the message part decides whether the refusal was the
      // expected one.
      dai::Device device(c.make(), dai::DeviceInfo(""));
      ADD_FAILURE() << "started: " << c.expected;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
    // A refused start leaves the device free.
    EXPECT_TRUE(std::get<0>(dai::DeviceBase::getFirstAvailableDevice()));
  }
}

}  // namespace
