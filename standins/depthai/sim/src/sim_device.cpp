#include "zorvex_dai_sim/sim_device.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "depthai/device/CalibrationHandler.hpp"
#include "depthai/pipeline/datatypes.hpp"
#include "depthai/pipeline/nodes.hpp"
#include "pipeline/PipelineImpl.hpp"
#include "zorvex_dai_sim/corner_tracker.hpp"
#include "zorvex_dai_sim/exposure.hpp"
#include "zorvex_dai_sim/groundtruth_writer.hpp"
#include "zorvex_dai_sim/keypoint_network.hpp"
#include "zorvex_dai_sim/recorded_camera.hpp"
#include "zorvex_dai_sim/row_loop.hpp"
#include "zorvex_dai_sim/scene_renderer.hpp"
#include "zorvex_sim/depth_model.hpp"
#include "zorvex_sim/imu_simulator.hpp"
#include "zorvex_sim/rng.hpp"
#include "zorvex_sim/simulator.hpp"
#include "zorvex_sim/track_simulator.hpp"

namespace zorvex_dai_sim {

namespace {

using dai::CameraBoardSocket;
using SteadyTime = std::chrono::steady_clock::time_point;

constexpr std::int32_t kExposureUs = 7000;
constexpr double kFirstFrameDelay = 0.0125;  // s after the first IMU sample
constexpr std::size_t kImuChunk = 200;       // IMU samples generated at a time
// A recording's frames are prepared (read, rectified, matched, tracked) ahead of playback; at
// most this many wait, and a frame more than kLateFrameLimit s late is skipped.
constexpr std::size_t kMaxPreparedFrames = 300;
constexpr double kLateFrameLimit = 0.5;
// Damaged frames named one by one on the log; after these, only the 10th, 100th, ... is.
constexpr std::size_t kNamedDamagedFrames = 5;

// The numeric values enter the image cache keys and the noise seeds. Reordering them changes a
// scene's noise, and they must stay below 16, the shift that rawImage() adds for its own keys.
enum class Role { Left, Right, Color };

/// How one output port's messages are made from a rendered frame.
struct Producer {
  enum class Kind { Camera, RectLeft, RectRight, Depth, Jpeg, Features, Resize, Network };
  Kind kind = Kind::Camera;
  Role role = Role::Left;
  int width = 0, height = 0;             // Camera, Resize
  int quality = 95;                      // Jpeg
  std::vector<dai::TensorInfo> outputs;  // Network: the model's output layers
  // Set for Jpeg, Features and Resize, which work on another producer's image. The other kinds are
  // made from the frame directly.
  std::shared_ptr<Producer> input;
};

// One host stream fed by the frame thread. A plain stream has exactly one member with an empty
// name, which send() relies on; a group has one member per linked Sync input, named after that
// input.
struct FrameStream {
  std::shared_ptr<LinkStream> link;
  bool group = false;
  std::vector<std::pair<std::string, std::shared_ptr<Producer>>> members;
};

// The one stream that carries IMU packets. The flags decide which slots of a packet are filled,
// and rate is the highest rate requested of its sensors, since one packet carries a sample for
// every slot.
struct ImuStream {
  std::shared_ptr<LinkStream> link;
  dai::IMUProperties props;
  double rate = 0;
  bool accel = false, gyro = false, rotation = false;
};

std::string port_name(const dai::Node::Output& out) {
  return out.toString();
}

// The tests run in the order left, right, colour, and a matching name or a matching socket is
// enough. When neither is known the result is empty: the mono camera branch of resolve() refuses
// that, while the two colour-capable branches take it as Color.
std::optional<Role> role_of(CameraBoardSocket socket, const std::string& name) {
  if (name == "left" || socket == CameraBoardSocket::CAM_B) return Role::Left;
  if (name == "right" || socket == CameraBoardSocket::CAM_C) return Role::Right;
  if (name == "color" || name == "rgb" || name == "center" || socket == CameraBoardSocket::CAM_A)
    return Role::Color;
  return std::nullopt;
}

// True the first time a recording is opened in this process: its damaged images are warned
// about once, not again by every open (consumers probe a device before opening it for good).
bool first_open_of(const std::string& dataset) {
  static std::mutex mutex;
  static std::set<std::string> opened;
  std::lock_guard<std::mutex> lock(mutex);
  return opened.insert(dataset).second;
}

// Rounds input * num / den up: 1080 * 2 / 3 gives 720 and 1081 * 2 / 3 gives 721. A numerator or
// denominator that is not positive means no scaling.
int scaled(int input, int num, int den) {
  if (num <= 0 || den <= 0) return input;
  return (input * num - 1) / den + 1;
}

}  // namespace

// Null stands for "play the scene" throughout Impl. Errors in the recording are thrown from here
// and so reach whoever constructs the device.
std::shared_ptr<const RecordedCamera> open_recording(const VirtualDeviceConfig& config) {
  if (config.dataset.empty()) return nullptr;
  return std::make_shared<const RecordedCamera>(config.dataset,
                                                zorvex_sim::board_profile(config.board));
}

struct SimDevice::Impl {
  VirtualDeviceConfig config;
  // The recording played instead of the scene (the "dataset" key); null for a scene.
  std::shared_ptr<const RecordedCamera> recording;
  dai::EepromData eeprom;
  dai::CalibrationHandler calibration;
  BoardGeometry geometry;

  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<LinkStream>> streams;
  std::optional<ImuStream> imu;
  std::vector<FrameStream> frames;
  bool started = false;

  // Scene.
  std::optional<zorvex_sim::Scene> scene;
  zorvex_sim::StereoRig rig;  // the unit's true geometry at the rectified stereo output size
  // One rate for all frame streams of a scene, taken from the last left or right camera node that
  // resolve() meets; colour cameras do not set it. A recording's frames keep their recorded times
  // instead.
  double fps = 20.0;
  int colorWidth = 0, colorHeight = 0;
  std::optional<zorvex_sim::DepthModel> depth;
  std::optional<zorvex_sim::TrackSimulator> tracks;
  std::optional<SceneRenderer> renderer;
  std::optional<CornerTracker> cornerTracker;  // tracker=image: the feature tracker on pixels
  dai::RawFeatureTrackerConfig trackerConfig;
  std::optional<KeypointNetworkSim> network;
  // Set by planNetwork() and read by buildScene(), which makes the network simulation when it is
  // not empty.
  cv::Size networkInput;  // empty unless the graph runs the network
  // Colour intrinsics by image size, filled by viewOf() the first time a size is asked for.
  std::map<std::pair<int, int>, std::vector<std::vector<float>>> colorK;
  int trackTarget = 320;

  // Clocks: device ns = d0 + speed * (host ns - h0); simulation time 0 is device ns dStart.
  SteadyTime h0;
  std::int64_t d0 = 0;
  std::int64_t dStart = 0;

  std::atomic<bool> stopping{false};
  std::mutex sleepMutex;
  std::condition_variable sleepCv;
  std::thread imuThread, frameThread;
  std::once_flag endReported;
  std::optional<GroundTruthWriter> groundTruth;  // the "groundtruth" key: true IMU poses

