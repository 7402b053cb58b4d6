// zorvex_replay: runs the odometry over a recorded session, as fast as possible, and writes
// the estimated trajectory, its covariance and the filter timing.

#include <unistd.h>

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "allocation_count.hpp"
#include "zorvex_sim/session.hpp"
#include "zorvex_tools/calibration_error.hpp"
#include "zorvex_tools/session_options.hpp"
#include "zorvex_vio/core/vio_manager.hpp"
#include "zorvex_vio/propagation/propagator.hpp"
#include "zorvex_vio/state/state.hpp"
#include "zorvex_vio/state/state_helper.hpp"

namespace {

// Feeds a session's IMU readings and frames to one VioManager in a single loop. main turns the
// command line into an Options value and hands it to run, which derives the estimator's settings,
// opens the logs, and for each frame first feeds the IMU readings due, then times the filter step
// and logs its results. Per-step figures stay in vectors until the loop ends, when they are
// reduced to the summary. The exit code carries the outcome: 0 done, 1 error, 2 no session named,
// 3 estimator not initialized at the end.
constexpr const char* kUsage = R"(usage: zorvex_replay SESSION_DIR [options]

Runs the visual-inertial odometry over a recorded session folder (as written by
zorvex_simulate) in data order, as fast as possible, with the perception node's estimator
settings unless overridden.

options:
  --out DIR            output folder (default: SESSION_DIR/replay)
  --mono               use the left camera only (ignore disparities)
  --fast               also write the IMU-rate fast prediction (trajectory_fast_tum.txt)
  --threads N          worker threads of the estimator's parallel loops (OpenCV's pool;
                       default: one per core; 1 runs every step on the calling thread)
  --camera-placement calibration|board
                       camera-IMU extrinsics from the unit's calibration (rectified axes and
                       camera centres as measured, IMU per the board table; default) or from
                       the board table alone (symmetric pair, drawing axes)
  --set NAME=VALUE     override one estimator setting (repeatable); settings:
%s  --quiet              no progress bar
  -h, --help           this text

outputs in the output folder:
  trajectory_tum.txt   filter state after every frame: 't x y z qx qy qz qw', IMU pose in the
                       estimator's world (z up), Hamilton body-to-world quaternion
  covariance.txt       per frame: t and the 36 values (row-major) of the 6x6 covariance of
                       (orientation error [rad], position error [m]); the orientation error
                       dtheta is a body-frame rotation vector: R_true = R_est exp([dtheta]x)
                       (R = body-to-world), the position error is in the world frame
  timing.txt           filter-step time per frame: 't seconds'
  stages.txt           per frame: t and the seconds of each stage of the step (header names
                       them); the summary gives each stage's mean and p99
  calibration.txt      per frame: t, the camera-IMU time offset (s), and the calibration's
                       errors against the session's truth: rotation (deg), translation (m),
                       time offset (s), the largest over the cameras; with the camera poses
                       estimated also the filter's standard deviations of camera 0's rotation
                       (deg) and position (m), largest axis
  summary.txt          what is printed at the end, with the camera-IMU calibration's error
                       against the session's true one
)";

struct Options {
  std::string session;
  // Stays empty while the arguments are read; main then derives it from the session folder.
  std::string out;
  bool mono = false;
  bool fast = false;
  zorvex_tools::CameraPlacement placement = zorvex_tools::CameraPlacement::kCalibration;
  bool progress = true;
  int threads = -1;  ///< OpenCV's thread count; -1 keeps its default
  // NAME=VALUE texts in command-line order; run applies them on top of the settings derived from
  // the session.
  std::vector<std::string> settings;
};

// Builds one row per setting from the table in option_settings(), so the help text follows that
// table without being edited here.
std::string settings_help() {
  std::string text;
  for (const auto& s : zorvex_tools::option_settings()) {
    char line[200];
    std::snprintf(line, sizeof line, "                         %-30s %s\n", s.name.c_str(),
                  s.description.c_str());
    text += line;
  }
  return text;
}

