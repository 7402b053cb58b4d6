/*
 * Plays a recorded stereo and IMU dataset as if a given board had captured it. Opening reads the
 * dataset, rectifies the camera pair, expresses the resulting geometry and the IMU samples in the
 * board's axes, and checks the image headers. Images are decoded, remapped and checked again on
 * request, and ground truth is interpolated at the requested time. Times handed out or taken in
 * count from t0_ns_, the start of the recording. Two independent helpers complete it: stereo
 * matching into millimetre depth, and an orientation filter over gyro and accelerometer.
 */
#include "zorvex_dai_sim/recorded_camera.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zorvex_dai_sim {

namespace {

cv::Mat camera_matrix(const zorvex_sim::AslCameraCalibration& c) {
  return (cv::Mat_<double>(3, 3) << c.fu, 0, c.cu, 0, c.fv, c.cv, 0, 0, 1);
}

// Always four coefficients, the count both lens models accept; absent ones become zero, and
// entries past the fourth are ignored.
cv::Mat distortion_of(const zorvex_sim::AslCameraCalibration& c) {
  cv::Mat d(1, 4, CV_64F);
  for (int i = 0; i < 4; ++i)
    d.at<double>(i) = i < static_cast<int>(c.distortion.size()) ? c.distortion[i] : 0.0;
  return d;
}

bool fisheye(const zorvex_sim::AslCameraCalibration& c) {
  return c.distortion_model == "equidistant";
}

// Rotation by |w| radians about w. The early return avoids dividing by a zero angle when there is
// no rotation.
Eigen::Matrix3d exp_so3(const Eigen::Vector3d& w) {
  const double angle = w.norm();
  if (angle < 1e-12) return Eigen::Matrix3d::Identity();
  return Eigen::AngleAxisd(angle, w / angle).toRotationMatrix();
}

std::string size_mismatch(int width, int height, const zorvex_sim::AslCameraCalibration& c) {
  return "image is " + std::to_string(width) + "x" + std::to_string(height) +
         " pixels, but sensor.yaml gives " + std::to_string(c.width) + "x" +
         std::to_string(c.height);
}

/// What is wrong with an image as far as its file shows without decoding it: that it exists,
/// and the size in its PNG header (the 8-byte signature, then the IHDR chunk: length, "IHDR",
/// width and height as 32-bit big-endian numbers).
std::optional<DamagedFrame> check_image_file(const zorvex_sim::AslImage& image,
                                             const zorvex_sim::AslCameraCalibration& c) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(image.path, ec))
    return DamagedFrame(FrameFault::kMissing, image.path, "file is missing");
  std::ifstream in(image.path, std::ios::binary);
  unsigned char h[24];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h))
    return DamagedFrame(FrameFault::kUnreadable, image.path,
                        "not a PNG image (shorter than a PNG header)");
  static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(h, signature, 8) != 0 || std::memcmp(h + 12, "IHDR", 4) != 0)
    return DamagedFrame(FrameFault::kUnreadable, image.path, "not a PNG image");
  const auto be32 = [](const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
  };
  // Width sits at bytes 16-19 and height at 20-23. Bytes 00 00 02 f0 give 2 * 256 + 240 = 752. The
  // clamp to 2^30 below keeps a nonsense header value within int for the message.
  const std::uint32_t width = be32(h + 16), height = be32(h + 20);
  if (width != static_cast<std::uint32_t>(c.width) ||
      height != static_cast<std::uint32_t>(c.height))
    return DamagedFrame(
        FrameFault::kWrongSize, image.path,
        size_mismatch(static_cast<int>(std::min<std::uint32_t>(width, 1u << 30)),
                      static_cast<int>(std::min<std::uint32_t>(height, 1u << 30)), c));
  return std::nullopt;
}

zorvex_sim::AslReadOptions image_files_checked_later() {
  zorvex_sim::AslReadOptions o;
  o.require_image_files = false;  // a missing image is a dropped frame, found below
  return o;
}

}  // namespace

// There is no default case, so a compiler can warn when a new fault is left out; kUnreadable
// leaves the switch for the final return.
const char* fault_name(FrameFault fault) {
  switch (fault) {
    case FrameFault::kMissing:
      return "missing";
    case FrameFault::kWrongSize:
      return "wrong size";
    case FrameFault::kUnreadable:
      break;
  }
  return "unreadable";
}

// The base class is built first, so its message copies file and why before the members move from
// them.
DamagedFrame::DamagedFrame(FrameFault fault, std::string file, std::string why)
    : zorvex_sim::AslFormatError(file + ": " + why),
      fault_(fault),
      file_(std::move(file)),
      why_(std::move(why)) {}