  explicit Impl(VirtualDeviceConfig c)
      : config(std::move(c)),
        recording(open_recording(config)),
        eeprom(make_eeprom(config, recording ? recording->rig() : device_rig(config))),
        calibration(eeprom),
        geometry(board_geometry(config.board)) {
    // Uptime of the device at connection: 10-70 s, from the seed.
    d0 = 10'000'000'000LL +
         static_cast<std::int64_t>(zorvex_sim::splitmix64(config.seed) % 60'000'000'000ULL);
    h0 = std::chrono::steady_clock::now();
    if (recording && recording->damaged_at_open_count() > 0 && first_open_of(config.dataset))
      warnDamagedAtOpen();
  }

  // ---- a recording's damaged frames and the report at its end

  // What became of a recording's frames and IMU samples.
  struct PlaybackCounts {
    std::size_t sent = 0;     // frames delivered
    std::size_t late = 0;     // skipped, more than kLateFrameLimit late
    std::size_t stalled = 0;  // lost in the camera_stall
    std::size_t damaged[kFrameFaultKinds] = {};
    std::size_t damagedAtOpen = 0;  // of the damaged, the ones found when the device opened
    std::size_t damagedAtPlay = 0;  // the others
    std::size_t imuSent = 0;        // samples the link took
    std::size_t imuHeld = 0;        // of those, delivered late after the imu_stall
    double lastTime = 0.0;          // s of recording time played so far
    std::size_t handled() const {
      std::size_t n = sent + late + stalled;
      for (const std::size_t d : damaged)
        n += d;
      return n;
    }
  };
  std::mutex countsMutex;
  PlaybackCounts counts;  // guarded by countsMutex
  // Frame and IMU playback threads still running; the last one to end reports the end.
  std::atomic<int> streamsRunning{0};

  // An image's name within the recording (cam0/data/<t>.png).
  std::string nameInRecording(const std::string& path) const {
    const auto relative =
        std::filesystem::path(path).lexically_relative(recording->recording().mav0);
    return relative.empty() || *relative.begin() == ".." ? path : relative.string();
  }

  static std::string damagedCounts(const std::size_t (&by_fault)[kFrameFaultKinds]) {
    std::string out;
    for (int i = 0; i < kFrameFaultKinds; ++i) {
      if (by_fault[i] == 0) continue;
      out += (out.empty() ? "" : ", ") + std::to_string(by_fault[i]) + " " +
             fault_name(static_cast<FrameFault>(i));
    }
    return out;
  }

  void warnDamagedAtOpen() const {
    std::size_t by_fault[kFrameFaultKinds] = {};
    std::string first;
    std::size_t named = 0;
    for (std::size_t k = 0; k < recording->frame_count(); ++k) {
      const DamagedFrame* d = recording->damaged_at_open(k);
      if (!d) continue;
      ++by_fault[static_cast<int>(d->fault())];
      if (named++ < 3)
        first += (first.empty() ? "" : "; ") + nameInRecording(d->file()) + ": " + d->why();
    }
    std::cerr << "[depthai] [warning] simulated device " << config.mxid << ": recording "
              << config.dataset << ": " << recording->damaged_at_open_count() << " of "
              << recording->frame_count() << " frames have an image that cannot be played ("
              << damagedCounts(by_fault) << "); they will be dropped. First: " << first
              << (named > 3 ? "; ..." : "") << std::endl;
  }

  // A damaged frame at its time in the playback: counted, and named on the log unless the
  // device said so when it opened (or too many were named already).
  void noteDamaged(std::size_t frame, double t, const DamagedFrame& damage, bool atOpen) {
    std::size_t nth = 0;
    {
      std::lock_guard<std::mutex> lock(countsMutex);
      ++counts.damaged[static_cast<int>(damage.fault())];
      counts.lastTime = std::max(counts.lastTime, t);
      if (atOpen) {
        ++counts.damagedAtOpen;
        return;
      }
      nth = ++counts.damagedAtPlay;
    }
    bool named = nth <= kNamedDamagedFrames;
    for (std::size_t p = 10; !named && p <= nth; p *= 10)
      named = p == nth;
    if (!named) return;
    char when[32];
    std::snprintf(when, sizeof when, "%.3f", t);
    std::cerr << "[depthai] [warning] simulated device " << config.mxid << ": frame " << frame
              << " (" << when << " s) dropped: " << nameInRecording(damage.file()) << ": "
              << damage.why();
    if (nth >= kNamedDamagedFrames)
      std::cerr << " (" << nth << " damaged frames dropped during playback so far; only the first "
                << kNamedDamagedFrames << " and every 10th, 100th, ... are named)";
    std::cerr << std::endl;
  }

  void streamEnded() {
    if (--streamsRunning == 0) reportEnd(false);
  }

  std::int64_t deviceNow() const {
    const auto host =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - h0)
            .count();
    return d0 + static_cast<std::int64_t>(config.speed * static_cast<double>(host));
  }
  SteadyTime hostOf(std::int64_t deviceNs) const {
    return h0 + std::chrono::nanoseconds(
                    static_cast<std::int64_t>(static_cast<double>(deviceNs - d0) / config.speed));
  }
  std::int64_t deviceOfSim(double t) const {
    return dStart + static_cast<std::int64_t>(std::llround(t * 1e9));
  }
  /// Sleeps until the device clock reaches `deviceNs`; false when stopping.
  bool sleepUntilDevice(std::int64_t deviceNs) {
    std::unique_lock<std::mutex> lock(sleepMutex);
    return !sleepCv.wait_until(lock, hostOf(deviceNs), [&] { return stopping.load(); });
  }
  /// The end of the streams: when they ran out (`stopped` false) or the device was closed
  /// before. A recording's report says what became of its frames and IMU samples.
  void reportEnd(bool stopped) {
    std::call_once(endReported, [&] {
      if (!recording) {
        std::cerr << "[depthai] [warning] simulated device " << config.mxid << ": scene '"
                  << config.scene << "' ended; no more data" << std::endl;
        return;
      }
      PlaybackCounts c;
      {
        std::lock_guard<std::mutex> lock(countsMutex);
        c = counts;
      }
      std::ostringstream out;
      out.setf(std::ios::fixed);
      out.precision(1);
      const std::size_t n = recording->frame_count();
      out << "[depthai] [" << (stopped ? "info" : "warning") << "] simulated device " << config.mxid
          << ": recording " << config.dataset;
      if (stopped) {
        const double length = 1e-9 * static_cast<double>(std::max(recording->frame_time_ns(n - 1),
                                                                  recording->imu().back().time_ns));
        out << " stopped after " << c.lastTime << " of its " << length << " s";
      } else {
        out << " ended; no more data";
      }
      const std::size_t damaged = c.damagedAtOpen + c.damagedAtPlay;
      if (!frames.empty()) {
        out << ". Frames: " << c.sent << " of " << (stopped ? c.handled() : n) << " delivered";
        if (stopped) out << " (of " << n << " in the recording)";
        out << "; " << damaged << " dropped as damaged";
        if (damaged > 0)
          out << " (" << damagedCounts(c.damaged) << "; " << c.damagedAtOpen
              << " of them found when the device opened)";
        out << ", " << c.late << " skipped more than " << kLateFrameLimit << " s late";
        if (config.cameraStall) out << ", " << c.stalled << " lost in the camera stall";
      }
      if (imu) {
        out << (frames.empty() ? ". " : "; ") << "IMU: " << c.imuSent << " of "
            << recording->imu().size() << " samples delivered";
        if (config.imuStall) out << ", " << c.imuHeld << " of them late after the IMU stall";
      }
      std::cerr << out.str() << std::endl;
    });
  }

  // ---- graph interpretation

  void requireCamera(Role role) const {
    // Left and right pass unchecked. Colour needs a board that has such a camera and a scene to
    // render it from.
    if (role == Role::Color && !geometry.hasColorCamera)
      throw std::runtime_error("Camera not detected on socket: CAM_A");
    if (role == Role::Color && recording)
      throw std::runtime_error("simulated camera: the recording " + config.dataset +
                               " has no colour camera; choose a board that does not stream one "
                               "(e.g. NG9097)");
  }

  // The network simulation covers one model: the keypoint network on the rectified left image
  // (resized or not), whose outputs are some of the layers of keypoint_model_description().
  // Anything else is refused at start, naming what does not fit.
  void planNetwork(const dai::node::NeuralNetwork& nn, const Producer& in, Producer& p) {
    // Checks the model against the frame it will be fed and fills p as a Network producer. It runs
    // while the graph is being planned, so a model that does not fit stops start() before any
    // thread exists.
    const std::string name = port_name(nn.out);
    const dai::OpenVINO::Blob* blob = nn.getBlob();
    if (!blob) throw std::runtime_error("simulated camera: '" + name + "' has no model");
    if (recording)
      throw std::runtime_error(
          "simulated camera: the keypoint network is not simulated on a "
          "recording; use the feature tracker");
    // One resize between the stereo node and the network is accepted; a resize of a resize is not.
    const bool leftImage =
        in.kind == Producer::Kind::RectLeft || (in.kind == Producer::Kind::Resize && in.input &&
                                                in.input->kind == Producer::Kind::RectLeft);
    if (!leftImage)
      throw std::runtime_error(
          "simulated camera: the network can only run on the rectified left image");
    // The model's input must take exactly the frame it is fed (8-bit grey).
    for (const auto& kv : blob->networkInputs) {
      // Only the number of elements is compared, not the layout: a 640 x 400 frame needs
      // dimensions whose product is 256000, in whatever order and with any number of ones among
      // them.
      std::size_t count = 1;
      for (unsigned d : kv.second.dims)
        count *= d;
      if (count != static_cast<std::size_t>(in.width) * static_cast<std::size_t>(in.height))
        throw std::runtime_error("simulated camera: model input '" + kv.first +
                                 "' does not take the " + std::to_string(in.width) + " x " +
                                 std::to_string(in.height) + " grey frame linked to '" +
                                 port_name(nn.out) + "'");
    }
    // The expected layers depend on the input size, so the description is made for the very frame
    // that is linked.
    const auto expected = keypoint_model_description(in.width, in.height).outputs;
    for (const auto& kv : blob->networkOutputs) {
      const auto it = std::find_if(expected.begin(), expected.end(),
                                   [&](const BlobTensor& t) { return t.name == kv.first; });
      if (it == expected.end())
        throw std::runtime_error("simulated camera: model output '" + kv.first +
                                 "' is not simulated (only the keypoint network's '" + kScoreLayer +
                                 "', '" + kDescriptorLayer + "' and '" + kGlobalLayer + "')");
      std::size_t count = 1, want = 1;
      for (unsigned d : kv.second.dims)
        count *= d;
      for (unsigned d : it->dims)
        want *= d;
      if (kv.second.dataType != dai::TensorInfo::DataType::FP16 || count != want)
        throw std::runtime_error("simulated camera: model output '" + kv.first + "' must be " +
                                 std::to_string(want) + " FP16 values for a " +
                                 std::to_string(in.width) + " x " + std::to_string(in.height) +
                                 " input");
    }
    // Layers in the network's order: scores, descriptors, global descriptor.
    for (const auto& t : expected) {
      const auto it = blob->networkOutputs.find(t.name);
      if (it != blob->networkOutputs.end()) p.outputs.push_back(it->second);
    }
    if (p.outputs.empty())
      throw std::runtime_error("simulated camera: the model of '" + name + "' has no outputs");
    p.kind = Producer::Kind::Network;
    p.width = in.width, p.height = in.height;
    networkInput = cv::Size(in.width, in.height);
  }

