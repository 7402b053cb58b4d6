#include "zorvex_dai_sim/asl_recording.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "zorvex_dai_sim/device_config.hpp"
#include "zorvex_dai_sim/exposure.hpp"
#include "zorvex_dai_sim/row_loop.hpp"
#include "zorvex_dai_sim/scene_renderer.hpp"
#include "zorvex_sim/imu_simulator.hpp"
#include "zorvex_sim/rng.hpp"

namespace zorvex_dai_sim {

namespace {

// An epoch-like clock (2020-09-13), the same for every sensor.
constexpr std::int64_t kEpochNs = 1'600'000'000'000'000'000LL;
// The first frame is exposed 12.5 ms after the first IMU reading, as on the simulated device.
constexpr std::int64_t kFirstFrameNs = 12'500'000;
constexpr std::size_t kImuChunk = 200;  // IMU readings generated at a time, as the device does

using Distortion = std::array<double, 4>;

/// Radial-tangential lens on the normalised image plane (z = 1) of a camera, as OpenCV and the
/// ASL calibration files define it: k1, k2 radial, p1, p2 tangential. `J` receives the
/// derivative of the distorted point by the undistorted one.
Eigen::Vector2d distort(const Eigen::Vector2d& n, const Distortion& k, Eigen::Matrix2d* J) {
  const double x = n.x(), y = n.y(), k1 = k[0], k2 = k[1], p1 = k[2], p2 = k[3];
  const double r2 = x * x + y * y;
  const double radial = 1.0 + r2 * (k1 + k2 * r2);
  if (J) {
    const double dradial_dr2 = k1 + 2.0 * k2 * r2;  // d radial / d r2, and d r2 = 2 x dx + 2 y dy
    (*J)(0, 0) = radial + 2.0 * x * x * dradial_dr2 + 2.0 * p1 * y + 6.0 * p2 * x;
    (*J)(0, 1) = 2.0 * x * y * dradial_dr2 + 2.0 * p1 * x + 2.0 * p2 * y;
    (*J)(1, 0) = 2.0 * x * y * dradial_dr2 + 2.0 * p1 * x + 2.0 * p2 * y;
    (*J)(1, 1) = radial + 2.0 * y * y * dradial_dr2 + 6.0 * p1 * y + 2.0 * p2 * x;
  }
  return {x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x),
          y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y};
}

/// The undistorted normalised point that the lens maps onto `d` (Newton from d itself, which
/// stays on the branch of the lens model that starts at the optical axis); false when the
/// iteration does not reach it.
bool undistort(const Eigen::Vector2d& d, const Distortion& k, Eigen::Vector2d& n) {
  n = d;
  for (int i = 0; i < 50; ++i) {
    Eigen::Matrix2d J;
    const Eigen::Vector2d r = distort(n, k, &J) - d;
    if (r.norm() < 1e-12) return true;
    if (!(std::abs(J.determinant()) > 1e-9)) return false;
    n -= J.partialPivLu().solve(r);
    if (!n.allFinite() || n.norm() > 10.0) return false;
  }
  return (distort(n, k, nullptr) - d).norm() < 1e-9;
}

/// One raw camera of the recording: its calibration, its pose in the IMU frame, and the pinhole
/// canvas it is rendered on before the lens is applied.
struct RawCamera {
  zorvex_sim::AslCameraCalibration calibration;
  Eigen::Matrix3d R_CtoI;  // raw optical axes (x right, y down, z forward) in the IMU frame
  Eigen::Vector3d p_CinI;  // optical centre in the IMU frame, m
  View canvas;             // intrinsics and size of the pinhole rendering; pose set per frame
  cv::Mat map_x, map_y;    // raw pixel -> canvas pixel (CV_32FC1), pixel centres at integers
};

/// The lens warp of a raw camera: for every raw pixel the canvas pixel seen through it. The
/// canvas is a pinhole camera with the raw camera's focal length and optical axis, large enough
/// to hold every undistorted raw pixel (barrel distortion pulls the corners in from far out).
void plan_canvas(RawCamera& cam, const Distortion& k) {
  const auto& c = cam.calibration;
  std::vector<Eigen::Vector2d> normalised(static_cast<std::size_t>(c.width) * c.height);
  std::vector<std::uint8_t> valid(normalised.size(), 0);
  // Bounds of the canvas in normalised coordinates; a lens that reaches further out than this
  // shows black there rather than an unbounded canvas.
  const double x_cap = 2.0 * c.width / c.fu, y_cap = 2.0 * c.height / c.fv;
  double x_lo = 0.0, x_hi = 0.0, y_lo = 0.0, y_hi = 0.0;
  for (int v = 0; v < c.height; ++v)
    for (int u = 0; u < c.width; ++u) {
      const std::size_t i = static_cast<std::size_t>(v) * c.width + u;
      const Eigen::Vector2d d((u - c.cu) / c.fu, (v - c.cv) / c.fv);
      if (!undistort(d, k, normalised[i])) continue;
      valid[i] = 1;
      const Eigen::Vector2d& n = normalised[i];
      x_lo = std::min(x_lo, std::max(n.x(), -x_cap)), x_hi = std::max(x_hi, std::min(n.x(), x_cap));
      y_lo = std::min(y_lo, std::max(n.y(), -y_cap)), y_hi = std::max(y_hi, std::min(n.y(), y_cap));
    }
  // Two pixels of margin so that bilinear sampling at the border reads rendered pixels.
  constexpr double kMargin = 2.0;
  View& view = cam.canvas;
  view.fx = c.fu, view.fy = c.fv;
  view.cx = kMargin - x_lo * c.fu, view.cy = kMargin - y_lo * c.fv;
  view.width = static_cast<int>(std::ceil((x_hi - x_lo) * c.fu + 2.0 * kMargin)) + 1;
  view.height = static_cast<int>(std::ceil((y_hi - y_lo) * c.fv + 2.0 * kMargin)) + 1;
  cam.map_x.create(c.height, c.width, CV_32FC1);
  cam.map_y.create(c.height, c.width, CV_32FC1);
  for (int v = 0; v < c.height; ++v)
    for (int u = 0; u < c.width; ++u) {
      const std::size_t i = static_cast<std::size_t>(v) * c.width + u;
      const Eigen::Vector2d& n = normalised[i];
      // Outside the canvas (or no undistorted point): remap's constant border, black.
      cam.map_x.at<float>(v, u) = valid[i] ? static_cast<float>(view.fx * n.x() + view.cx) : -1e4f;
      cam.map_y.at<float>(v, u) = valid[i] ? static_cast<float>(view.fy * n.y() + view.cy) : -1e4f;
    }
}

void validate(const AslRecordingOptions& o) {
  if (!std::isfinite(o.duration))
    throw std::invalid_argument("ASL recording: duration must be finite");
  if (!std::isfinite(o.camera_rate) || !(o.camera_rate > 0.0) || o.camera_rate > 1000.0)
    throw std::invalid_argument("ASL recording: camera rate must be in (0, 1000] Hz");
  if (!std::isfinite(o.imu_rate) || !(o.imu_rate > 0.0) || o.imu_rate > 100000.0)
    throw std::invalid_argument("ASL recording: IMU rate must be in (0, 100000] Hz");
  if (o.width < 16 || o.height < 16 || o.width > 8192 || o.height > 8192)
    throw std::invalid_argument("ASL recording: image size must be 16 to 8192 pixels a side");
  for (double k : o.distortion)
    if (!std::isfinite(k))
      throw std::invalid_argument("ASL recording: distortion coefficients must be finite");
}

bool is_builtin_scene(const std::string& name) {
  return name == "room_walk" || name == "room_walk_moving" || name == "room_walk_stops";
}

}  // namespace