RecordedCamera::RecordedCamera(const std::string& dir, const zorvex_sim::BoardProfile& board)
    : data_(zorvex_sim::read_asl_dataset(dir, image_files_checked_later())) {
  if (!board.has_colour_camera)
    throw std::runtime_error("recording " + dir + ": board '" + board.name +
                             "' has no colour camera to place the recording's cameras against; "
                             "choose a board with one (e.g. NG9097)");
  const auto& c0 = data_.cam0.calibration;
  const auto& c1 = data_.cam1.calibration;
  if (fisheye(c0) != fisheye(c1))
    throw std::runtime_error("recording " + dir + ": cam0 and cam1 use different lens models");

  // Raw cameras relative to each other: p_c1 = R p_c0 + T.
  const Eigen::Isometry3d T_c1_c0 = c1.T_BS.inverse() * c0.T_BS;
  // OpenCV wants the second camera's pose as "first camera's points into the second", which is
  // what T_c1_c0 holds.
  cv::Mat R, T;
  cv::eigen2cv(Eigen::Matrix3d(T_c1_c0.linear()), R);
  cv::eigen2cv(Eigen::Vector3d(T_c1_c0.translation()), T);
  const cv::Size raw_size(c0.width, c0.height), out_size(kWidth, kHeight);
  cv::Mat R1, R2, P1, P2, Q;
  // The lens models need different OpenCV functions, whose trailing arguments come in different
  // orders. Both calls put the principal points at the same pixel, so a point at infinity has zero
  // disparity, and both use 0.0 to crop towards valid pixels.
  if (fisheye(c0)) {
    cv::fisheye::stereoRectify(camera_matrix(c0), distortion_of(c0), camera_matrix(c1),
                               distortion_of(c1), raw_size, R, T, R1, R2, P1, P2, Q,
                               cv::CALIB_ZERO_DISPARITY, out_size, 0.0, 1.0);
  } else {
    cv::stereoRectify(camera_matrix(c0), distortion_of(c0), camera_matrix(c1), distortion_of(c1),
                      raw_size, R, T, R1, R2, P1, P2, Q, cv::CALIB_ZERO_DISPARITY, 0.0, out_size);
  }
  // Rectification keeps the distance between the camera centres. With fx = 400 and a baseline of
  // 0.1 m, P2(0, 3) should be -40 and must lie below -36; swapped cameras make it positive. The
  // negated comparison also rejects NaN.
  const double baseline = T_c1_c0.translation().norm();
  // The right camera must come out to the right of the left one along the rectified rows:
  // P2(0, 3) = -fx * baseline.
  if (!(P2.at<double>(0, 3) < -0.9 * P1.at<double>(0, 0) * baseline) || !(baseline > 0.0))
    throw std::runtime_error("recording " + dir +
                             ": cam1 is not to the right of cam0 (T_BS of the two cameras); a "
                             "horizontal stereo pair is needed");
  rectification_[0] = R1.clone();
  rectification_[1] = R2.clone();

  // Geometry in the board's terms (see the class comment).
  rig_.width = kWidth;
  rig_.height = kHeight;
  rig_.fx = P1.at<double>(0, 0);
  rig_.fy = P1.at<double>(1, 1);
  rig_.cx = P1.at<double>(0, 2);
  rig_.cy = P1.at<double>(1, 2);
  rig_.baseline = baseline;
  rig_.board = board;
  Eigen::Matrix3d R1e, R2e;
  cv::cv2eigen(R1, R1e);
  cv::cv2eigen(R2, R2e);
  rig_.unit.rectification = {R1e, R2e};
  const Eigen::Matrix3d R_CtoB = rig_.R_CtoB();  // P: the rectified pair looks along B's x

  T_body_imu_ = data_.imu.T_BS;
  const Eigen::Isometry3d T_imu_c0 = T_body_imu_.inverse() * c0.T_BS;
  const Eigen::Isometry3d T_imu_c1 = T_body_imu_.inverse() * c1.T_BS;
  // Rectified left axes in I: p_rect = R1 p_raw, so R_rect_to_I = R_c0_to_I R1^T.
  const Eigen::Matrix3d R_CtoI = T_imu_c0.linear() * R1e.transpose();
  const Eigen::Matrix3d R_ItoB = R_CtoB * R_CtoI.transpose();
  R_DI_ = board.R_BI.transpose() * R_ItoB;
  // Camera centres in B with the IMU at the table's t_BI.
  for (int k = 0; k < 2; ++k) {
    // The offset is what separates the recording's camera centre from the place the rig gives it,
    // so p_CinB(k) must be read before this camera's offset is stored.
    const Eigen::Vector3d centre =
        R_ItoB * (k == 0 ? T_imu_c0 : T_imu_c1).translation() + board.t_BI;
    rig_.unit.camera_offset[k] = centre - rig_.p_CinB(k);
  }
  rig_.validate();

  // The earlier of the two streams starts at zero, so neither begins at a negative time: with a
  // first image at 1000 ns and a first IMU sample at 400 ns, the image plays at 600.
  t0_ns_ = std::min(data_.cam0.images.front().timestamp_ns, data_.imu.samples.front().timestamp_ns);
  imu_.reserve(data_.imu.samples.size());
  for (const auto& s : data_.imu.samples)
    imu_.push_back({s.timestamp_ns - t0_ns_, R_DI_ * s.gyro, R_DI_ * s.accel});

  // Each frame needs both images. Only the headers are read: decoding every image here would
  // make opening a long recording take minutes.
  damaged_at_open_.resize(data_.cam0.images.size());
  std::string first_damaged;
  for (std::size_t k = 0; k < damaged_at_open_.size(); ++k) {
    // One entry per frame, empty when both headers pass. The right image is checked only if the
    // left one passed, so a frame with two bad images reports the left.
    auto& d = damaged_at_open_[k];
    d = check_image_file(data_.cam0.images[k], c0);
    if (!d) d = check_image_file(data_.cam1.images[k], c1);
    if (!d) continue;
    // The message names at most three files. Each is prefixed with "; ", and substr(1) below drops
    // the first semicolon but keeps its space.
    if (++damaged_at_open_count_ <= 3) first_damaged += std::string("; ") + d->what();
  }
  // A single playable pair is enough to open the recording; other damaged frames stay listed in
  // damaged_at_open_.
  if (damaged_at_open_count_ == damaged_at_open_.size())
    throw zorvex_sim::AslFormatError(
        "recording " + dir + ": no frame can be played: every one of the " +
        std::to_string(damaged_at_open_count_) +
        " image pairs of cam0/data.csv and cam1/data.csv has an image that is missing, not a "
        "PNG image or not of the size sensor.yaml gives (first" +
        first_damaged.substr(1) + ")");

  if (data_.groundtruth) {
    // With orientation, groundtruth_at() returns the IMU's own position, so the point is D's
    // origin. Without it, the lever arm from the IMU cannot be removed from the track and is given
    // here in D instead.
    T_body_truth_ = data_.groundtruth->T_BS;
    // The tracked point (a position track's prism; the body origin otherwise) in D.
    point_in_D_ =
        data_.groundtruth->has_orientation
            ? Eigen::Vector3d::Zero()
            : Eigen::Vector3d(R_DI_ * (T_body_imu_.inverse() * T_body_truth_.translation()));
  }
}