  // Follows the graph upstream from one output and returns how to make its messages. On the way it
  // stores what the graph decides for the whole device: fps, the rig's size, the tracker's
  // configuration and the network's input size. Each call builds new Producers even for a node
  // already visited; streams that share a node share work through the caches in Frame. A
  // passthrough output simply returns the producer of the node's input.
  std::shared_ptr<Producer> resolve(const dai::PipelineImpl& g, const dai::Node::Output& out,
                                    int depth_guard = 0) {
    // A cycle would recurse without end. The limit of 17 nodes in a row also refuses an acyclic
    // chain that is longer than that.
    if (depth_guard > 16) throw std::runtime_error("simulated camera: graph has a cycle");
    const dai::Node& node = out.getParent();
    // For inputs a node cannot work without: no link and several links are both errors.
    auto single_source = [&](const dai::Node::Input& in) -> const dai::Node::Output& {
      const auto src = g.sourcesOf(in);
      if (src.size() != 1)
        throw std::runtime_error("simulated camera: '" + in.toString() +
                                 "' needs exactly one link");
      return *src.front();
    };
    auto p = std::make_shared<Producer>();
    if (auto* mono = dynamic_cast<const dai::node::MonoCamera*>(&node)) {
      if (&out != &mono->out)
        throw std::runtime_error("simulated camera cannot produce '" + port_name(out) + "'");
      const auto role = role_of(mono->properties.boardSocket, mono->properties.cameraName);
      // A mono camera must be placed explicitly, because nothing else tells which side of the pair
      // it is.
      if (!role || *role == Role::Color)
        throw std::runtime_error("simulated camera: set the left or right camera of '" +
                                 port_name(out) + "'");
      p->role = *role;
      std::tie(p->width, p->height) = mono->getResolutionSize();
      fps = mono->properties.fps;
      return p;
    }
    if (auto* cc = dynamic_cast<const dai::node::ColorCamera*>(&node)) {
      const auto role =
          role_of(cc->properties.boardSocket, cc->properties.cameraName).value_or(Role::Color);
      p->role = role;
      if (&out == &cc->isp) {
        std::tie(p->width, p->height) = cc->getIspSize();
      } else if (&out == &cc->video) {
        std::tie(p->width, p->height) = cc->getVideoSize();
      } else {
        throw std::runtime_error("simulated camera cannot produce '" + port_name(out) + "'");
      }
      // Colour may run at its own configured rate, but its frames are sent at the stereo cameras'
      // rate.
      if (role != Role::Color) fps = cc->properties.fps;
      requireCamera(role);
      return p;
    }
    if (auto* cam = dynamic_cast<const dai::node::Camera*>(&node)) {
      const auto& pr = cam->properties;
      const auto role = role_of(pr.boardSocket, pr.cameraName).value_or(Role::Color);
      p->role = role;
      int w = pr.resolutionWidth, h = pr.resolutionHeight;
      // Without a requested size the sensor's own size on this board is used. The ISP scale is
      // applied next, and video falls back to the scaled size: 1920 x 1080 at 2/3 gives 1280 x 720
      // for both outputs.
      if (w <= 0 || h <= 0) {
        w = role == Role::Color ? geometry.colorWidth : geometry.stereoWidth;
        h = role == Role::Color ? geometry.colorHeight : geometry.stereoHeight;
      }
      const int iw = scaled(w, pr.ispScale.horizNumerator, pr.ispScale.horizDenominator);
      const int ih = scaled(h, pr.ispScale.vertNumerator, pr.ispScale.vertDenominator);
      if (&out == &cam->isp) {
        p->width = iw, p->height = ih;
      } else if (&out == &cam->video) {
        p->width = pr.videoWidth > 0 ? pr.videoWidth : iw;
        p->height = pr.videoHeight > 0 ? pr.videoHeight : ih;
      } else if (&out == &cam->preview) {
        p->width = static_cast<int>(pr.previewWidth),
        p->height = static_cast<int>(pr.previewHeight);
      } else {
        throw std::runtime_error("simulated camera cannot produce '" + port_name(out) + "'");
      }
      if (role != Role::Color) fps = pr.fps;
      requireCamera(role);
      return p;
    }
    if (auto* st = dynamic_cast<const dai::node::StereoDepth*>(&node)) {
      // The inputs are resolved first because their sizes define the rig. They must be the cameras
      // themselves: a resized or already rectified image would not match the geometry the rig
      // describes.
      const auto left = resolve(g, single_source(st->left), depth_guard + 1);
      const auto right = resolve(g, single_source(st->right), depth_guard + 1);
      if (left->kind != Producer::Kind::Camera || left->role != Role::Left ||
          right->kind != Producer::Kind::Camera || right->role != Role::Right)
        throw std::runtime_error("simulated camera: '" + std::string(st->getName()) +
                                 "' needs the left camera on 'left' and the right on 'right'");
      if (left->width != right->width || left->height != right->height)
        throw std::runtime_error("simulated camera: left and right camera sizes differ");
      if (st->properties.depthAlignCamera != CameraBoardSocket::AUTO &&
          st->properties.depthAlignCamera != CameraBoardSocket::CAM_B)
        throw std::runtime_error("simulated camera: depth can only be aligned to the left camera");
      // buildScene() reads the intrinsics back at this size, and the depth image and the
      // recording's rectified pair are made in it. A graph without a stereo node leaves the rig at
      // the size it had in start().
      rig.width = left->width;
      rig.height = left->height;
      p->width = left->width, p->height = left->height;
      if (&out == &st->depth) {
        p->kind = Producer::Kind::Depth;
      } else if (&out == &st->rectifiedLeft || &out == &st->syncedLeft) {
        p->kind = Producer::Kind::RectLeft;
      } else if (&out == &st->rectifiedRight || &out == &st->syncedRight) {
        p->kind = Producer::Kind::RectRight;
      } else {
        throw std::runtime_error("simulated camera cannot produce '" + port_name(out) + "'");
      }
      return p;
    }
    if (auto* enc = dynamic_cast<const dai::node::VideoEncoder*>(&node)) {
      if (&out != &enc->bitstream)
        throw std::runtime_error("simulated camera cannot produce '" + port_name(out) +
                                 "' (use bitstream)");
      if (enc->properties.profile != dai::VideoEncoderProperties::Profile::MJPEG)
        throw std::runtime_error("simulated camera: only the MJPEG profile is simulated");
      // Width and height stay 0 for an encoder; the message takes its size from the image that is
      // encoded.
      p->kind = Producer::Kind::Jpeg;
      p->quality = std::clamp(enc->properties.quality, 1, 100);
      p->input = resolve(g, single_source(enc->input), depth_guard + 1);
      if (p->input->kind == Producer::Kind::Depth)
        throw std::runtime_error("simulated camera: cannot encode 16-bit depth as JPEG");
      return p;
    }
    if (auto* ft = dynamic_cast<const dai::node::FeatureTracker*>(&node)) {
      const auto in = resolve(g, single_source(ft->inputImage), depth_guard + 1);
      // The tracks are made in the rectified left image's pixels, so no other input can be served.
      if (in->kind != Producer::Kind::RectLeft)
        throw std::runtime_error(
            "simulated camera: the feature tracker can only track the rectified left image");
      // Returned before the configuration is read: when nothing but the passthrough is linked, the
      // tracker's settings have no effect.
      if (&out == &ft->passthroughInputImage) return in;
      if (&out != &ft->outputFeatures)
        throw std::runtime_error("simulated camera cannot produce '" + port_name(out) + "'");
      trackerConfig = ft->properties.initialConfig;
      // The bounds keep a zero or huge request from reaching the track simulator, and pruneAges()
      // derives its limit from this value.
      trackTarget = std::clamp(trackerConfig.cornerDetector.numTargetFeatures, 1, 2000);
      p->kind = Producer::Kind::Features;
      p->input = in;
      return p;
    }
    if (auto* im = dynamic_cast<const dai::node::ImageManip*>(&node)) {
      p->kind = Producer::Kind::Resize;
      p->input = resolve(g, single_source(im->inputImage), depth_guard + 1);
      const auto& rc = im->properties.initialConfig;
      // Without a resize the manipulator passes its input's size on, and the size check below
      // covers both cases.
      p->width = rc.enableResize ? rc.resizeConfig.width : p->input->width;
      p->height = rc.enableResize ? rc.resizeConfig.height : p->input->height;
      if (p->width <= 0 || p->height <= 0 || p->width > 8192 || p->height > 8192)
        throw std::runtime_error("simulated camera: invalid resize of '" + port_name(out) + "'");
      // Three bytes per pixel for colour and one for grey: 1280 x 720 in colour needs 2764800
      // bytes. A node configured for less is refused at start instead of failing during streaming.
      const long bytes =
          static_cast<long>(p->width) * p->height * (p->input->role == Role::Color ? 3 : 1);
      if (bytes > im->properties.outputFrameSize)
        throw std::runtime_error("simulated camera: '" + port_name(out) + "' output of " +
                                 std::to_string(bytes) + " bytes exceeds its maximum frame size");
      return p;
    }
    if (auto* nn = dynamic_cast<const dai::node::NeuralNetwork*>(&node)) {
      const auto in = resolve(g, single_source(nn->input), depth_guard + 1);
      if (&out == &nn->passthrough) return in;
      if (&out != &nn->out)
        throw std::runtime_error("simulated camera cannot produce '" + port_name(out) + "'");
      planNetwork(*nn, *in, *p);
      return p;
    }
    throw std::runtime_error("simulated camera cannot produce '" + port_name(out) + "'");
  }

