#include "zorvex_vio/core/vio_manager.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "zorvex_vio/feat/cam_base.hpp"
#include "zorvex_vio/feat/feature.hpp"
#include "zorvex_vio/feat/feature_database.hpp"
#include "zorvex_vio/feat/track_descriptor.hpp"
#include "zorvex_vio/feat/track_klt.hpp"
#include "zorvex_vio/init/inertial_initializer.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"
#include "zorvex_vio/update/updater_msckf.hpp"
#include "zorvex_vio/update/updater_slam.hpp"
#include "zorvex_vio/update/updater_zero_velocity.hpp"

namespace zorvex_vio {

namespace {

/// A frame may lead the newest IMU sample by this much (s): the camera and IMU streams arrive
/// on separate threads, and the propagator extrapolates the last readings over the gap. A
/// frame further ahead has no inertial data to reach it (a clock jump or a stalled IMU
/// stream); taking it would move the state to that time and lock out every later frame.
constexpr double kMaxFrameLeadOverImu = 0.5;

/// A start that is lost within this many seconds, `kShortStartsForHint` times in a row, earns
/// the loss a hint at the inputs.
constexpr double kShortStartSeconds = 10.0;
constexpr int kShortStartsForHint = 3;

void require(bool condition, const std::string& message) {
  if (!condition) throw std::invalid_argument("VioManager: " + message);
}

/// A finite value above zero, named in the refusal.
void require_positive(const char* name, double value) {
  require(std::isfinite(value) && value > 0.0,
          std::string(name) + " must be a positive number, not " + std::to_string(value));
}

/// Rejects settings the filter would divide by, index with, or turn into a not-a-number
/// covariance. Missing cameras are left to the construction itself (std::out_of_range).
void check_options(const VioManagerOptions& p) {
  const StateOptions& s = p.state_options;
  require(s.camera_count >= 1, "state_options.camera_count must be at least 1");
  require(s.max_clones >= 1, "state_options.max_clones must be at least 1");
  for (const double sigma : {s.camera_rotation_sigma, s.camera_position_sigma, s.time_offset_sigma})
    require(std::isfinite(sigma) && sigma > 0.0,
            "state_options: calibration standard deviations must be positive and finite");
  const std::pair<double, double> relative[] = {
      {s.camera_relative_rotation_sigma, s.camera_rotation_sigma},
      {s.camera_relative_position_sigma, s.camera_position_sigma}};
  for (const auto& [sigma, per_camera] : relative)
    require(std::isfinite(sigma) && sigma >= 0.0 && sigma <= 2.0 * per_camera,
            "state_options: relative camera standard deviations must be finite, at least 0 and "
            "at most twice the per-camera ones");
  require(s.max_slam_landmarks >= 0 && s.max_slam_per_update >= 0 && s.max_msckf_per_update >= 0,
          "state_options: landmark and update budgets must not be negative");
  // Values outside these sets would silently act as another one (or fail in a later step).
  const auto scheme = static_cast<std::int32_t>(s.integration_scheme);
  require(scheme >= 0 && scheme <= 2,
          "state_options.integration_scheme must be 0 (discrete), 1 (RK4) or 2 (analytic), not " +
              std::to_string(scheme));
  const auto model = static_cast<std::int32_t>(s.imu_intrinsic_model);
  require(model == 0 || model == 1,
          "state_options.imu_intrinsic_model must be 0 or 1, not " + std::to_string(model));
  const std::pair<const char*, FeatureRepresentation> representations[] = {
      {"state_options.msckf_feature_representation", s.msckf_feature_representation},
      {"state_options.slam_feature_representation", s.slam_feature_representation}};
  for (const auto& [name, representation] : representations) {
    const auto value = static_cast<std::int32_t>(representation);
    require(value >= 0 && value <= 5,
            std::string(name) + " must be 0 to 5, not " + std::to_string(value));
  }
  require_positive("gravity_magnitude", p.gravity_magnitude);
  const NoiseManager& n = p.imu_noises;
  require_positive("imu_noises.gyro_noise", n.gyro_noise);
  require_positive("imu_noises.gyro_bias_walk", n.gyro_bias_walk);
  require_positive("imu_noises.accel_noise", n.accel_noise);
  require_positive("imu_noises.accel_bias_walk", n.accel_bias_walk);
  require_positive("zupt_noise_multiplier", p.zupt_noise_multiplier);
  require_positive("zupt_max_velocity", p.zupt_max_velocity);
  const InitializerSettings& init = p.init_options;
  require_positive("init_options.pixel_sigma", init.pixel_sigma);
  const Status health = p.health_options.validate();
  require(health.ok(), "health_options: " + health.detail());
  require(std::isfinite(p.camera_imu_time_offset), "camera_imu_time_offset must be finite");
  require_positive("init_options.window_length", init.window_length);
  require_positive("init_options.gyro_bias_prior_sigma", init.gyro_bias_prior_sigma);
  require_positive("init_options.accel_bias_prior_sigma", init.accel_bias_prior_sigma);
  for (const UpdaterOptions* u : {&p.msckf_options, &p.slam_options, &p.zupt_options}) {
    require(std::isfinite(u->sigma_pixel) && u->sigma_pixel > 0.0 &&
                std::isfinite(u->chi_squared_multiplier) && u->chi_squared_multiplier > 0.0,
            "updater options: sigma_pixel and chi_squared_multiplier must be positive");
  }
}

/// The camera's 7-vector (q_ItoC, p_IinC) with the quaternion normalised; throws
/// std::invalid_argument for a vector that is not one.
Eigen::Matrix<double, 7, 1> checked_extrinsics(std::size_t id, const Eigen::VectorXd& x) {
  const std::string name = "camera_extrinsics[" + std::to_string(id) + "]";
  require(x.size() == 7, name + " must hold 7 values (q_ItoC x y z w, p_IinC)");
  require(x.allFinite(), name + " holds a value that is not finite");
  Eigen::Vector4d q = x.head<4>();
  require(std::abs(q.norm() - 1.0) < 1e-3, name + ": the quaternion is not of unit length");
  q /= q.norm();
  if (q(3) < 0.0) q = -q;
  Eigen::Matrix<double, 7, 1> out;
  out << q, x.tail<3>();
  return out;
}

/// Joins the parts of a refusal's detail; numbers (times in s) to the microsecond.
template <typename... Parts>
std::string describe_times(const Parts&... parts) {
  return describe_fixed(6, parts...);
}

/// A usable sample: finite time and readings of physically possible size; otherwise the
/// reason.
Status check_imu_sample(const ImuData& m) {
  if (!std::isfinite(m.timestamp)) {
    return Status::Error(StatusCode::kInvalidInput,
                         describe_times("IMU sample time ", m.timestamp, " is not finite"));
  }
  if (plausible_imu_reading(m.gyro, m.accel)) return Status::Ok();
  const Eigen::IOFormat row(6, Eigen::DontAlignCols, " ", " ");
  std::ostringstream out;
  out.precision(6);
  out << "IMU sample at " << describe_times(m.timestamp)
      << " s: reading not finite or beyond any IMU ("
      << "gyro " << m.gyro.transpose().format(row) << " rad/s, at most " << kMaxImuAngularRate
      << "; accel " << m.accel.transpose().format(row) << " m/s^2, at most " << kMaxImuSpecificForce
      << ")";
  return Status::Error(StatusCode::kInvalidInput, out.str());
}

/// Total number of measurement times of a feature over all cameras.
std::size_t measurement_count(const Feature& feature) {
  std::size_t n = 0;
  for (const auto& camera : feature.measurement_times)
    n += camera.second.size();
  return n;
}

}  // namespace

VioManager::VioManager(const VioManagerOptions& params)
    : params_(params),
      last_imu_time_(-std::numeric_limits<double>::infinity()),
      last_forwarded_imu_time_(-std::numeric_limits<double>::infinity()),
      last_frame_time_(-std::numeric_limits<double>::infinity()) {
  check_options(params_);

  // The IMU is taken as ideal: intrinsics are the identity whatever the caller passed.
  if (params_.state_options.imu_intrinsic_model == ImuIntrinsicModel::LowerTriangularGyroRotation) {
    params_.imu_gyro_matrix_params << 1.0, 0.0, 0.0, 1.0, 0.0, 1.0;
  } else {
    params_.imu_gyro_matrix_params << 1.0, 0.0, 1.0, 0.0, 0.0, 1.0;
  }
  params_.imu_accel_matrix_params = params_.imu_gyro_matrix_params;
  params_.imu_gravity_sensitivity.setZero();
  params_.imu_accel_rotation << 0.0, 0.0, 0.0, 1.0;
  params_.imu_gyro_rotation << 0.0, 0.0, 0.0, 1.0;

  // OpenCV's default thread count for the process (the track intake's RANSAC checks run in
  // parallel), set once: OpenCV's pool is global, and resetting it while another manager's
  // loops run on it (managers built on several threads) crashes inside the pool.
  static std::once_flag default_threads;
  std::call_once(default_threads, [] { cv::setNumThreads(-1); });

  // Every camera below the count needs a calibrated model and a rigid extrinsic; the state
  // (built again at every restart) then takes them as they are.
  for (int i = 0; i < params_.state_options.camera_count; ++i) {
    const auto id = static_cast<std::size_t>(i);
    const std::shared_ptr<CamBase>& model = params_.camera_models.at(id);  // out_of_range
    const Eigen::VectorXd& extrinsics = params_.camera_extrinsics.at(id);  // out_of_range
    require(model != nullptr, "camera_models[" + std::to_string(id) + "] is empty");
    require(model->calibrated(), "camera_models[" + std::to_string(id) + "] is not calibrated");
    static_cast<void>(checked_extrinsics(id, extrinsics));
  }
  state_ = make_state();
  monitor_ = DivergenceMonitor(params_.health_options);

  if (params_.use_tracker_ids) {
    track_intake_ = std::make_shared<TrackKLT>(params_.camera_models);
  } else {
    track_intake_ = std::make_shared<TrackDescriptor>(params_.camera_models);
  }
  propagator_ = std::make_shared<Propagator>(params_.imu_noises, params_.gravity_magnitude);
  initializer_ = std::make_shared<InertialInitializer>(params_.initializer_options(),
                                                       track_intake_->get_feature_database());
  updater_msckf_ = std::make_shared<UpdaterMSCKF>(params_.msckf_options, params_.featinit_options);
  updater_slam_ = std::make_shared<UpdaterSLAM>(params_.slam_options, params_.featinit_options);
  if (params_.use_zero_velocity_update) {
    updater_zupt_ = std::make_shared<UpdaterZeroVelocity>(
        params_.zupt_options, params_.imu_noises, track_intake_->get_feature_database(),
        propagator_, params_.gravity_magnitude, params_.zupt_max_velocity,
        params_.zupt_noise_multiplier, params_.zupt_max_disparity);
  }
  share_state();
}

VioManager::~VioManager() = default;

std::shared_ptr<State> VioManager::make_state() const {
  auto state = std::make_shared<State>(params_.state_options);
  const auto set_both = [](Type& variable, const Eigen::MatrixXd& value) {
    variable.set_estimate(value);
    variable.set_first_estimate(value);
  };
  set_both(*state->imu_gyro_matrix, params_.imu_gyro_matrix_params);
  set_both(*state->imu_accel_matrix, params_.imu_accel_matrix_params);
  set_both(*state->imu_gravity_sensitivity, params_.imu_gravity_sensitivity);
  set_both(*state->imu_gyro_rotation, params_.imu_gyro_rotation);
  set_both(*state->imu_accel_rotation, params_.imu_accel_rotation);
  set_both(*state->camera_time_offset,
           Eigen::Matrix<double, 1, 1>::Constant(params_.camera_imu_time_offset));
  state->camera_models = params_.camera_models;
  for (int i = 0; i < params_.state_options.camera_count; ++i) {
    const auto id = static_cast<std::size_t>(i);
    set_both(*state->camera_intrinsics.at(id), params_.camera_models.at(id)->calibration());
    set_both(*state->camera_extrinsics.at(id),
             checked_extrinsics(id, params_.camera_extrinsics.at(id)));
  }
  return state;
}

EstimatorHealth VioManager::health() const {
  std::lock_guard<std::mutex> lock(health_mutex_);
  return health_;
}

std::shared_ptr<FeatureDatabase> VioManager::get_feature_database() {
  return track_intake_->get_feature_database();
}

Status VioManager::feed_measurement_imu(const ImuData& message) {
  Status checked = check_imu_sample(message);
  if (!checked) return checked;
  // Only the intake's own lock (the frame thread never takes it): a sample never waits for a
  // filter step.
  std::lock_guard<std::mutex> lock(imu_intake_mutex_);
  const double last_time = last_imu_time_.load(std::memory_order_relaxed);
  if (!(message.timestamp > last_time)) {
    return Status::Error(
        StatusCode::kOutOfOrder,
        describe_times("IMU sample at ", message.timestamp,
                       " s is not after the previous sample at ", last_time, " s"));
  }
  const double oldest_time = shared_imu_history_rule().oldest_needed(message.timestamp);
  if (!propagator_->add_imu(message, oldest_time)) {
    // Only when the buffer was fed besides this intake (through get_propagator()).
    return Status::Error(StatusCode::kOutOfOrder,
                         describe_times("IMU sample at ", message.timestamp,
                                        " s is not after the newest buffered sample"));
  }
  if (std::isfinite(last_time)) {
    // Only this intake raises it (under its lock); the frame thread takes it with an exchange.
    const double gap = message.timestamp - last_time;
    double largest = largest_imu_gap_.load(std::memory_order_relaxed);
    while (gap > largest &&
           !largest_imu_gap_.compare_exchange_weak(largest, gap, std::memory_order_relaxed)) {
    }
  }
  last_imu_time_.store(message.timestamp, std::memory_order_release);
  return Status::Ok();
}

double VioManager::ImuHistoryRule::oldest_needed(double sample_time) const {
  return before_initialization ? sample_time - 0.1 - window_length + time_offset : oldest_clone;
}

VioManager::ImuHistoryRule VioManager::imu_history_rule() const {
  ImuHistoryRule rule;
  rule.before_initialization = !is_initialized_.load(std::memory_order_relaxed);
  rule.window_length = params_.init_options.window_length;
  rule.time_offset = state_->camera_time_offset->estimate()(0, 0);
  // After initialization the oldest clone (IMU clock) is the oldest time still needed; the
  // start of the initialization window before it. -1 keeps everything.
  rule.oldest_clone = -1.0;
  if (!state_->clones.empty() && state_->clones.begin()->first <= state_->timestamp) {
    rule.oldest_clone = state_->clones.begin()->first;
  }
  return rule;
}

void VioManager::forward_imu_to_histories() {
  const bool to_initializer = !is_initialized_;
  const bool to_zupt =
      !to_initializer && updater_zupt_ && (!params_.zupt_only_at_beginning || !has_moved_);
  if (!to_initializer && !to_zupt) return;
  const ImuHistoryRule rule = imu_history_rule();
  for (const ImuData& sample : propagator_->imu_samples_after(last_forwarded_imu_time_)) {
    const double oldest_time = rule.oldest_needed(sample.timestamp);
    if (to_initializer) {
      initializer_->feed_imu(sample, oldest_time);
    } else {
      updater_zupt_->feed_imu(sample, oldest_time);
    }
    last_forwarded_imu_time_ = sample.timestamp;
  }
}

void VioManager::share_state() {
  if (is_initialized_) propagator_->publish_prediction_base(*state_);
  const ImuHistoryRule rule = imu_history_rule();
  imu_history_time_offset_.store(rule.time_offset, std::memory_order_relaxed);
  imu_history_oldest_clone_.store(rule.oldest_clone, std::memory_order_relaxed);
  imu_history_before_initialization_.store(rule.before_initialization, std::memory_order_release);
}

VioManager::ImuHistoryRule VioManager::shared_imu_history_rule() const {
  ImuHistoryRule rule;
  rule.before_initialization = imu_history_before_initialization_.load(std::memory_order_acquire);
  rule.window_length = params_.init_options.window_length;
  rule.time_offset = imu_history_time_offset_.load(std::memory_order_relaxed);
  rule.oldest_clone = imu_history_oldest_clone_.load(std::memory_order_relaxed);
  return rule;
}

bool VioManager::predict_imu_rate(double timestamp, Eigen::Matrix<double, 13, 1>& state_plus,
                                  Eigen::Matrix<double, 12, 12>& covariance) {
  if (!initialized()) return false;
  return propagator_->fast_state_propagate(timestamp, state_plus, covariance);
}

Status VioManager::feed_measurement_feature(const FeatureData& message) {
  if (!std::isfinite(message.timestamp)) {
    return Status::Error(StatusCode::kInvalidInput,
                         describe_times("frame time ", message.timestamp, " is not finite"));
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  const auto started = std::chrono::steady_clock::now();
  profile_ = StepProfile{};
  frame_outcome_ = FrameOutcome{};
  const auto refused_so_far = [this] {
    std::uint64_t refused = refused_propagations_ + updater_msckf_->refused_updates() +
                            updater_slam_->refused_updates();
    if (updater_zupt_) refused += updater_zupt_->refused_updates();
    return refused;
  };
  const std::uint64_t refused_before = refused_so_far();
  forward_imu_to_histories();
  bool was_initialized = false;
  double imu_gap = 0.0;
  Status accepted = process_frame(message, was_initialized, imu_gap);
  refused_updates_.store(refused_so_far(), std::memory_order_relaxed);
  if (accepted) judge_frame(message, was_initialized, refused_before, imu_gap);
  publish_health(accepted ? &message : nullptr);
  share_state();
  profile_.total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return accepted;
}

Status VioManager::process_frame(const FeatureData& message, bool& was_initialized,
                                 double& imu_gap) {
  if (message.timestamp < last_frame_time_) {
    return Status::Error(
        StatusCode::kOutOfOrder,
        describe_times("frame at ", message.timestamp, " s is before the previous frame at ",
                       last_frame_time_, " s"));
  }
  const double time_offset = state_->camera_time_offset->estimate()(0, 0);
  const double frame_imu_time = message.timestamp + time_offset;
  const double newest_imu_time = last_imu_time_.load(std::memory_order_acquire);
  if (!std::isfinite(newest_imu_time)) {
    return Status::Error(StatusCode::kNotReady, describe_times("frame at ", message.timestamp,
                                                               " s came before any IMU sample"));
  }
  if (!(frame_imu_time <= newest_imu_time + kMaxFrameLeadOverImu)) {
    return Status::Error(StatusCode::kOutOfOrder,
                         describe_times("frame at ", message.timestamp, " s (IMU clock ",
                                        frame_imu_time, " s) is more than ", kMaxFrameLeadOverImu,
                                        " s after the newest IMU sample at ", newest_imu_time,
                                        " s: a clock jump or a stalled IMU stream"));
  }
  if (!message.points.empty()) {
    const std::size_t budget =
        is_initialized_ ? message.points.size() : params_.init_options.max_feature_count;
    // The intake checks a frame before changing anything and refuses it by throwing
    // (std::invalid_argument, whose text names the fault); whatever it throws, the caller's
    // thread carries on.
    try {
      const StageTimer timer(profile_, StepProfile::kTrackIntake);
      track_intake_->feed_feature(message, budget);
    } catch (const std::exception& error) {
      return Status::Error(StatusCode::kInvalidInput,
                           describe_times("frame at ", message.timestamp, " s: ", error.what()));
    } catch (...) {
      return Status::Error(StatusCode::kInvalidInput,
                           describe_times("frame at ", message.timestamp,
                                          " s: the track intake failed without a reason"));
    }
  }
  last_frame_time_ = message.timestamp;

  // A gap the filter cannot bridge (a stalled IMU stream, or frames that stopped constraining
  // it long ago) loses it before this frame is stepped; the frame then goes to the new start.
  imu_gap = largest_imu_gap_.exchange(0.0, std::memory_order_relaxed);
  if (is_initialized_) {
    const Status gap = monitor_.judge_gap(message.timestamp, imu_gap);
    if (!gap) restart(gap);
  }
  was_initialized = is_initialized_;
  if (!is_initialized_) {
    const StageTimer timer(profile_, StepProfile::kInitialization);
    initialization_status_ = try_to_initialize();
    if (initialization_status_) is_initialized_.store(true, std::memory_order_release);
    return Status::Ok();
  }

  // Standstill check first: a frame taken by a zero-velocity update is not propagated, cloned
  // or used by the feature updates.
  if (!updater_zupt_ || (params_.zupt_only_at_beginning && has_moved_)) {
    do_feature_propagate_update(message);
    return Status::Ok();
  }
  if (message.timestamp != state_->timestamp) {
    {
      const StageTimer timer(profile_, StepProfile::kZeroVelocity);
      did_zupt_update_ = updater_zupt_->try_update(state_, message.timestamp);
    }
    if (!did_zupt_update_) {
      do_feature_propagate_update(message);
      return Status::Ok();
    }
  } else if (!did_zupt_update_) {
    // A second frame at the state time after a normal step: its observations join that step.
    do_feature_propagate_update(message);
    return Status::Ok();
  }

  // Taken by a zero-velocity update (now, or earlier for this same time): the IMU histories
  // are no longer needed before the frame.
  frame_outcome_.zero_velocity = true;
  const double frame_imu_time_now =
      message.timestamp + state_->camera_time_offset->estimate()(0, 0);
  if (frame_imu_time_now >= 0.1) {
    const double cutoff = frame_imu_time_now - 0.1;
    propagator_->discard_imu_before(cutoff);
    updater_zupt_->clean_old_imu_measurements(cutoff);
  }
  return Status::Ok();
}

void VioManager::restart(const Status& reason) {
  // Starts that are lost again within seconds, time after time, point at the inputs rather
  // than at a hard stretch of data: the consumer is told where to look.
  const double lasted = last_frame_time_ - startup_time_.load(std::memory_order_relaxed);
  short_starts_ = lasted < kShortStartSeconds ? short_starts_ + 1 : 0;
  lost_reason_ = reason;
  if (short_starts_ >= kShortStartsForHint) {
    lost_reason_ = Status::Error(reason.code(),
                                 describe(reason.detail(), " (lost within ", kShortStartSeconds,
                                          " s of starting ", short_starts_,
                                          " times in a row: check the IMU's units and axes and the "
                                          "camera-IMU calibration)"));
  }
  restarts_.fetch_add(1, std::memory_order_release);
  condition_ = EstimatorCondition::kLost;
  condition_reason_ = lost_reason_;
  // The prediction refuses from here on (it asks `initialized()` first) until the new start
  // publishes its own state.
  is_initialized_.store(false, std::memory_order_release);
  startup_time_.store(-1.0, std::memory_order_release);
  state_ = make_state();
  initializer_ = std::make_shared<InertialInitializer>(params_.initializer_options(),
                                                       track_intake_->get_feature_database());
  initializer_->require_covered_window();
  // The new start uses only the data that follows: what came before may be what lost the
  // filter (an IMU gap inside the initializer's window would wreck its solve). Frames up to
  // this one and the IMU samples buffered so far stay out of it.
  track_intake_->get_feature_database()->cleanup_measurements(last_frame_time_);
  last_forwarded_imu_time_ = last_imu_time_.load(std::memory_order_acquire);
  has_moved_ = false;
  did_zupt_update_ = false;
  initialization_status_ =
      Status::Error(StatusCode::kNotReady, "no frame has reached the new start yet");
}

void VioManager::judge_frame(const FeatureData& message, bool was_initialized,
                             std::uint64_t refused_before, double imu_gap) {
  if (!is_initialized_) {
    if (condition_ != EstimatorCondition::kLost) condition_ = EstimatorCondition::kInitializing;
    return;
  }
  if (!was_initialized) {
    // A new start: its first frames are judged from here.
    monitor_.restart(message.timestamp);
    condition_ = EstimatorCondition::kTracking;
    condition_reason_ = Status::Ok();
    return;
  }
  const bool refused = refused_updates_.load(std::memory_order_relaxed) > refused_before;
  if (!frame_outcome_.stepped && !frame_outcome_.zero_velocity && !refused) return;
  FilterStepSummary step;
  step.time = message.timestamp;
  step.finite =
      state_->covariance().allFinite() && (state_->covariance().diagonal().array() >= 0.0).all();
  for (const std::shared_ptr<Type>& variable : state_->variables)
    step.finite = step.finite && variable->estimate().allFinite();
  step.velocity = state_->imu->vel();
  step.update_candidates = frame_outcome_.update_candidates;
  step.updates_used = frame_outcome_.updates_used;
  step.zero_velocity = frame_outcome_.zero_velocity;
  step.refused = refused;
  step.imu_gap = imu_gap;
  condition_ = monitor_.judge(step, condition_reason_);
  if (condition_ == EstimatorCondition::kLost) restart(condition_reason_);
}

void VioManager::publish_health(const FeatureData* taken) {
  EstimatorHealth health;
  health.condition = condition_;
  switch (condition_) {
    case EstimatorCondition::kInitializing:
      health.reason = initialization_status_;
      break;
    case EstimatorCondition::kLost:
      health.reason = Status::Error(
          lost_reason_.code(),
          lost_reason_.detail() + "; starting again: " + initialization_status_.detail());
      break;
    default:
      health.reason = condition_reason_;
  }
  health.imu_readings = initializer_->imu_readings_at_rest();
  health.refused_updates = refused_updates_.load(std::memory_order_relaxed);
  health.restarts = restarts_.load(std::memory_order_relaxed);
  if (is_initialized_) {
    const int index = state_->imu->position()->covariance_index();
    health.position_sigma =
        std::sqrt(std::max(0.0, state_->covariance().diagonal().segment<3>(index).maxCoeff()));
    health.last_constrained_time = monitor_.last_constrained_time();
  }
  std::lock_guard<std::mutex> lock(health_mutex_);
  if (taken != nullptr) {
    health.last_frame_time = taken->timestamp;
    health.frame_features = static_cast<std::uint32_t>(taken->points.size());
    health.features_tried = frame_outcome_.update_candidates;
    health.features_used = frame_outcome_.updates_used;
  } else {
    health.features_tried = health_.features_tried;
    health.last_frame_time = health_.last_frame_time;
    health.frame_features = health_.frame_features;
    health.features_used = health_.features_used;
  }
  health_ = std::move(health);
}

Status VioManager::try_to_initialize() {
  double timestamp = -1.0;
  Eigen::MatrixXd covariance;
  std::vector<std::shared_ptr<Type>> order;
  // A platform that stands still after initialization needs zero-velocity updates to hold the
  // filter; when they are not asked for, the initializer waits for the platform to start
  // moving instead.
  const bool require_jerk = updater_zupt_ == nullptr;
  Status status = initializer_->initialize(timestamp, covariance, order, state_->imu, require_jerk);
  if (!status) return status;
  StateHelper::set_initial_covariance(state_, covariance, order);
  state_->timestamp = timestamp;
  startup_time_.store(timestamp, std::memory_order_release);
  track_intake_->get_feature_database()->cleanup_measurements(timestamp);
  if (state_->imu->vel().norm() > params_.zupt_max_velocity) has_moved_ = true;
  return Status::Ok();
}

Status VioManager::initialize_with_gt(Eigen::Matrix<double, 17, 1> imustate) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (is_initialized_) {
    return Status::Error(StatusCode::kRefused, "the filter is already initialized");
  }
  if (!imustate.allFinite()) {
    return Status::Error(StatusCode::kInvalidInput,
                         "initial IMU state holds a value that is not finite");
  }
  // Biases larger than any reading an IMU can make belong to no sensor: every corrected
  // reading, and so every propagation and prediction, would be meaningless or overflow.
  if (!plausible_imu_reading(imustate.segment<3>(11), imustate.segment<3>(14))) {
    return Status::Error(StatusCode::kInvalidInput,
                         "initial IMU biases exceed the largest readings of any IMU");
  }
  Eigen::Vector4d q = imustate.segment<4>(1);
  if (std::abs(q.norm() - 1.0) > 1e-3) {
    return Status::Error(
        StatusCode::kInvalidInput,
        describe_times("initial orientation is not a unit quaternion (norm ", q.norm(), ")"));
  }
  q /= q.norm();
  if (q(3) < 0.0) q = -q;
  Eigen::Matrix<double, 16, 1> x = imustate.tail<16>();
  x.head<4>() = q;
  state_->imu->set_estimate(x);
  state_->imu->set_first_estimate(x);

  // Variances in the IMU error order: dtheta (rad^2), dp (m^2), dv ((m/s)^2), db_g, db_a.
  Eigen::Matrix<double, 15, 1> variances;
  variances << Eigen::Vector3d::Constant(2.89e-4), Eigen::Vector3d::Constant(2.5e-3),
      Eigen::Vector3d::Constant(1e-4), Eigen::Vector3d::Constant(4e-4),
      Eigen::Vector3d::Constant(4e-4);
  const Eigen::MatrixXd covariance = variances.asDiagonal();
  StateHelper::set_initial_covariance(state_, covariance, {state_->imu});

  state_->timestamp = imustate(0);
  startup_time_.store(imustate(0), std::memory_order_release);
  initialization_status_ = Status::Ok();
  monitor_.restart(state_->timestamp);
  condition_ = EstimatorCondition::kTracking;
  condition_reason_ = Status::Ok();
  is_initialized_.store(true, std::memory_order_release);
  track_intake_->get_feature_database()->cleanup_measurements(state_->timestamp);
  share_state();
  publish_health(nullptr);
  return Status::Ok();
}

void VioManager::do_feature_propagate_update(const FeatureData& message) {
  const double t = message.timestamp;
  const int max_clones = params_.state_options.max_clones;
  const std::size_t min_clones = static_cast<std::size_t>(std::min(max_clones, 5));

  // Time gate: old frames are ignored, a frame at the state time is not propagated again, and
  // nothing is updated before the window holds a few clones.
  if (t < state_->timestamp) return;
  if (t == state_->timestamp) {
    if (state_->clones.size() < min_clones) return;
  } else {
    const StageTimer timer(profile_, StepProfile::kPropagation);
    // The gate above keeps frame times after the state time, so only a numerical failure is
    // refused here; the next frame propagates from the state as it was.
    if (!propagator_->propagate_and_clone(state_, t)) {
      ++refused_propagations_;
      return;
    }
    if (state_->clones.size() < min_clones || state_->timestamp != t) return;
  }
  has_moved_ = true;
  frame_outcome_.stepped = true;
  std::optional<StageTimer> selection(std::in_place, profile_, StepProfile::kTrackSelection);

  std::shared_ptr<FeatureDatabase> database = track_intake_->get_feature_database();
  const double oldest_clone_time = state_->clones.begin()->first;

  // Tracks that ended (no measurement at the state time or later).
  std::vector<std::shared_ptr<Feature>> feats_lost =
      database->features_not_containing_newer(state_->timestamp, false, true);
  // Tracks seen by the oldest clone, which leaves the window at the end of this step.
  std::vector<std::shared_ptr<Feature>> feats_marg;
  if (state_->clones.size() > min_clones) {
    feats_marg = database->features_containing(oldest_clone_time, false, true);
  }

  // Only tracks of this frame's cameras are judged lost here.
  const auto seen_by_frame_cameras = [&message](const std::shared_ptr<Feature>& f) {
    for (std::int32_t cam : {message.cam_id_left, message.cam_id_right}) {
      const auto it = f->measurements_raw.find(cam);
      if (it != f->measurements_raw.end() && !it->second.empty()) return true;
    }
    return false;
  };
  feats_lost.erase(std::remove_if(feats_lost.begin(), feats_lost.end(),
                                  [&](const std::shared_ptr<Feature>& f) {
                                    return !seen_by_frame_cameras(f) ||
                                           std::find(feats_marg.begin(), feats_marg.end(), f) !=
                                               feats_marg.end();
                                  }),
                   feats_lost.end());

  // Tracks longer than the window: landmark candidates.
  std::vector<std::shared_ptr<Feature>> feats_maxtracks;
  {
    std::vector<std::shared_ptr<Feature>> shorter;
    for (const std::shared_ptr<Feature>& f : feats_marg) {
      bool long_track = false;
      for (const auto& camera : f->measurement_times) {
        if (camera.second.size() > static_cast<std::size_t>(max_clones)) long_track = true;
      }
      (long_track ? feats_maxtracks : shorter).push_back(f);
    }
    feats_marg.swap(shorter);
  }

  // SLAM admission: after slam_delay, the longest of the long tracks (the end of
  // feats_maxtracks) become landmarks while there is room for them.
  const StateOptions& state_options = params_.state_options;
  std::vector<std::shared_ptr<Feature>> feats_slam;
  const auto landmark_count = static_cast<std::ptrdiff_t>(state_->slam_landmarks.size());
  if (state_options.max_slam_landmarks > 0 && t - startup_time_.load() >= params_.slam_delay &&
      landmark_count < state_options.max_slam_landmarks) {
    const std::ptrdiff_t n =
        std::min<std::ptrdiff_t>(state_options.max_slam_landmarks - landmark_count,
                                 static_cast<std::ptrdiff_t>(feats_maxtracks.size()));
    feats_slam.insert(feats_slam.end(), feats_maxtracks.end() - n, feats_maxtracks.end());
    feats_maxtracks.erase(feats_maxtracks.end() - n, feats_maxtracks.end());
  }

  // Landmarks already in the state: collect their new observations; a landmark whose track
  // ended in this frame's cameras, or whose updates failed repeatedly, leaves the state.
  for (const auto& entry : state_->slam_landmarks) {
    const std::shared_ptr<Landmark>& landmark = entry.second;
    std::shared_ptr<Feature> f = database->get_feature(landmark->feature_id, false);
    if (f) {
      feats_slam.push_back(f);
    } else if (landmark->camera_id == message.cam_id_left ||
               landmark->camera_id == message.cam_id_right) {
      landmark->to_marginalize = true;
    }
    if (landmark->failed_updates > 1) landmark->to_marginalize = true;
  }
  StateHelper::marginalize_slam(state_);

  std::vector<std::shared_ptr<Feature>> feats_slam_update;
  std::vector<std::shared_ptr<Feature>> feats_slam_delayed;
  for (const std::shared_ptr<Feature>& f : feats_slam) {
    (state_->slam_landmarks.count(f->id) != 0 ? feats_slam_update : feats_slam_delayed)
        .push_back(f);
  }

  // MSCKF: the longest tracks within the per-update budget.
  std::vector<std::shared_ptr<Feature>> feats_msckf;
  feats_msckf.reserve(feats_lost.size() + feats_marg.size() + feats_maxtracks.size());
  feats_msckf.insert(feats_msckf.end(), feats_lost.begin(), feats_lost.end());
  feats_msckf.insert(feats_msckf.end(), feats_marg.begin(), feats_marg.end());
  feats_msckf.insert(feats_msckf.end(), feats_maxtracks.begin(), feats_maxtracks.end());
  std::sort(feats_msckf.begin(), feats_msckf.end(),
            [](const std::shared_ptr<Feature>& a, const std::shared_ptr<Feature>& b) {
              return measurement_count(*a) < measurement_count(*b);
            });
  const auto budget = static_cast<std::size_t>(params_.state_options.max_msckf_per_update);
  if (feats_msckf.size() > budget) {
    feats_msckf.erase(feats_msckf.begin(), feats_msckf.begin() + static_cast<std::ptrdiff_t>(
                                                                     feats_msckf.size() - budget));
  }

  selection.reset();

  // Landmark updates in batches, then the new landmarks, then the MSCKF. The rows a new
  // landmark leaves beyond itself constrain only the clones, as the MSCKF's do: with the same
  // pixel noise they join the MSCKF's update, one covariance update for both.
  {
    const StageTimer timer(profile_, StepProfile::kSlamUpdate);
    const auto slam_batch =
        static_cast<std::size_t>(std::max(state_options.max_slam_per_update, 1));
    for (std::size_t first = 0; first < feats_slam_update.size(); first += slam_batch) {
      const std::size_t last = std::min(first + slam_batch, feats_slam_update.size());
      std::vector<std::shared_ptr<Feature>> batch(
          feats_slam_update.begin() + static_cast<std::ptrdiff_t>(first),
          feats_slam_update.begin() + static_cast<std::ptrdiff_t>(last));
      frame_outcome_.update_candidates += static_cast<std::uint32_t>(batch.size());
      updater_slam_->update(state_, batch);
      frame_outcome_.updates_used += static_cast<std::uint32_t>(batch.size());
    }
  }
  const bool same_pixel_noise =
      params_.msckf_options.sigma_pixel == params_.slam_options.sigma_pixel;
  {
    const StageTimer timer(profile_, StepProfile::kSlamInitialization);
    updater_slam_->delayed_init(state_, feats_slam_delayed, same_pixel_noise);
  }
  {
    const StageTimer timer(profile_, StepProfile::kMsckf);
    updater_msckf_->update(state_, feats_msckf,
                           same_pixel_noise ? &updater_slam_->remaining_information() : nullptr);
    // Tracks that could not be triangulated (too little parallax) say nothing of the state.
    frame_outcome_.update_candidates += static_cast<std::uint32_t>(updater_msckf_->last_gated());
    frame_outcome_.updates_used += static_cast<std::uint32_t>(feats_msckf.size());
  }

  const StageTimer marginalization(profile_, StepProfile::kMarginalization);
  // The MSCKF consumed its features (every one passed in is flagged discard).
  for (const std::shared_ptr<Feature>& f : feats_msckf)
    f->discard = true;
  database->cleanup();

  // Landmarks anchored in the oldest clone move to the newest before it leaves.
  {
    const StageTimer timer(profile_, StepProfile::kAnchorChange);
    updater_slam_->change_anchors(state_);
  }

  if (static_cast<int>(state_->clones.size()) > max_clones) {
    database->cleanup_measurements(oldest_clone_time);
  }
  StateHelper::marginalize_old_clone(state_);
}

}  // namespace zorvex_vio