std::int64_t RecordedCamera::frame_time_ns(std::size_t frame) const {
  return data_.cam0.images.at(frame).timestamp_ns - t0_ns_;
}

// Counts intervals, not images: 21 images over one second make 20 Hz. Needs at least two images
// with different stamps.
double RecordedCamera::frame_rate() const {
  const auto& images = data_.cam0.images;
  const double span = static_cast<double>(images.back().timestamp_ns - images.front().timestamp_ns);
  return static_cast<double>(images.size() - 1) * 1e9 / span;
}

cv::Mat RecordedCamera::raw_image(int camera, std::size_t frame) const {
  const zorvex_sim::AslCamera& cam = camera == 0 ? data_.cam0 : data_.cam1;
  const zorvex_sim::AslImage& image = cam.images.at(frame);
  const cv::Mat pixels = cv::imread(image.path, cv::IMREAD_GRAYSCALE);
  // imread returns an empty image for a missing file and for an undecodable one, so the file is
  // looked up to tell the faults apart.
  if (pixels.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(image.path, ec))
      throw DamagedFrame(FrameFault::kMissing, image.path, "file is missing");
    throw DamagedFrame(FrameFault::kUnreadable, image.path, "does not decode as an image");
  }
  // The decoded size is checked again because the file may have changed since opening, and the
  // undistortion maps assume the calibrated size.
  if (pixels.cols != cam.calibration.width || pixels.rows != cam.calibration.height)
    throw DamagedFrame(FrameFault::kWrongSize, image.path,
                       size_mismatch(pixels.cols, pixels.rows, cam.calibration));
  return pixels;
}