  // Two passes. The first collects the XLinkOut nodes by name, so empty and duplicate names are
  // refused before any stream exists. The second creates the streams in alphabetical order and
  // sorts each source into the IMU stream or a frame stream. An XLinkOut without a source still
  // gets its stream, so the host can open it and wait.
  void plan(const dai::PipelineImpl& g) {
    std::map<std::string, const dai::node::XLinkOut*> outs;
    for (const auto& n : g.nodes) {
      const auto* x = dynamic_cast<const dai::node::XLinkOut*>(n.get());
      if (!x) continue;
      const std::string name = x->properties.streamName;
      if (name.empty()) throw std::invalid_argument("XLinkOut stream name must not be empty");
      if (!outs.emplace(name, x).second)
        throw std::invalid_argument("Stream '" + name + "' already exists");
    }
    for (const auto& kv : outs) {
      auto link = std::make_shared<LinkStream>(kv.first);
      streams[kv.first] = link;
      const auto sources = g.sourcesOf(kv.second->input);
      if (sources.empty()) continue;  // a stream that never sends
      if (sources.size() > 1)
        throw std::runtime_error("simulated camera: stream '" + kv.first + "' has several sources");
      const dai::Node::Output& src = *sources.front();
      const dai::Node& node = src.getParent();
      if (auto* imuNode = dynamic_cast<const dai::node::IMU*>(&node)) {
        // A single IMU thread serves a single ImuStream, so a second link has nothing to feed it.
        if (imu) throw std::runtime_error("simulated camera: the IMU can feed only one stream");
        ImuStream s;
        s.link = link;
        s.props = imuNode->properties;
        for (const auto& c : s.props.imuSensors) {
          // A rate of 0 neither raises the packet rate nor switches the sensor's slot on.
          if (c.reportRate == 0) continue;
          if (c.reportRate > 1000)
            throw std::runtime_error("simulated camera: IMU report rate above 1000 Hz");
          // Asking for the accelerometer at 500 Hz and the gyro at 400 Hz gives packets at 500 Hz
          // with both filled. A recording ignores this rate and sends its samples as recorded.
          s.rate = std::max(s.rate, static_cast<double>(c.reportRate));
          using S = dai::IMUSensor;
          // Variants of one sensor share one slot of the packet, so asking for two of them fills
          // it once.
          switch (c.sensorId) {
            case S::ACCELEROMETER_RAW:
            case S::ACCELEROMETER:
            case S::LINEAR_ACCELERATION:
            case S::GRAVITY:
              s.accel = true;
              break;
            case S::GYROSCOPE_RAW:
            case S::GYROSCOPE_CALIBRATED:
            case S::GYROSCOPE_UNCALIBRATED:
              s.gyro = true;
              break;
            case S::ROTATION_VECTOR:
            case S::GAME_ROTATION_VECTOR:
            case S::GEOMAGNETIC_ROTATION_VECTOR:
            case S::ARVR_STABILIZED_ROTATION_VECTOR:
            case S::ARVR_STABILIZED_GAME_ROTATION_VECTOR:
              s.rotation = true;
              break;
            default:
              break;  // magnetometers are not simulated; their slot stays empty
          }
        }
        // Makes 1 <= threshold <= maximum hold for imuLoop(): a threshold of 5 with a maximum of 3
        // becomes 5 and 5, and zeros become 1 and 1. Without it the maximum could cut batches
        // before the threshold is reached.
        s.props.batchReportThreshold = std::max(1, s.props.batchReportThreshold);
        s.props.maxBatchReports = std::max(s.props.batchReportThreshold, s.props.maxBatchReports);
        imu = s;
        continue;
      }
      FrameStream fs;
      fs.link = link;
      if (auto* sync = dynamic_cast<const dai::node::Sync*>(&node)) {
        fs.group = true;
        for (const auto& in : sync->inputs) {
          const auto srcs = g.sourcesOf(in.second);
          // Unlinked inputs are left out of the group instead of holding it up; a Sync node with
          // none linked leaves its stream silent.
          if (srcs.empty()) continue;
          if (srcs.size() > 1)
            throw std::runtime_error("simulated camera: '" + in.second.toString() +
                                     "' has several sources");
          fs.members.emplace_back(in.first, resolve(g, *srcs.front()));
        }
        if (fs.members.empty()) continue;
      } else {
        fs.members.emplace_back("", resolve(g, src));
      }
      frames.push_back(std::move(fs));
    }
    // Checked after all links are resolved, since camera nodes set fps on the way. The negated
    // form refuses NaN as well.
    if (!(fps > 0.0 && fps <= 120.0))
      throw std::runtime_error("simulated camera: fps must be in (0, 120]");
  }

  // ---- scene

  void buildScene() {
    // A recording needs neither landmarks, renderer nor depth model. Its features can only come
    // from pixels, so the image tracker is created whatever config.imageTracker says, and warm()
    // uses it without a check.
    if (recording) {
      // The rectified pair at the graph's size, with the intrinsics the node reads back from
      // the calibration memory, so that images and calibration agree to the last bit.
      const auto K =
          calibration.getCameraIntrinsics(CameraBoardSocket::CAM_B, rig.width, rig.height);
      rig.fx = K[0][0], rig.fy = K[1][1], rig.cx = K[0][2], rig.cy = K[1][2];
      rig.validate();
      cornerTracker.reset();
      cornerTracker.emplace(trackerConfig);
      return;
    }
    // Any name other than the two built-in ones is handed to recorded_scene() as the source of the
    // motion.
    const bool builtin = config.scene == "room_walk" || config.scene == "room_walk_moving";
    scene = builtin ? zorvex_sim::builtin_scene(config.scene, config.duration)
                    : zorvex_sim::recorded_scene(
                          config.scene, 0.0, zorvex_sim::PoseFileFormat::kAuto, config.duration);
    // The unit's true geometry (device_rig, as the calibration memory describes it) with the
    // intrinsics at the graph's output size, scaled from the stored ones as the node scales them.
    const auto K = calibration.getCameraIntrinsics(CameraBoardSocket::CAM_B, rig.width, rig.height);
    rig.fx = K[0][0], rig.fy = K[1][1], rig.cx = K[0][2], rig.cy = K[1][2];
    rig.validate();
    const std::uint64_t seed = config.seed;
    // Each generator gets its own seed derived from the device's, so the same seed repeats the
    // same run and extra draws in one generator do not shift another. The depth model must come
    // before the track simulator, which is constructed from it.
    depth.emplace(rig, scene->room, zorvex_sim::DepthOptions{},
                  zorvex_sim::splitmix64(seed ^ 0xd3e7ULL));
    zorvex_sim::Rng landmark_rng(seed, 4);
    zorvex_sim::TrackOptions to;
    to.max_features = trackTarget;
    tracks.emplace(rig, scene->room.scatter_landmarks(25.0, landmark_rng), *depth, to, seed);
    renderer.emplace(scene->room, zorvex_sim::splitmix64(seed ^ 0x7e47ULL));
    cornerTracker.reset();
    // Whether cornerTracker holds a value is what produce() tests to choose between tracking
    // pixels and projecting landmarks.
    if (config.imageTracker) cornerTracker.emplace(trackerConfig);
    if (!networkInput.empty())
      network.emplace(cv::Size(rig.width, rig.height), networkInput,
                      zorvex_sim::splitmix64(seed ^ 0x6e6eULL));
  }