void print_usage(std::FILE* to) {
  // kUsage is itself the format string, and its single %s receives the settings table. A literal
  // percent sign added to the text must be written as %%, or it is read as another conversion.
  std::fprintf(to, kUsage, settings_help().c_str());
}

// Nearest-rank percentile: sorts its own copy, so the caller's vector keeps frame order, and
// rounds p * (n - 1) to the closest index. With 100 values and p = 0.99 that is 98.01 + 0.5, cut
// to 98, the second largest; with 5 values it is 4.46, cut to 4, the maximum. p = 1.0 gives the
// maximum, and an empty list gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

/// The estimate as a TUM line: JPL q_GtoI has the numbers of the Hamilton body-to-world
/// quaternion.
void write_pose(std::ofstream& out, double t, const Eigen::Vector4d& q_GtoI,
                const Eigen::Vector3d& p_IinG) {
  // The vector holds x, y, z, w in that order, which is also the order of a TUM line, so the
  // numbers go out without a conjugation or reordering.
  out << std::fixed << std::setprecision(9) << t << ' ' << p_IinG.x() << ' ' << p_IinG.y() << ' '
      << p_IinG.z() << ' ' << q_GtoI.x() << ' ' << q_GtoI.y() << ' ' << q_GtoI.z() << ' '
      << q_GtoI.w() << '\n';
}

// Draws a one-line bar on stderr, and only when stderr is a terminal, so redirected logs stay free
// of carriage returns. The total is raised to at least 1 because update divides by it.
class ProgressBar {
 public:
  ProgressBar(bool enabled, std::size_t total)
      : enabled_(enabled && isatty(STDERR_FILENO)), total_(std::max<std::size_t>(total, 1)) {}

  // Expects done <= total; a larger value would make the count of dots negative. For 7 of 200
  // frames, 700 / 200 gives 3 percent and 40 * 3 / 100 gives 1 filled cell.
  void update(std::size_t done) {
    if (!enabled_) return;
    const int percent = static_cast<int>(100 * done / total_);
    // Redraws when the whole percentage changes, so a session of many thousand frames costs about
    // a hundred writes.
    if (percent == last_) return;
    last_ = percent;
    const int width = 40;
    const int filled = width * percent / 100;
    std::fprintf(stderr, "\r[%s%s] %3d%% frame %zu/%zu", std::string(filled, '#').c_str(),
                 std::string(width - filled, '.').c_str(), percent, done, total_);
    std::fflush(stderr);
  }

  ~ProgressBar() {
    // Ends the bar's line. It also runs while an exception leaves run, so the error message that
    // main prints starts on a line of its own.
    if (enabled_) std::fprintf(stderr, "\n");
  }

 private:
  bool enabled_;
  std::size_t total_;
  // No real percentage equals -1, so the first update draws even at 0 percent.
  int last_ = -1;
};