zorvex_sim::AslDataset record_asl_dataset(const std::string& dir, const zorvex_sim::Scene& scene,
                                          const AslRecordingOptions& options) {
  validate(options);
  const zorvex_sim::BSplineTrajectory& trajectory = scene.trajectory;
  const double start = trajectory.start_time();
  const double end = options.duration > 0.0
                         ? std::min(trajectory.end_time(), start + options.duration)
                         : trajectory.end_time();

  // The unit the simulated device with this board, seed and unit setting is.
  VirtualDeviceConfig device;
  device.board = options.board;
  device.seed = options.seed;
  device.realisticUnit = options.realistic_unit;
  const zorvex_sim::StereoRig rig = device_rig(device);
  // True IMU mounting in the rig's body frame B (x forward, y left, z up).
  const Eigen::Matrix3d R_ItoB = rig.board.R_BI * rig.unit.imu_rotation;
  const Eigen::Vector3d p_IinB = rig.board.t_BI + rig.unit.imu_offset;

  zorvex_sim::AslDataset data;
  data.mav0 = dir + "/mav0";

  // Raw cameras. The factory's rectification rotates raw into rectified axes, p_rect = R_k p_raw,
  // so raw camera k's axes in B are R_CtoB R_k; its centre is the rectified camera's.
  const zorvex_sim::StereoRig design;  // the drawing's intrinsics at design.width columns
  const double scale = static_cast<double>(options.width) / design.width;
  zorvex_sim::Rng intrinsics_rng(options.seed, 21);
  std::array<RawCamera, 2> cameras;
  for (int k = 0; k < 2; ++k) {
    RawCamera& cam = cameras[static_cast<std::size_t>(k)];
    const Eigen::Matrix3d R_rawtoB =
        rig.R_CtoB() * rig.unit.rectification[static_cast<std::size_t>(k)];
    cam.R_CtoI = R_ItoB.transpose() * R_rawtoB;
    cam.p_CinI = R_ItoB.transpose() * (rig.p_CinB(k) - p_IinB);
    // A lens of about the rig's field of view; a realistic unit's focal length and principal
    // point are off the design within the factory's tolerances (0.5 %, 3 px at 640 columns).
    double focal_scale = 1.0, du = 0.0, dv = 0.0;
    if (options.realistic_unit) {
      focal_scale += intrinsics_rng.uniform(-0.005, 0.005);
      du = intrinsics_rng.uniform(-3.0, 3.0) * scale;
      dv = intrinsics_rng.uniform(-3.0, 3.0) * scale;
    }
    zorvex_sim::AslCameraCalibration& c = cam.calibration;
    c.T_BS.setIdentity();
    c.T_BS.linear() = cam.R_CtoI;
    c.T_BS.translation() = cam.p_CinI;
    c.rate_hz = options.camera_rate;
    c.width = options.width, c.height = options.height;
    c.fu = c.fv = design.fx * scale * focal_scale;
    c.cu = 0.5 * (options.width - 1) + du;
    c.cv = 0.5 * (options.height - 1) + dv;
    c.distortion_model = "radial-tangential";
    c.distortion.assign(options.distortion.begin(), options.distortion.end());
    plan_canvas(cam, options.distortion);
  }

  // IMU readings (accelerometer and gyroscope at one instant, as an ASL row has them) and the
  // ground truth at each, generated in chunks as the device generates them.
  zorvex_sim::ImuOptions imu;
  imu.rate = options.imu_rate;
  imu.separate_sample_times = false;
  data.imu.T_BS.setIdentity();
  data.imu.rate_hz = imu.rate;
  data.imu.gyroscope_noise_density = imu.noise.gyro_noise;
  data.imu.gyroscope_random_walk = imu.noise.gyro_bias_walk;
  data.imu.accelerometer_noise_density = imu.noise.accel_noise;
  data.imu.accelerometer_random_walk = imu.noise.accel_bias_walk;
  zorvex_sim::AslGroundTruth truth;
  truth.has_orientation = !options.position_groundtruth;
  const Eigen::Vector3d p_prism_inI(kAslPrismInBody[0], kAslPrismInBody[1], kAslPrismInBody[2]);
  if (options.position_groundtruth) truth.T_BS.translation() = p_prism_inI;
  std::vector<zorvex_sim::ImuSample> chunk;
  std::vector<zorvex_sim::ImuBiasTruth> biases;
  for (std::size_t index = 0;; ++index) {
    const std::size_t first = index * kImuChunk;
    const double t0 = start + static_cast<double>(first) / imu.rate;
    if (t0 > end) break;
    const double t1 = std::min(end, t0 + (static_cast<double>(kImuChunk) - 0.5) / imu.rate);
    if (!biases.empty()) {
      imu.initial_gyro_bias = biases.back().gyro;
      imu.initial_accel_bias = biases.back().accel;
    }
    zorvex_sim::simulate_imu(trajectory, t0, t1, imu,
                             zorvex_sim::splitmix64(options.seed * 7919 + index), chunk, biases);
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const zorvex_sim::ImuSample& s = chunk[i];
      // Whole nanoseconds from the reading's index, so the intervals do not wander.
      const std::int64_t ns =
          kEpochNs + std::llround(static_cast<double>(first + i) * 1e9 / imu.rate);
      data.imu.samples.push_back({ns, s.data.gyro, s.data.accel});
      const double t = s.data.timestamp;
      const Eigen::Matrix3d R_ItoG = trajectory.rotation(t);
      zorvex_sim::AslGroundTruthSample g;
      g.timestamp_ns = ns;
      if (options.position_groundtruth) {
        g.position = trajectory.position(t) + R_ItoG * p_prism_inI;
      } else {
        // Body (= IMU) to world as a Hamilton quaternion: q rotates IMU coordinates into G.
        g.position = trajectory.position(t);
        g.orientation = Eigen::Quaterniond(R_ItoG).normalized();
      }
      truth.samples.push_back(g);
    }
    if (chunk.empty()) break;
  }
  data.groundtruth = std::move(truth);
  if (data.imu.samples.empty()) throw std::invalid_argument("ASL recording: no IMU readings");
  const std::int64_t last_ns = data.imu.samples.back().timestamp_ns;

  // Frames: both cameras at the same exact times, inside the IMU's span.
  std::vector<double> frame_times;
  for (std::int64_t k = 0;; ++k) {
    const std::int64_t rel =
        kFirstFrameNs + std::llround(static_cast<double>(k) * 1e9 / options.camera_rate);
    if (kEpochNs + rel > last_ns) break;
    frame_times.push_back(start + static_cast<double>(rel) * 1e-9);
    for (int c = 0; c < 2; ++c) {
      zorvex_sim::AslImage image;
      image.timestamp_ns = kEpochNs + rel;
      image.path = data.mav0 + "/cam" + std::to_string(c) + "/data/" +
                   std::to_string(image.timestamp_ns) + ".png";
      (c == 0 ? data.cam0 : data.cam1).images.push_back(image);
    }
  }
  data.cam0.calibration = cameras[0].calibration;
  data.cam1.calibration = cameras[1].calibration;

  // The room's texture is the device's for this seed.
  const SceneRenderer renderer(scene.room, zorvex_sim::splitmix64(options.seed ^ 0x7e47ULL));
  auto render = [&](int camera, std::size_t index) -> cv::Mat {
    const RawCamera& cam = cameras.at(static_cast<std::size_t>(camera));
    const zorvex_sim::TrajectoryState state = trajectory.evaluate(frame_times.at(index));
    View view = cam.canvas;
    view.R_CtoG = state.R_ItoG * cam.R_CtoI;
    view.p_CinG = state.p_IinG + state.R_ItoG * cam.p_CinI;
    // The scene blurred by the motion while the shutter is open reaches the sensor through the
    // lens; the sensor adds its read noise per raw pixel.
    ExposureOptions optics;
    optics.read_noise = 0.0;
    const cv::Mat pinhole =
        capture(renderer, view, camera_motion(state, view.R_CtoG, view.p_CinG), optics, 0);
    keep_opencv_loops_on_this_thread_under_race_detector();
    cv::Mat raw;
    cv::remap(pinhole, raw, cam.map_x, cam.map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar(0));
    const std::uint64_t noise_seed =
        zorvex_sim::splitmix64(options.seed ^ (static_cast<std::uint64_t>(index) << 8) ^
                               static_cast<std::uint64_t>(camera + 1));
    expose(raw, Eigen::Vector2d::Zero(), ExposureOptions{}, noise_seed);
    return raw;
  };
  zorvex_sim::write_asl_dataset(dir, data, render);
  return data;
}

zorvex_sim::AslDataset record_asl_dataset(const std::string& dir,
                                          const AslRecordingOptions& options) {
  validate(options);
  // As the simulated device builds its scene; a built-in motion of open length gets 60 s.
  const zorvex_sim::Scene scene =
      is_builtin_scene(options.scene)
          ? zorvex_sim::builtin_scene(options.scene,
                                      options.duration > 0.0 ? options.duration : 60.0)
          : zorvex_sim::recorded_scene(options.scene, 0.0, zorvex_sim::PoseFileFormat::kAuto,
                                       options.duration);
  return record_asl_dataset(dir, scene, options);
}

}  // namespace zorvex_dai_sim