  // A camera's view at the IMU pose `imu`, `left` being the left camera's pose there.
  View viewOf(Role role, int width, int height, const zorvex_sim::TrajectoryState& imu,
              const zorvex_sim::CameraPose& left) {
    // Stereo views are derived from the rig and the left pose, colour from the IMU pose. Both
    // return the camera's axes and centre in the scene's frame G with intrinsics for the asked
    // size.
    View v;
    v.width = width, v.height = height;
    if (role == Role::Color) {
      if (!geometry.hasColorCamera)
        throw std::runtime_error("Camera not detected on socket: CAM_A");
      // The lookup creates an empty entry for a new size, which the next line fills, so the
      // calibration is asked once per size.
      auto& K = colorK[{width, height}];
      if (K.empty()) K = calibration.getCameraIntrinsics(CameraBoardSocket::CAM_A, width, height);
      v.fx = K[0][0], v.fy = K[1][1], v.cx = K[0][2], v.cy = K[1][2];
      // The colour camera is the body frame B (optical axes: v_B = P v_A), placed from the IMU
      // through the unit's true IMU mounting.
      const Eigen::Matrix3d R_BI = rig.board.R_BI * rig.unit.imu_rotation;
      const Eigen::Vector3d t_BI = rig.board.t_BI + rig.unit.imu_offset;
      const Eigen::Matrix3d R_BtoG = imu.R_ItoG * R_BI.transpose();
      Eigen::Matrix3d P;
      // The camera's viewing direction (0, 0, 1) becomes B's x axis, its image right becomes -y
      // and its image down becomes -z.
      P << 0, 0, 1, -1, 0, 0, 0, -1, 0;
      v.R_CtoG = R_BtoG * P;
      // t_BI is the IMU's position in B, so going from the IMU back to B's origin subtracts it
      // after turning it into G.
      v.p_CinG = imu.p_IinG - R_BtoG * t_BI;
      return v;
    }
    // Stereo cameras at other sizes than the rig's keep its geometry, scaled. Both have the
    // rectified axes; the right one sits at its true centre.
    const double s = static_cast<double>(width) / rig.width;
    v.fx = rig.fx * s, v.fy = rig.fy * s, v.cx = rig.cx * s, v.cy = rig.cy * s;
    v.R_CtoG = left.R_CtoG;
    v.p_CinG = left.p_CinG;
    if (role == Role::Right)
      v.p_CinG += left.R_CtoG * (rig.R_CtoB().transpose() * (rig.p_CinB(1) - rig.p_CinB(0)));
    return v;
  }

  // ---- frame evaluation

  struct Frame {
    // One instant and everything already made for it. The image and result members are caches that
    // start empty and are filled on first use, so streams that show the same image share one
    // rendering and the trackers advance once per frame however many streams deliver their result.
    std::uint64_t index;
    double t;
    std::int64_t deviceNs;
    zorvex_sim::TrajectoryState state;
    zorvex_sim::CameraPose left;
    std::map<std::tuple<int, int, int>, cv::Mat> images;  // (role, width, height)
    cv::Mat depth;
    std::optional<zorvex_sim::SimFrame> features;             // projection-made tracks
    std::optional<std::vector<dai::TrackedFeature>> corners;  // the image tracker's
  };

  // The rectified or rendered image of one camera at one size, made on first use. The returned Mat
  // shares its pixels with the cache, so callers must not draw into it.
  cv::Mat image(Frame& f, Role role, int w, int h) {
    auto& m = f.images[{static_cast<int>(role), w, h}];
    if (m.empty() && recording) {
      // Rectified through the rig's intrinsics, scaled to the asked size.
      const double s = static_cast<double>(w) / rig.width;
      m = recording->rectified_image(
          role == Role::Right ? 1 : 0, f.index, cv::Size(w, h),
          Eigen::Vector4d(rig.fx * s, rig.fy * s, rig.cx * s, rig.cy * s));
    } else if (m.empty()) {
      const View v = viewOf(role, w, h, f.state, f.left);
      ExposureOptions exposure;
      exposure.exposure_time = kExposureUs * 1e-6;
      // Read noise differs per frame and per sensor.
      const std::uint64_t noise_seed =
          zorvex_sim::splitmix64(config.seed ^ (f.index << 8) ^ static_cast<std::uint64_t>(role));
      m = capture(*renderer, v, camera_motion(f.state, v.R_CtoG, v.p_CinG), exposure, noise_seed,
                  role == Role::Color);
    }
    return m;
  }

  // The depth model's image (as DepthModel::render), with its rows spread over OpenCV's threads.
  cv::Mat renderDepth(Frame& f) {
    // A recording has no scene to measure, so depth comes from matching its own rectified pair at
    // the rig's size. Both images go through the cache and are reused by streams that show them.
    if (recording)
      return stereo_depth_mm(image(f, Role::Left, rig.width, rig.height),
                             image(f, Role::Right, rig.width, rig.height), rig.fx, rig.baseline);
    cv::Mat out(rig.height, rig.width, CV_16UC1);
    // Each row is written by one thread and a pixel's value depends on its position and the frame
    // index, not on the order of evaluation, so the result does not depend on how the rows are
    // split.
    for_each_row_range(rig.height, [&](const cv::Range& rows) {
      for (int r = rows.start; r < rows.end; ++r) {
        auto* row = out.ptr<std::uint16_t>(r);
        for (int c = 0; c < rig.width; ++c)
          row[c] = depth->depth_mm(f.left, c, r, f.index);
      }
    });
    return out;
  }