// Maps are built on first use and kept per camera, output size and K, given as fx, fy, cx, cy. The
// key compares doubles exactly, so a tiny change in K builds a new entry. The returned reference
// is used after the lock is released, so entries must not be erased or replaced.
const RecordedCamera::Maps& RecordedCamera::maps_for(int camera, cv::Size size,
                                                     const Eigen::Vector4d& K) const {
  std::lock_guard<std::mutex> lock(maps_mutex_);
  const std::vector<double> key = {
      static_cast<double>(size.width), static_cast<double>(size.height), K(0), K(1), K(2), K(3)};
  auto it = maps_.find({camera, key});
  if (it != maps_.end()) return it->second;
  const auto& c = camera == 0 ? data_.cam0.calibration : data_.cam1.calibration;
  const cv::Mat K_new = (cv::Mat_<double>(3, 3) << K(0), 0, K(2), 0, K(1), K(3), 0, 0, 1);
  // Built while the lock is held, so threads asking for the same maps do not compute them twice.
  // CV_16SC2 is OpenCV's fixed-point form, which remaps faster than float maps.
  Maps m;
  if (fisheye(c)) {
    cv::fisheye::initUndistortRectifyMap(camera_matrix(c), distortion_of(c), rectification_[camera],
                                         K_new, size, CV_16SC2, m.x, m.y);
  } else {
    cv::initUndistortRectifyMap(camera_matrix(c), distortion_of(c), rectification_[camera], K_new,
                                size, CV_16SC2, m.x, m.y);
  }
  return maps_.emplace(std::make_pair(camera, key), std::move(m)).first->second;
}