// Returns the process exit code for a finished replay; unusable input or an output folder that
// cannot be written is reported by throwing, which main turns into exit code 1.
int run(const Options& o) {
  const zorvex_sim::Session session = zorvex_sim::read_session(o.session);
  // The first and last readings are used below for the session's duration and the initialization
  // delay, so an empty list has to stop here.
  if (session.imu.empty()) throw std::runtime_error("session has no IMU readings");

  zorvex_vio::VioManagerOptions params =
      zorvex_tools::options_for_session(session.calibration, o.mono, o.placement);
  for (const std::string& s : o.settings)
    zorvex_tools::apply_setting(params, s);
  zorvex_vio::VioManager vio(params);
  // After the manager, whose first construction sets OpenCV's pool to its default.
  if (o.threads > 0) cv::setNumThreads(o.threads);

  // The result is not looked at: an existing folder is the usual case, and a folder that could not
  // be made shows up when the streams below fail to open. One level is created, so the parent must
  // exist.
  mkdir(o.out.c_str(), 0755);
  std::ofstream trajectory(o.out + "/trajectory_tum.txt");
  std::ofstream covariance(o.out + "/covariance.txt");
  std::ofstream timing(o.out + "/timing.txt");
  std::ofstream calibration(o.out + "/calibration.txt");
  std::ofstream stages(o.out + "/stages.txt");
  std::ofstream fast;
  if (!trajectory || !covariance || !timing || !calibration || !stages) {
    throw std::runtime_error("cannot write into output folder " + o.out);
  }
  trajectory << "# timestamp x y z qx qy qz qw (IMU pose, Hamilton body-to-world)\n";
  covariance << "# timestamp, 6x6 covariance of (dtheta body [rad], dp world [m]) row-major\n";
  timing << "# timestamp filter_step_seconds\n";
  stages << "# timestamp";
  // The column names come from the same table that labels the stages in the summary; the values
  // follow in the same index order.
  for (const char* name : zorvex_vio::StepProfile::kNames)
    stages << " '" << name << "'";
  stages << " total (seconds)\n";
  calibration << "# timestamp time_offset_s, then errors against the true calibration: "
                 "rotation_deg translation_m time_offset_s (largest over the cameras)\n";
  if (o.fast) {
    fast.open(o.out + "/trajectory_fast_tum.txt");
    fast << "# timestamp x y z qx qy qz qw (IMU-rate prediction)\n";
  }

  // These vectors and stage_seconds gain one entry per frame taken while the estimator is
  // initialized, in step with each other. The summary relies on this when it tests step_seconds
  // alone before dividing by the size of the others.
  std::vector<double> step_seconds;
  std::vector<double> step_allocations;
  std::array<std::vector<double>, zorvex_vio::StepProfile::kStageCount> stage_seconds;
  ProgressBar progress(o.progress, session.frames.size());
  // Started after the session is loaded and the estimator built, so neither counts in the
  // real-time factor. Writing the logs does count.
  const auto wall_start = std::chrono::steady_clock::now();
  std::size_t next_imu = 0;
  // Measurements the estimator refused: how many, and the first reason of each stream.
  std::size_t refused_imu = 0;
  std::size_t refused_frames = 0;
  // Frames per estimator condition, the first reason of degraded and lost, and per frame the
  // condition with the tracks used (health.txt).
  std::array<std::size_t, 4> condition_frames{};
  // Indexed by the numeric value of EstimatorCondition, like condition_frames, so a condition
  // added to the enum needs both arrays enlarged.
  std::array<std::string, 4> first_reason;
  std::ofstream health_log(o.out + "/health.txt");
  std::string first_imu_refusal;
  std::string first_frame_refusal;
  // Counts a refusal and keeps the text of the first one, so the summary stays short even if
  // thousands of measurements are refused for the same reason.
  const auto note = [](const zorvex_vio::Status& status, std::size_t& count, std::string& first) {
    if (status) return;
    if (count++ == 0) first = status.to_string();
  };
  // Feeds one reading and, with --fast, writes the prediction at that reading's own time. The
  // reading goes in first so that the prediction can reach its timestamp; before initialization
  // there is no state to predict from.
  const auto feed_imu = [&](const zorvex_vio::ImuData& imu) {
    note(vio.feed_measurement_imu(imu), refused_imu, first_imu_refusal);
    if (!o.fast || !vio.initialized()) return;
    Eigen::Matrix<double, 13, 1> prediction;
    Eigen::Matrix<double, 12, 12> prediction_covariance;
    if (vio.predict_imu_rate(imu.timestamp, prediction, prediction_covariance)) {
      // The prediction starts with the four quaternion values, followed by the three of the
      // position.
      write_pose(fast, imu.timestamp, prediction.head<4>(), prediction.segment<3>(4));
    }
  };

  for (std::size_t f = 0; f < session.frames.size(); ++f) {
    // A copy, because --mono changes the disparities and the session is const.
    zorvex_vio::FeatureData frame = session.frames[f].data;
    if (o.mono) std::fill(frame.disparities.begin(), frame.disparities.end(), 0.0f);
    // A frame reaches the host after the IMU reading that follows it.
    while (next_imu < session.imu.size() &&
           (next_imu == 0 || session.imu[next_imu - 1].data.timestamp <= frame.timestamp)) {
      // Feeds up to and including the first reading later than the frame. For a frame at 1.000 s
      // and readings at 0.995, 1.000 and 1.005 s, all three go in: 1.000 is not yet later than the
      // frame, so 1.005 follows. The test for next_imu == 0 keeps the look back at the previous
      // reading inside the array.
      feed_imu(session.imu[next_imu++].data);
    }
    // The count and the clock enclose just the frame's feed. IMU feeding, the progress bar and the
    // logging stay outside, so they do not add to the step figures.
    zorvex_tools::AllocationCount::start();
    const auto step_start = std::chrono::steady_clock::now();
    const zorvex_vio::Status taken = vio.feed_measurement_feature(frame);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - step_start).count();
    const auto allocations = static_cast<double>(zorvex_tools::AllocationCount::stop());
    progress.update(f + 1);
    note(taken, refused_frames, first_frame_refusal);
    const zorvex_vio::EstimatorHealth health = vio.health();
    condition_frames[static_cast<std::size_t>(health.condition)] += 1;
    if (health.condition == zorvex_vio::EstimatorCondition::kDegraded ||
        health.condition == zorvex_vio::EstimatorCondition::kLost) {
      // Keeps the first occurrence only. The stored text begins with the frame's time, so it is
      // never empty afterwards and the emptiness test is enough to mark it as taken.
      std::string& first = first_reason[static_cast<std::size_t>(health.condition)];
      if (first.empty())
        first = zorvex_vio::describe_fixed(3, frame.timestamp, " s: ") + health.reason.detail();
    }
    // Written for each frame, also before initialization: time, condition, features used, features
    // tried, features in the frame.
    health_log << std::fixed << std::setprecision(6) << frame.timestamp << ' '
               << zorvex_vio::to_string(health.condition) << ' ' << health.features_used << ' '
               << health.features_tried << ' ' << health.frame_features << '\n';
    // Asked after the feed, so the frame that completes initialization is included in the timing
    // and trajectory. Earlier frames leave no line in those files, and their steps do not pull the
    // mean down.
    if (!vio.initialized()) continue;
    step_seconds.push_back(seconds);
    step_allocations.push_back(allocations);
    timing << std::fixed << std::setprecision(9) << frame.timestamp << ' ' << seconds << '\n';
    const zorvex_vio::StepProfile& profile = vio.last_step_profile();
    stages << std::fixed << std::setprecision(9) << frame.timestamp;
    // profile.seconds must have no more entries than kStageCount, the size of stage_seconds.
    for (std::size_t k = 0; k < profile.seconds.size(); ++k) {
      stages << ' ' << profile.seconds[k];
      stage_seconds[k].push_back(profile.seconds[k]);
    }
    stages << ' ' << profile.total << '\n';

    const std::shared_ptr<zorvex_vio::State> state = vio.get_state();
    const zorvex_tools::CalibrationError calibration_error =
        zorvex_tools::calibration_error(*state, session.truth.rig);
    calibration << std::fixed << std::setprecision(9) << frame.timestamp << ' '
                << state->camera_time_offset->estimate()(0, 0) << ' '
                << calibration_error.rotation_deg << ' ' << calibration_error.translation_m << ' '
                << calibration_error.time_offset_s;
    // The filter's own standard deviations of camera 0's pose (largest axis), when estimated.
    const auto& camera0 = state->camera_extrinsics.at(0);
    if (state->options.estimate_camera_extrinsics) {
      const Eigen::MatrixXd P = zorvex_vio::StateHelper::get_marginal_covariance(
          state, {camera0->orientation(), camera0->position()});
      // The marginal covariance follows the order of the list passed in: orientation in the
      // top-left 3x3 block, position in the bottom-right one. The largest diagonal variance is
      // turned into a standard deviation, so 1e-4 rad^2 becomes 0.01 rad, written as 0.573 deg.
      calibration << ' ' << std::sqrt(P.topLeftCorner<3, 3>().diagonal().maxCoeff()) * 180.0 / M_PI
                  << ' ' << std::sqrt(P.bottomRightCorner<3, 3>().diagonal().maxCoeff());
    }
    calibration << '\n';

    // The trajectory and covariance lines carry the filter state's own timestamp, while the
    // timing, stages, calibration and health lines carry the frame's. Match them across files with
    // that in mind.
    write_pose(trajectory, state->timestamp, state->imu->quat(), state->imu->pos());
    // Orientation is listed before position, which fixes the row and column order promised in the
    // header of covariance.txt.
    const Eigen::MatrixXd pose_covariance = zorvex_vio::StateHelper::get_marginal_covariance(
        state, {state->imu->orientation(), state->imu->position()});
    // The filter's orientation error is left-multiplicative on q_GtoI; written as a body-frame
    // error of the body-to-world rotation it is the same vector (R_ItoG = R_GtoI^T).
    covariance << std::fixed << std::setprecision(9) << state->timestamp << std::scientific
               << std::setprecision(9);
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 6; ++c)
        covariance << ' ' << pose_covariance(r, c);
    }
    covariance << '\n';
  }
  // Readings after the last frame are fed too, so the fast prediction runs to the end of the
  // recording and refusals among them are counted.
  while (next_imu < session.imu.size())
    feed_imu(session.imu[next_imu++].data);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  const double duration = session.imu.back().data.timestamp - session.imu.front().data.timestamp;
  double mean = 0.0;
  for (double s : step_seconds)
    mean += s;
  if (!step_seconds.empty()) mean /= static_cast<double>(step_seconds.size());
  // Reused for each formatted piece below; snprintf cuts a piece that does not fit instead of
  // writing past the end. The pieces are gathered in text.
  char summary[1024];
  std::snprintf(
      summary, sizeof summary,
      "session %s: %.1f s, %zu frames, %zu IMU readings\n"
      "initialized: %s at %.3f s after the first reading\n"
      "filter step over %zu frames: mean %.3f ms, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n"
      "wall time %.2f s, real-time factor %.1fx\n",
      o.session.c_str(), duration, session.frames.size(), session.imu.size(),
      vio.initialized() ? "yes" : "no",
      vio.initialized() ? vio.initialized_time() - session.imu.front().data.timestamp : -1.0,
      step_seconds.size(), 1e3 * mean, 1e3 * percentile(step_seconds, 0.5),
      1e3 * percentile(step_seconds, 0.99), 1e3 * percentile(step_seconds, 1.0), wall,
      wall > 0.0 ? duration / wall : 0.0);
  std::string text = summary;
  if (!vio.initialized()) {
    text += "not initialized: " + vio.initialization_status().to_string() + "\n";
  }
  {
    const zorvex_vio::EstimatorHealth health = vio.health();
    std::snprintf(summary, sizeof summary,
                  "estimator condition per frame: %zu initializing, %zu tracking, %zu degraded, "
                  "%zu lost; restarts %llu\n",
                  condition_frames[0], condition_frames[1], condition_frames[2],
                  condition_frames[3], static_cast<unsigned long long>(health.restarts));
    text += summary;
    if (!health.reason.ok()) {
      text += std::string("at the end: ") + zorvex_vio::to_string(health.condition) + ", " +
              health.reason.detail() + "\n";
    }
    // 2 and 3 are degraded and lost, in the same numbering as the counts printed above.
    for (std::size_t k : {2, 3}) {
      if (!first_reason[k].empty()) {
        text += std::string("first ") +
                zorvex_vio::to_string(static_cast<zorvex_vio::EstimatorCondition>(k)) + " at " +
                first_reason[k] + "\n";
      }
    }
  }
  if (refused_imu > 0) {
    text += "refused IMU readings: " + std::to_string(refused_imu) +
            " (first: " + first_imu_refusal + ")\n";
  }
  if (refused_frames > 0) {
    text += "refused frames: " + std::to_string(refused_frames) +
            " (first: " + first_frame_refusal + ")\n";
  }
  if (!step_seconds.empty() && zorvex_tools::AllocationCount::available()) {
    double allocation_mean = 0.0;
    for (double a : step_allocations)
      allocation_mean += a;
    allocation_mean /= static_cast<double>(step_allocations.size());
    std::snprintf(summary, sizeof summary,
                  "heap allocations per filter step (any thread): mean %.0f, p50 %.0f, p99 %.0f, "
                  "max %.0f\n",
                  allocation_mean, percentile(step_allocations, 0.5),
                  percentile(step_allocations, 0.99), percentile(step_allocations, 1.0));
    text += summary;
  }
  if (!step_seconds.empty()) {
    text += "stages (ms, mean / p99 over the filter's frames):";
    for (std::size_t k = 0; k < stage_seconds.size(); ++k) {
      double stage_mean = 0.0;
      for (double v : stage_seconds[k])
        stage_mean += v;
      // Safe from division by zero because a stage gets its entry on the same frames as
      // step_seconds, which was just found not empty.
      stage_mean /= static_cast<double>(stage_seconds[k].size());
      std::snprintf(summary, sizeof summary, "%s %s %.3f / %.3f", k == 0 ? "" : ",",
                    zorvex_vio::StepProfile::kNames[k], 1e3 * stage_mean,
                    1e3 * percentile(stage_seconds[k], 0.99));
      text += summary;
    }
    text += "\n";
  }
  if (vio.initialized()) {
    const zorvex_tools::CalibrationError e =
        zorvex_tools::calibration_error(*vio.get_state(), session.truth.rig);
    std::snprintf(summary, sizeof summary,
                  "camera-IMU calibration at the end, against the truth: rotation %.3f deg, "
                  "translation %.2f mm, time offset %.2f ms\n",
                  e.rotation_deg, 1e3 * e.translation_m, 1e3 * e.time_offset_s);
    text += summary;
  }
  std::fputs(text.c_str(), stdout);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before the next line prints.
  std::ofstream(o.out + "/summary.txt") << text;
  std::printf("trajectory: %s/trajectory_tum.txt\n", o.out.c_str());
  // Lets a script tell a replay that ended without an initialized estimator from one that failed
  // with an error.
  return vio.initialized() ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      // Takes the next argument as the option's value and moves i past it, so the loop does not
      // read it again as an option. Whatever follows is taken, even if it starts with a dash.
      const auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "-h" || arg == "--help") {
        print_usage(stdout);
        return 0;
      } else if (arg == "--out") {
        o.out = value();
      } else if (arg == "--mono") {
        o.mono = true;
      } else if (arg == "--camera-placement") {
        o.placement = zorvex_tools::camera_placement(value());
      } else if (arg == "--fast") {
        o.fast = true;
      } else if (arg == "--threads") {
        const std::string text = value();
        int threads = 0;
        try {
          // A text that is not a number leaves threads at 0, so it meets the same check and the
          // same message as a number below 1.
          threads = zorvex_tools::to_int(text);
        } catch (const std::invalid_argument&) {
        }
        if (threads < 1) {
          throw std::invalid_argument("--threads needs a whole number >= 1, not '" + text + "'");
        }
        o.threads = threads;
      } else if (arg == "--quiet") {
        o.progress = false;
      } else if (arg == "--set") {
        o.settings.push_back(value());
      } else if (!arg.empty() && arg[0] == '-') {
        throw std::invalid_argument("unknown option " + arg);
      } else if (o.session.empty()) {
        o.session = arg;
      } else {
        throw std::invalid_argument("more than one session folder given");
      }
    }
    if (o.session.empty()) {
      print_usage(stderr);
      return 2;
    }
    // Done after the loop, so --out may stand before or after the session folder.
    if (o.out.empty()) o.out = o.session + "/replay";
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorvex_replay: %s\n", e.what());
    return 1;
  }
}