  // A recording's raw (unrectified) image at the asked size.
  cv::Mat rawImage(Frame& f, Role role, int w, int h) {
    // The offset of 16 keeps raw and rectified images apart in the shared cache: a left image of
    // 640 x 400 is stored under 16 here and under 0 in image().
    auto& m = f.images[{static_cast<int>(role) + 16, w, h}];
    if (m.empty()) {
      m = recording->raw_image(role == Role::Right ? 1 : 0, f.index);
      if (m.cols != w || m.rows != h) cv::resize(m, m, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    }
    return m;
  }

  // Pixels for the producers that are images. A resized image is not cached, so every stream that
  // shows it resizes again, though from a cached source. Depth, encoded, feature and network
  // producers give an empty Mat.
  cv::Mat imageOf(Frame& f, const Producer& p) {
    switch (p.kind) {
      case Producer::Kind::Camera:
        return recording ? rawImage(f, p.role, p.width, p.height)
                         : image(f, p.role, p.width, p.height);
      case Producer::Kind::RectLeft:
        return image(f, Role::Left, p.width, p.height);
      case Producer::Kind::RectRight:
        return image(f, Role::Right, p.width, p.height);
      case Producer::Kind::Resize: {
        cv::Mat out;
        cv::resize(imageOf(f, *p.input), out, cv::Size(p.width, p.height), 0, 0, cv::INTER_AREA);
        return out;
      }
      default:
        return {};
    }
  }

  // The device time and the host time describe the same instant on the two clocks. The sequence
  // number is the frame's index, so skipped frames show as gaps in it.
  void stamp(dai::Buffer& b, const Frame& f) {
    const auto dev = SteadyTime(std::chrono::nanoseconds(f.deviceNs));
    b.setTimestampDevice(dev);
    b.setTimestamp(hostOf(f.deviceNs));
    b.setSequenceNum(static_cast<std::int64_t>(f.index));
  }

  // Fills in everything but the pixels, which the callers add. The exposure reported is the one
  // the rendered images are made with; the other camera settings are fixed values.
  std::shared_ptr<dai::ImgFrame> frameMessage(const Frame& f, const cv::Mat& m,
                                              dai::ImgFrame::Type type, unsigned instance) {
    auto msg = std::make_shared<dai::ImgFrame>();
    stamp(*msg, f);
    auto raw = std::static_pointer_cast<dai::RawImgFrame>(msg->getRaw());
    raw->cam.exposureTimeUs = kExposureUs;
    raw->cam.sensitivityIso = 400;
    raw->cam.wbColorTemp = 5000;
    msg->setInstanceNum(instance).setType(type).setSize(m.cols, m.rows);
    return msg;
  }

  // The numbers follow the sockets: colour on CAM_A is 0, left on CAM_B is 1 and right on CAM_C is
  // 2.
  unsigned instanceOf(Role r) { return r == Role::Color ? 0u : r == Role::Left ? 1u : 2u; }

  // Makes one message from a frame, filling the frame's caches as needed. The track producers
  // carry state from frame to frame, so frames must come here, or through warm(), in increasing
  // order and from one thread at a time.
  std::shared_ptr<dai::ADatatype> produce(Frame& f, const Producer& p) {
    switch (p.kind) {
      case Producer::Kind::Depth: {
        if (f.depth.empty()) f.depth = renderDepth(f);
        auto msg = frameMessage(f, f.depth, dai::ImgFrame::Type::RAW16, 1);
        // Copies from the first to the last byte, which equals the image as long as the rows
        // follow each other without padding. A Mat that is a window into a larger one would bring
        // foreign pixels along.
        msg->getData().assign(f.depth.datastart, f.depth.dataend);
        return msg;
      }
      case Producer::Kind::Jpeg: {
        const cv::Mat m = imageOf(f, *p.input);
        std::vector<std::uint8_t> jpeg;
        cv::imencode(".jpg", m, jpeg, {cv::IMWRITE_JPEG_QUALITY, p.quality});
        // Producers of the rectified images do not set their role, so the kind is looked at before
        // the role is used.
        auto msg =
            frameMessage(f, m, dai::ImgFrame::Type::BITSTREAM,
                         instanceOf(p.input->kind == Producer::Kind::RectRight  ? Role::Right
                                    : p.input->kind == Producer::Kind::RectLeft ? Role::Left
                                                                                : p.input->role));
        msg->setData(std::move(jpeg));
        return msg;
      }
      case Producer::Kind::Network:
        return networkMessage(f, p);
      case Producer::Kind::Features: {
        auto msg = std::make_shared<dai::TrackedFeatures>();
        stamp(*msg, f);
        if (cornerTracker) {
          // Stored in the frame so that the tracker is stepped once, even if two streams carry
          // features or warm() has run already.
          if (!f.corners) f.corners = cornerTracker->track(imageOf(f, *p.input));
          msg->trackedFeatures = *f.corners;
          return msg;
        }
        // Shared with networkMessage(): whichever of the two comes first advances the simulator,
        // and the other sees the same tracks.
        if (!f.features) f.features = tracks->next_frame(f.t, f.state, f.index);
        const auto& d = f.features->data;
        msg->trackedFeatures.reserve(d.points.size());
        for (std::size_t i = 0; i < d.points.size(); ++i) {
          dai::TrackedFeature tf;
          tf.position = {d.points[i].x, d.points[i].y};
          tf.id = static_cast<std::uint32_t>(d.ids[i]);
          // The count is read before it is raised, so a new track is delivered with age 0, then 1,
          // then 2.
          tf.age = trackAge[tf.id]++;
          tf.harrisScore = 1.0e5f;
          tf.trackingError = 0.0f;
          msg->trackedFeatures.push_back(tf);
        }
        pruneAges(d.ids);
        return msg;
      }
      default: {
        const cv::Mat m = imageOf(f, p);
        const Role r = p.kind == Producer::Kind::RectRight  ? Role::Right
                       : p.kind == Producer::Kind::RectLeft ? Role::Left
                                                            : p.role;
        auto msg = frameMessage(
            f, m, m.channels() == 3 ? dai::ImgFrame::Type::BGR888i : dai::ImgFrame::Type::GRAY8,
            instanceOf(r));
        msg->getData().assign(m.datastart, m.dataend);
        return msg;
      }
    }
  }

  // The network's output for a frame: its layers hold the simulated inference on the frame's
  // tracks (the ones a feature tracker in the same graph delivers), with the model's shapes.
  std::shared_ptr<dai::ADatatype> networkMessage(Frame& f, const Producer& p) {
    // The network works on the same tracks as the feature stream, so keypoints and tracked
    // features of one frame agree in a graph that has both.
    if (!f.features) f.features = tracks->next_frame(f.t, f.state, f.index);
    network->infer(f.features->data.points, f.features->landmark_ids, f.left, f.index,
                   networkOutput);
    auto raw = std::make_shared<dai::RawNNData>();
    auto msg = std::make_shared<dai::NNData>(raw);
    stamp(*msg, f);
    for (const auto& t : p.outputs) {
      const std::string name = t.name;
      // planNetwork() let in layers of the keypoint model alone, so a name that is neither scores
      // nor descriptors means the global descriptor.
      msg->setLayer(name, name == kScoreLayer        ? networkOutput.scores
                          : name == kDescriptorLayer ? networkOutput.descriptors
                                                     : networkOutput.global);
      // setLayer describes a flat vector; give the tensor the model's shape (C-order strides).
      dai::TensorInfo& out = raw->tensors.back();
      out.order = t.order;
      out.dims = t.dims;
      out.numDimensions = static_cast<unsigned>(t.dims.size());
      out.strides.assign(t.dims.size(), 2u);
      // Strides are in bytes and an FP16 value takes 2. For dimensions 1, 65, 50, 80 the loop
      // gives 2 for the last, then 160, 8000 and 520000 for the first.
      for (std::size_t i = t.dims.size(); i-- > 1;)
        out.strides[i - 1] = out.strides[i] * t.dims[i];
    }
    raw->batchSize = 1;
    return msg;
  }
  KeypointNetworkSim::Output networkOutput;

  // Track id -> frames it was delivered in so far; ids of ended tracks are forgotten.
  std::map<std::uint32_t, std::uint32_t> trackAge;
  template <class Ids>
  void pruneAges(const Ids& live) {
    // Cleaning waits until the map is well above the number of live tracks, so most frames pay
    // nothing: with a target of 320 the limit is 1344 entries. The surviving ages are copied
    // before the swap, since they are read from the old map.
    if (trackAge.size() < 4 * static_cast<std::size_t>(trackTarget) + 64) return;
    std::map<std::uint32_t, std::uint32_t> keep;
    for (const auto id : live)
      keep[static_cast<std::uint32_t>(id)] = trackAge[static_cast<std::uint32_t>(id)];
    trackAge.swap(keep);
  }

  // ---- threads

  // One IMU sample as the device sends it; times in s of scene (or recording) time.
  struct ImuOut {
    double accel_time = 0.0, gyro_time = 0.0, time = 0.0;
    Eigen::Vector3d gyro = Eigen::Vector3d::Zero(), accel = Eigen::Vector3d::Zero();
    Eigen::Matrix3d R_ItoG = Eigen::Matrix3d::Identity();  // the rotation vector's orientation
    // A packet holds both readings, so it cannot leave the device before the later one has been
    // taken.
    double ready() const { return std::max(accel_time, gyro_time); }
  };

  // The IMU's samples in chunks: the scene's are simulated a chunk at a time.
  struct ImuChunks {
    // What has to survive from one chunk to the next: the bias reached so far and the attitude of
    // the rotation filter. One instance therefore belongs to one pass through the samples.
    zorvex_sim::ImuOptions options;
    std::vector<zorvex_sim::ImuBiasTruth> biases;
    GameRotationVector fusion;  // a recording's rotation vector
  };
  /// Fills `out` with chunk `index`; empty at the end.
  void imuChunk(std::size_t index, ImuChunks& c, std::vector<ImuOut>& out) {
    // Chunks must be asked for in order, starting at 0, because the biases and the rotation filter
    // continue from the previous one.
    out.clear();
    if (recording) {
      const auto& readings = recording->imu();
      const std::size_t from = index * kImuChunk;
      for (std::size_t i = from; i < std::min(readings.size(), from + kImuChunk); ++i) {
        const auto& r = readings[i];
        ImuOut m;
        m.time = m.accel_time = m.gyro_time = static_cast<double>(r.time_ns) * 1e-9;
        m.gyro = r.gyro, m.accel = r.accel;
        // The step from the previous reading, also across a chunk border, since it is looked up in
        // the whole list.
        const double dt =
            i == 0 ? 0.0 : static_cast<double>(r.time_ns - readings[i - 1].time_ns) * 1e-9;
        m.R_ItoG = c.fusion.update(r.gyro, r.accel, dt);
        out.push_back(m);
      }
      return;
    }
    const auto& traj = scene->trajectory;
    // Sample times are jittered, so the nominal times keep that distance from both ends of the
    // trajectory.
    const double margin = c.options.sample_time_jitter;
    const double t_first = traj.start_time() + margin, t_last = traj.end_time() - margin;
    const double t0 = t_first + static_cast<double>(index * kImuChunk) / c.options.rate;
    if (t0 > t_last) return;
    // The end lies half a period before the next chunk's start, so rounding cannot put a border
    // sample into both. At 200 Hz chunk 0 runs from t_first to t_first + 0.9975 s and chunk 1
    // begins at t_first + 1 s.
    const double t1 =
        std::min(t_last, t0 + (static_cast<double>(kImuChunk) - 0.5) / c.options.rate);
    // Biases wander over time. Starting each chunk from the last true value of the one before
    // avoids a jump at the border.
    if (!c.biases.empty()) {
      c.options.initial_gyro_bias = c.biases.back().gyro;
      c.options.initial_accel_bias = c.biases.back().accel;
    }
    std::vector<zorvex_sim::ImuSample> samples;
    zorvex_sim::simulate_imu(traj, t0, t1, c.options,
                             zorvex_sim::splitmix64(config.seed * 7919 + index), samples, c.biases);
    for (const auto& s : samples) {
      ImuOut m;
      m.accel_time = s.accel_time, m.gyro_time = s.gyro_time, m.time = s.data.timestamp;
      m.gyro = s.data.gyro, m.accel = s.data.accel;
      m.R_ItoG = traj.rotation(s.data.timestamp).transpose();
      out.push_back(m);
    }
  }

  /// The true IMU pose at device time `t_dev` into the ground-truth file (when there is truth
  /// for that instant).
  void writeTruth(std::int64_t t_dev) {
    if (recording) {
      // For a track without orientation groundtruth_at() leaves R alone, so the identity is what
      // gets written.
      Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
      Eigen::Vector3d p;
      if (recording->groundtruth_at(t_dev - dStart, R, p)) groundTruth->write(t_dev, R, p);
      return;
    }
    const auto& traj = scene->trajectory;
    const double t = static_cast<double>(t_dev - dStart) * 1e-9;
    groundTruth->write(t_dev, traj.rotation(t), traj.position(t));
  }

  void imuLoop() {
    if (!waitForPlayback()) return;
    ImuStream& s = *imu;
    ImuChunks chunks;
    chunks.options.rate = s.rate;
    chunks.options.separate_sample_times = true;
    std::vector<ImuOut> chunk;
    std::size_t pos = 0, chunkIndex = 0;
    std::int32_t sequence = 0;
    auto batch = std::make_shared<dai::IMUData>();
    double batchTime = 0.0;  // the last packet's sample time
    // imu_stall: the packets made during it stay in `batch` until it ends.
    const bool stalls = recording && config.imuStall;
    const StreamStall stall = config.imuStall.value_or(StreamStall());
    bool holding = false;
    const auto sendBatch = [&] {
      const std::int64_t dev = deviceOfSim(batchTime);
      batch->setTimestampDevice(SteadyTime(std::chrono::nanoseconds(dev)));
      batch->setTimestamp(hostOf(dev));
      batch->setSequenceNum(sequence);
      if (groundTruth) groundTruth->flush();
      const std::size_t n = batch->packets.size();
      const bool taken = s.link->push(batch);
      if (recording) {
        std::lock_guard<std::mutex> lock(countsMutex);
        counts.lastTime = std::max(counts.lastTime, batchTime);
        if (taken) counts.imuSent += n;
        if (taken && holding) counts.imuHeld += n;
      }
      batch = std::make_shared<dai::IMUData>();
      holding = false;
    };
    while (!stopping) {
      if (pos == chunk.size()) {
        imuChunk(chunkIndex++, chunks, chunk);
        pos = 0;
        if (chunk.empty()) break;
      }
      const ImuOut& m = chunk[pos++];
      if (holding && !stall.holds(m.time)) {
        // The link is back: everything held leaves at once, as one batch.
        if (!sleepUntilDevice(deviceOfSim(stall.end()))) return;
        sendBatch();
      }
      if (!sleepUntilDevice(deviceOfSim(m.ready()))) return;
      dai::IMUPacket packet;
      auto fill = [&](dai::IMUReport& r, double t) {
        const std::int64_t dev = deviceOfSim(t);
        r.sequence = sequence;
        r.accuracy = dai::IMUReport::Accuracy::HIGH;
        r.tsDevice.sec = dev / 1000000000, r.tsDevice.nsec = dev % 1000000000;
        const auto host =
            std::chrono::duration_cast<std::chrono::nanoseconds>(hostOf(dev).time_since_epoch())
                .count();
        r.timestamp.sec = host / 1000000000, r.timestamp.nsec = host % 1000000000;
      };
      if (s.accel) {
        fill(packet.acceleroMeter, m.accel_time);
        packet.acceleroMeter.x = static_cast<float>(m.accel.x());
        packet.acceleroMeter.y = static_cast<float>(m.accel.y());
        packet.acceleroMeter.z = static_cast<float>(m.accel.z());
      }
      if (s.gyro) {
        fill(packet.gyroscope, m.gyro_time);
        packet.gyroscope.x = static_cast<float>(m.gyro.x());
        packet.gyroscope.y = static_cast<float>(m.gyro.y());
        packet.gyroscope.z = static_cast<float>(m.gyro.z());
      }
      if (s.rotation) {
        // Hamilton quaternion of R_ItoG (IMU axes into the z-up world frame).
        fill(packet.rotationVector, m.time);
        const Eigen::Vector4d q = zorvex_sim::jpl_quaternion(m.R_ItoG.transpose());
        packet.rotationVector.i = static_cast<float>(q.x());
        packet.rotationVector.j = static_cast<float>(q.y());
        packet.rotationVector.k = static_cast<float>(q.z());
        packet.rotationVector.real = static_cast<float>(q.w());
        packet.rotationVector.rotationVectorAccuracy = recording ? 0.05f : 0.01f;
      }
      if (groundTruth) {
        // At the sample time a consumer derives from this packet.
        writeTruth((packet.acceleroMeter.tsDevice.sec * 1000000000 +
                    packet.acceleroMeter.tsDevice.nsec +
                    packet.gyroscope.tsDevice.sec * 1000000000 + packet.gyroscope.tsDevice.nsec) /
                   2);
      }
      ++sequence;
      batch->packets.push_back(packet);
      batchTime = m.time;
      if (stalls && stall.holds(m.time)) {
        holding = true;
        continue;
      }
      // A batch leaves when the threshold is reached, no further sample is due already (a late
      // thread catches up with batches of up to maxBatchReports packets) and the link can take
      // it: while the host is not reading, the IMU keeps collecting packets into one batch, and
      // only a full batch that finds the link still busy is lost.
      const bool more_due = pos < chunk.size() && deviceOfSim(chunk[pos].ready()) <= deviceNow();
      const auto n = static_cast<std::int32_t>(batch->packets.size());
      if (n >= s.props.maxBatchReports ||
          (n >= s.props.batchReportThreshold && !more_due && s.link->has_room()))
        sendBatch();
    }
    // The packets still held for a busy link (or a stall) leave with the end of the stream.
    if (holding && !sleepUntilDevice(deviceOfSim(stall.end()))) return;
    if (!stopping && !batch->packets.empty()) sendBatch();
    if (!stopping) streamEnded();
  }

  /// Sends frame `f` on every frame stream.
  void send(Frame& f) {
    // Messages are made before push() is tried, even for a link that turns out to be full. The
    // trackers thus see every frame sent here, and their tracks do not depend on how fast the host
    // reads.
    for (auto& fs : frames) {
      if (fs.group) {
        auto group = std::make_shared<dai::MessageGroup>();
        for (const auto& member : fs.members)
          group->add(member.first, produce(f, *member.second));
        stamp(*group, f);
        fs.link->push(group);
      } else {
        fs.link->push(produce(f, *fs.members.front().second));
      }
    }
  }

  void frameLoop() {
    if (!waitForPlayback()) return;
    if (recording) {
      playRecordedFrames();
      return;
    }
    const auto& traj = scene->trajectory;
    const double t_last = traj.end_time();
    // The camera clock: a frame exposed at IMU time t is stamped t - time_offset (a constant
    // shift in whole nanoseconds, so frame intervals stay exact). It leaves once the device
    // clock has passed both t and its stamp.
    const std::int64_t clockOffsetNs = std::llround(rig.unit.time_offset * 1e9);
    std::uint64_t k = 0;
    while (!stopping) {
      const double t = traj.start_time() + kFirstFrameDelay + static_cast<double>(k) / fps;
      if (t > t_last) break;
      const std::int64_t stampNs = deviceOfSim(t) - clockOffsetNs;
      if (!sleepUntilDevice(std::max(deviceOfSim(t), stampNs))) return;
      Frame f;
      f.index = k;
      f.t = t;
      f.deviceNs = stampNs;
      f.state = traj.evaluate(t);
      f.left = tracks->left_camera_pose(f.state);
      send(f);
      // A frame that is due already is rendered next; older ones were missed (the device was
      // too slow) and are dropped, the tracker then sees a larger motion between frames.
      const double now = static_cast<double>(deviceNow() - dStart) * 1e-9;
      const auto due = static_cast<std::uint64_t>(
          std::max(0.0, std::floor((now - traj.start_time() - kFirstFrameDelay) * fps)));
      if (due > k + 1)
        for (auto& fs : frames)
          fs.link->note_skipped(due - (k + 1));
      k = std::max(k + 1, due);
    }
    if (!stopping) streamEnded();
  }

  // ---- a recording's playback
  //
  // Reading, rectifying, matching and tracking a recorded frame costs more than rendering one,
  // so a preparation thread works ahead of the playback. Playback (time 0 of the recording on
  // the device clock) starts once real-time playback will not overtake the preparation before
  // the recording ends (or the buffer is full): a slow machine waits longer at the start
  // instead of slowing the device clock, which the host's clock mapping would take for a
  // clock running at another rate. Frames still come late when the machine falls behind
  // after all; one more than kLateFrameLimit late is skipped, as a live camera drops frames.

  // A recording's frame as the preparation hands it to the playback.
  struct Prepared {
    std::size_t index = 0;
    double t = 0.0;                      // s of recording time
    std::optional<Frame> frame;          // empty: not prepared (late, or damaged)
    std::optional<DamagedFrame> damage;  // why it cannot be played
    bool damagedAtOpen = false;
    bool end = false;  // after the last frame
  };
  bool playing = false;           // guarded by sleepMutex
  std::deque<Prepared> prepared;  // guarded by sleepMutex
  std::thread prepareThread;

  // Both sending threads start here. Seeing playing under sleepMutex also guarantees that they see
  // the dStart written before it; without this wait they would use an unset start time. False
  // means the device was stopped first.
  bool waitForPlayback() {
    std::unique_lock<std::mutex> lock(sleepMutex);
    sleepCv.wait(lock, [&] { return playing || stopping.load(); });
    return !stopping;
  }

  // Everything the graph asks of a frame that takes time, made now and kept in the frame.
  void warm(Frame& f, const Producer& p) {
    // Runs on the preparation thread, which owns the frame until it is queued. JPEG encoding is
    // left to produce(), and so is the final resize, whose source image is cached here. There is
    // no case for the network, since planNetwork() refuses it on a recording.
    switch (p.kind) {
      case Producer::Kind::Depth:
        if (f.depth.empty()) f.depth = renderDepth(f);
        break;
      case Producer::Kind::Features:
        if (!f.corners) f.corners = cornerTracker->track(imageOf(f, *p.input));
        break;
      case Producer::Kind::Jpeg:
        warm(f, *p.input);
        break;
      default:
        imageOf(f, p);
        break;
    }
  }

  void prepareLoop() {
    const std::size_t n = recording->frame_count();
    // Host seconds between frames: the device clock runs `speed` times as fast as the host's.
    const double period = 1.0 / (recording->frame_rate() * config.speed);
    double busy = 0.0;  // s spent preparing so far
    std::size_t made = 0;
    for (std::size_t k = 0; k < n; ++k) {
      Prepared p;
      p.index = k;
      p.t = static_cast<double>(recording->frame_time_ns(k)) * 1e-9;
      bool late = false;
      {
        std::unique_lock<std::mutex> lock(sleepMutex);
        sleepCv.wait(lock, [&] { return prepared.size() < kMaxPreparedFrames || stopping; });
        if (stopping) return;
        late = playing && deviceNow() > deviceOfSim(p.t + kLateFrameLimit);
      }
      if (const DamagedFrame* damage = recording->damaged_at_open(k)) {
        p.damage = *damage;
        p.damagedAtOpen = true;
      } else if (!late) {
        // A damaged image drops this frame only, as a camera drops a frame it could not read
        // out; the next one plays.
        const auto start = std::chrono::steady_clock::now();
        Frame f;
        f.index = k;
        f.t = p.t;
        try {
          for (const auto& fs : frames)
            for (const auto& member : fs.members)
              warm(f, *member.second);
          p.frame = std::move(f);
          busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          ++made;
        } catch (const DamagedFrame& e) {
          p.damage = e;
        } catch (const std::exception& e) {
          // Anything else the frame's images make fail (the matcher, the tracker) drops it too.
          p.damage =
              DamagedFrame(FrameFault::kUnreadable, recording->recording().cam0.images[k].path,
                           std::string("cannot be prepared: ") + e.what());
        }
      }
      {
        std::lock_guard<std::mutex> lock(sleepMutex);
        prepared.push_back(std::move(p));
        if (!playing) {
          // Real-time playback gains (cost - period) on the preparation with every frame. Once
          // the consumer runs beside it, a frame costs more than measured before playback (half
          // as much again on two cores that also run the node's filter).
          const double cost = made > 0 ? busy / static_cast<double>(made) : 0.0;
          const double share_ahead = std::max(0.0, 1.0 - period / (1.5 * cost + 1e-9));
          if (k + 1 == n || prepared.size() >= kMaxPreparedFrames ||
              (k + 1 >= 3 && static_cast<double>(k + 1) >= share_ahead * static_cast<double>(n))) {
            std::cerr << "[depthai] [info] simulated device " << config.mxid << ": recording "
                      << config.dataset << " plays with " << k + 1 << " of " << n
                      << " frames prepared (" << static_cast<int>(std::lround(1e3 * cost))
                      << " ms per frame, " << static_cast<int>(std::lround(1e3 * period))
                      << " ms between frames)" << std::endl;
            startPlayback();
          }
        }
      }
      sleepCv.notify_all();
    }
    std::lock_guard<std::mutex> lock(sleepMutex);
    if (!playing) startPlayback();
    prepared.emplace_back();
    prepared.back().end = true;
    sleepCv.notify_all();
  }

  // With sleepMutex held.
  void startPlayback() {
    // The recording's time 0 lies 20 ms of device time ahead, which gives the woken threads time
    // to reach their first sleep. It is written before playing is set, because the waiting threads
    // go by that flag.
    dStart = deviceNow() + 20'000'000;
    playing = true;
    sleepCv.notify_all();
  }

  void playRecordedFrames() {
    const bool stalls = config.cameraStall.has_value();
    const StreamStall stall = config.cameraStall.value_or(StreamStall());
    while (!stopping) {
      Prepared p;
      {
        std::unique_lock<std::mutex> lock(sleepMutex);
        sleepCv.wait(lock, [&] { return !prepared.empty() || stopping; });
        if (stopping) return;
        p = std::move(prepared.front());
        prepared.pop_front();
      }
      sleepCv.notify_all();
      if (p.end) break;
      // Damaged and stalled frames are lost at their own time, so that the log and the counts
      // follow the playback.
      if (p.damage || (stalls && stall.holds(p.t))) {
        if (!sleepUntilDevice(deviceOfSim(p.t))) return;
        if (p.damage) {
          noteDamaged(p.index, p.t, *p.damage, p.damagedAtOpen);
        } else {
          std::lock_guard<std::mutex> lock(countsMutex);
          ++counts.stalled;
          counts.lastTime = std::max(counts.lastTime, p.t);
        }
        continue;
      }
      if (p.frame && !sleepUntilDevice(deviceOfSim(p.t))) return;
      const bool late = !p.frame || deviceNow() > deviceOfSim(p.t + kLateFrameLimit);
      if (late) {
        for (auto& fs : frames)
          fs.link->note_skipped(1);
      } else {
        p.frame->deviceNs = deviceOfSim(p.t);
        send(*p.frame);
      }
      std::lock_guard<std::mutex> lock(countsMutex);
      ++(late ? counts.late : counts.sent);
      counts.lastTime = std::max(counts.lastTime, p.t);
    }
    if (!stopping) streamEnded();
  }
};

SimDevice::SimDevice(VirtualDeviceConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}
// The threads use Impl and a std::thread must not be destroyed while joinable, so they are joined
// before the members go.
SimDevice::~SimDevice() {
  stop();
}

const VirtualDeviceConfig& SimDevice::config() const {
  return impl_->config;
}

const dai::EepromData& SimDevice::eeprom() const {
  return impl_->eeprom;
}

void SimDevice::start(const dai::PipelineImpl& graph) {
  Impl& d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  if (d.started) throw std::runtime_error("Pipeline is already running");
  d.streams.clear();
  d.frames.clear();
  d.imu.reset();
  d.rig = d.recording ? d.recording->rig() : device_rig(d.config);  // the graph sets the size
  d.networkInput = cv::Size();
  d.network.reset();
  d.plan(graph);
  if (d.imu || !d.frames.empty()) d.buildScene();
  d.groundTruth.reset();
  if (d.imu && !d.config.groundtruth.empty())
    d.groundTruth.emplace(d.config.groundtruth, d.config.mxid);
  if (d.groundTruth && d.recording && !d.recording->recording().groundtruth)
    d.groundTruth->note_no_truth("the recording " + d.config.dataset +
                                 " has neither state_groundtruth_estimate0 nor leica0");
  else if (d.groundTruth && d.recording && !d.recording->groundtruth_has_orientation())
    d.groundTruth->note_position_track(d.recording->tracked_point_in_imu());
  d.started = true;
  d.stopping = false;
  {
    std::lock_guard<std::mutex> sleep_lock(d.sleepMutex);
    d.prepared.clear();
    d.playing = false;
    if (!d.recording) {
      d.dStart = d.deviceNow();
      d.playing = true;
    }
  }
  if (d.recording && !d.frames.empty()) {
    d.prepareThread = std::thread([&d] { d.prepareLoop(); });
  } else if (d.recording) {
    std::lock_guard<std::mutex> sleep_lock(d.sleepMutex);
    d.startPlayback();
  }
  {
    std::lock_guard<std::mutex> counts_lock(d.countsMutex);
    d.counts = Impl::PlaybackCounts();
  }
  d.streamsRunning = (d.imu ? 1 : 0) + (d.frames.empty() ? 0 : 1);
  if (d.imu) d.imuThread = std::thread([&d] { d.imuLoop(); });
  if (!d.frames.empty()) d.frameThread = std::thread([&d] { d.frameLoop(); });
}

void SimDevice::stop() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.sleepMutex);
    d.stopping = true;
  }
  d.sleepCv.notify_all();
  if (d.prepareThread.joinable()) d.prepareThread.join();
  if (d.imuThread.joinable()) d.imuThread.join();
  if (d.frameThread.joinable()) d.frameThread.join();
  // A recording closed before it ended still says what it played.
  if (d.recording && d.streamsRunning > 0) d.reportEnd(true);
  std::lock_guard<std::mutex> lock(d.mutex);
  for (auto& kv : d.streams)
    kv.second->close();
}

bool SimDevice::running() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // A device whose scene or recording has ended still counts as running until stop() is called.
  return impl_->started && !impl_->stopping;
}

std::vector<std::string> SimDevice::stream_names() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> names;
  // Alphabetical, and including streams whose XLinkOut has no source.
  for (const auto& kv : impl_->streams)
    names.push_back(kv.first);
  return names;
}

// Null for an unknown name. The caller shares ownership, so a stream can still be used, closed,
// after the device is gone.
std::shared_ptr<LinkStream> SimDevice::stream(const std::string& name) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const auto it = impl_->streams.find(name);
  return it == impl_->streams.end() ? nullptr : it->second;
}

std::int64_t SimDevice::device_now_ns() const {
  // Needs no lock: h0, d0 and the speed are fixed once the device is constructed.
  return impl_->deviceNow();
}

}  // namespace zorvex_dai_sim