// Undistorts and rectifies in one resampling step. Pixels that fall outside the raw image come out
// black, and a DamagedFrame from raw_image() passes through to the caller.
cv::Mat RecordedCamera::rectified_image(int camera, std::size_t frame, cv::Size size,
                                        const Eigen::Vector4d& K) const {
  const Maps& m = maps_for(camera, size, K);
  cv::Mat out;
  cv::remap(raw_image(camera, frame), out, m.x, m.y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  return out;
}

bool RecordedCamera::groundtruth_has_orientation() const {
  return data_.groundtruth && data_.groundtruth->has_orientation;
}

// Returns false, leaving both outputs untouched, without ground truth, outside its time span or
// inside a long gap. For a position track, true sets p_inW alone.
bool RecordedCamera::groundtruth_at(std::int64_t time_ns, Eigen::Matrix3d& R_DtoW,
                                    Eigen::Vector3d& p_inW) const {
  if (!data_.groundtruth) return false;
  const auto& s = data_.groundtruth->samples;
  const std::int64_t t = time_ns + t0_ns_;
  auto hi = std::lower_bound(
      s.begin(), s.end(), t,
      [](const zorvex_sim::AslGroundTruthSample& a, std::int64_t v) { return a.timestamp_ns < v; });
  if (hi == s.end()) return false;
  if (hi->timestamp_ns != t && hi == s.begin()) return false;
  // An exact hit uses one sample for both ends, so it works at the very first sample and never
  // counts as a gap.
  const auto lo = hi->timestamp_ns == t ? hi : hi - 1;
  // A gap longer than a tenth of a second (the tracker lost the body) is not interpolated.
  if (hi->timestamp_ns - lo->timestamp_ns > 100'000'000) return false;
  // Weight of the later sample: for samples at 100 and 110 ms and a query at 104 ms, a = 0.4.
  const double a = hi == lo ? 0.0
                            : static_cast<double>(t - lo->timestamp_ns) /
                                  static_cast<double>(hi->timestamp_ns - lo->timestamp_ns);
  const Eigen::Vector3d p = (1.0 - a) * lo->position + a * hi->position;
  if (!data_.groundtruth->has_orientation) {
    p_inW = p;
    return true;
  }
  // The truth's sensor S in the world, then the body (T_BS^-1) and the IMU in it.
  Eigen::Isometry3d T_W_S = Eigen::Isometry3d::Identity();
  T_W_S.linear() = lo->orientation.slerp(a, hi->orientation).normalized().toRotationMatrix();
  T_W_S.translation() = p;
  // Read right to left: IMU to body, body to truth sensor, sensor to world. Interpolation comes
  // first, in the sensor's own frame, where the samples were given.
  const Eigen::Isometry3d T_W_I = T_W_S * T_body_truth_.inverse() * T_body_imu_;
  R_DtoW = T_W_I.linear() * R_DI_.transpose();
  p_inW = T_W_I.translation();
  return true;
}

cv::Mat stereo_depth_mm(const cv::Mat& left, const cv::Mat& right, double fx, double baseline) {
  // Disparities reach down to 0.4 m, in steps of 16 as the matcher needs.
  const double nearest = 0.4;
  // With fx * baseline = 44, 44 / 0.4 = 110 px rounds up to 112. The cap of 128 limits the search,
  // so at fx * baseline = 80 the nearest measurable depth grows to about 0.63 m.
  const int disparities =
      std::clamp(static_cast<int>(std::ceil(fx * baseline / nearest / 16.0)) * 16, 32, 128);
  // The smoothness penalties scale with the block area: 200 for a disparity change of one, 800 for
  // larger jumps. The matcher needs the second to be the larger.
  const int block = 5;
  auto matcher =
      cv::StereoSGBM::create(0, disparities, block, 8 * block * block, 32 * block * block, 1, 0, 10,
                             100, 2, cv::StereoSGBM::MODE_SGBM_3WAY);
  cv::Mat disparity;  // CV_16S, 1/16 px
  matcher->compute(left, right, disparity);
  cv::Mat depth(left.size(), CV_16UC1, cv::Scalar(0));
  // The 16 cancels the fixed-point disparity and 1000 turns metres into millimetres. With fx *
  // baseline = 44, a stored 352 (22 px) gives 704000 / 352 = 2000 mm. Unmatched or zero
  // disparities keep depth 0, and far depths saturate at 65535.
  const double scale = 16.0 * fx * baseline * 1000.0;
  for (int r = 0; r < depth.rows; ++r) {
    const auto* d = disparity.ptr<std::int16_t>(r);
    auto* out = depth.ptr<std::uint16_t>(r);
    for (int c = 0; c < depth.cols; ++c)
      if (d[c] > 0) out[c] = static_cast<std::uint16_t>(std::min(65535.0, scale / d[c] + 0.5));
  }
  return depth;
}

// Integrates the gyro for short-term motion and leans on gravity to hold roll and pitch. Call it
// once per sample in time order, with gyro in rad/s, dt in seconds and both vectors in D.
const Eigen::Matrix3d& GameRotationVector::update(const Eigen::Vector3d& gyro,
                                                  const Eigen::Vector3d& accel, double dt) {
  const double g = accel.norm();
  if (!started_) {
    // Without a usable gravity direction the filter stays unstarted and tries again at the next
    // sample.
    if (!(g > 1e-6)) return R_DtoW_;
    // Level from gravity (the specific force at rest points up), heading zero.
    const Eigen::Vector3d up = accel / g;
    // D's x axis flattened into the horizontal plane becomes the world's x. Its length is the sine
    // of x's angle from vertical, so below 0.1, within about 6 degrees, the direction is poorly
    // defined and y takes over.
    Eigen::Vector3d x = Eigen::Vector3d::UnitX() - up.x() * up;
    if (x.norm() < 0.1) x = Eigen::Vector3d::UnitY() - up.y() * up;
    x.normalize();
    // The rows are the world's axes written in D, which makes the matrix take D vectors to the
    // world; up cross x keeps it right-handed.
    R_DtoW_.row(0) = x.transpose();
    R_DtoW_.row(1) = up.cross(x).transpose();
    R_DtoW_.row(2) = up.transpose();
    started_ = true;
    return R_DtoW_;
  }
  // The gyro turns about D's own axes, hence the product on the right; the gravity correction
  // below is about world axes and goes on the left.
  R_DtoW_ = R_DtoW_ * exp_so3(gyro * dt);
  // Pull the measured "up" toward the world's z, gently: accelerations average out.
  if (g > 1e-6) {
    // The correction axis is horizontal, so heading is never corrected and drifts with the gyro. A
    // 10 degree tilt error shrinks by about 0.05 degrees per call; the gain ignores dt, so at 200
    // Hz the time constant is about one second.
    const Eigen::Vector3d up_in_W = R_DtoW_ * accel / g;
    R_DtoW_ = exp_so3(0.005 * up_in_W.cross(Eigen::Vector3d::UnitZ())) * R_DtoW_;
  }
  // Repeated products slowly lose orthogonality to rounding; the trip through a unit quaternion
  // restores a proper rotation.
  const Eigen::Quaterniond q(R_DtoW_);
  R_DtoW_ = q.normalized().toRotationMatrix();
  return R_DtoW_;
}

}  // namespace zorvex_dai_sim
