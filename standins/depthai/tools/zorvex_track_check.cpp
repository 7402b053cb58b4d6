// Measures the simulated camera's image feature tracker against the scene: renders the rectified
// left images a device would deliver (texture, motion blur, read noise), tracks them as the
// perception node's graph configures the tracker, and compares every followed corner with the
// true projection of the surface point it started on.
//
//   zorvex_track_check [--board B] [--scene S] [--seed N] [--duration s] [--unit realistic|ideal]
//                      [--target N] [--window W] [--levels L] [--image FILE.png]
//                      [--per-second] [--exposure S] [--noise GREY_LEVELS]
//
// Prints the tracks' pixel error (median, 95th percentile, share beyond 1 and 3 pixels: a track
// 3 pixels off has slipped to another corner), corners per frame, track lengths, and the cost of
// rendering, exposing and tracking per frame. Runs as fast as it can (no real time). --image
// writes the frame at the middle of the run with its corners (green: within a pixel of the
// truth, red: further off); --per-second prints the figures of every second of the scene;
// --exposure (default 0.007 s) and --noise (default 2 grey levels) change the sensor.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "zorvex_dai_sim/corner_tracker.hpp"
#include "zorvex_dai_sim/device_config.hpp"
#include "zorvex_dai_sim/exposure.hpp"
#include "zorvex_dai_sim/scene_renderer.hpp"
#include "zorvex_dai_sim/track_truth.hpp"
#include "zorvex_sim/rng.hpp"
#include "zorvex_sim/simulator.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  const auto k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  return v[k];
}

int usage() {
  std::fprintf(stderr,
               "usage: zorvex_track_check [--board B] [--scene S] [--seed N] [--duration s] "
               "[--unit realistic|ideal] [--target N] [--window W] [--levels L] [--image FILE.png] "
               "[--per-second]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zorvex_dai_sim::VirtualDeviceConfig device;
  device.board = "DM9098";
  device.duration = 30.0;
  // The tracker as the perception node's graph sets it up.
  dai::RawFeatureTrackerConfig tracker;
  tracker.cornerDetector.type = dai::RawFeatureTrackerConfig::CornerDetector::Type::SHI_THOMASI;
  tracker.motionEstimator.type =
      dai::RawFeatureTrackerConfig::MotionEstimator::Type::LUCAS_KANADE_OPTICAL_FLOW;
  tracker.motionEstimator.opticalFlow.pyramidLevels = 4;
  tracker.motionEstimator.opticalFlow.searchWindowWidth = 9;
  tracker.motionEstimator.opticalFlow.searchWindowHeight = 9;
  zorvex_dai_sim::ExposureOptions exposure;
  std::string image_path;
  bool per_second = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--per-second") {
      per_second = true;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const std::string v = argv[++i];
    if (a == "--board") {
      device.board = v;
    } else if (a == "--scene") {
      device.scene = v;
    } else if (a == "--seed") {
      device.seed = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--duration") {
      device.duration = std::atof(v.c_str());
    } else if (a == "--unit") {
      if (v != "realistic" && v != "ideal") return usage();
      device.realisticUnit = v == "realistic";
    } else if (a == "--target") {
      tracker.cornerDetector.numTargetFeatures = std::atoi(v.c_str());
    } else if (a == "--window") {
      tracker.motionEstimator.opticalFlow.searchWindowWidth = std::atoi(v.c_str());
      tracker.motionEstimator.opticalFlow.searchWindowHeight = std::atoi(v.c_str());
    } else if (a == "--exposure") {
      exposure.exposure_time = std::atof(v.c_str());
    } else if (a == "--noise") {
      exposure.read_noise = std::atof(v.c_str());
    } else if (a == "--image") {
      image_path = v;
    } else if (a == "--levels") {
      tracker.motionEstimator.opticalFlow.pyramidLevels = std::atoi(v.c_str());
    } else {
      return usage();
    }
  }
  if (!(device.duration > 0.0)) return usage();

  try {
    const bool builtin = device.scene == "room_walk" || device.scene == "room_walk_moving";
    const zorvex_sim::Scene scene =
        builtin ? zorvex_sim::builtin_scene(device.scene, device.duration)
                : zorvex_sim::recorded_scene(device.scene, 0.0, zorvex_sim::PoseFileFormat::kAuto,
                                             device.duration);
    const zorvex_sim::StereoRig rig = zorvex_dai_sim::device_rig(device);
    const zorvex_dai_sim::SceneRenderer renderer(scene.room, zorvex_sim::splitmix64(device.seed));
    zorvex_dai_sim::CornerTracker corner_tracker(tracker);
    zorvex_dai_sim::TrackTruth truth(renderer);

    std::vector<double> errors;
    // Errors by the age of the track (frames followed): 1-4, 5-14, 15-29, 30 and more.
    const std::uint32_t age_edges[] = {1, 5, 15, 30};
    std::vector<double> by_age[4];
    std::vector<double> second;  // this second's errors (--per-second)
    // Per step of a corner that moved over a pixel: error change along the motion (px) and that
    // over the motion's length.
    std::vector<double> along, relative;
    std::map<std::uint32_t, zorvex_dai_sim::TrackTruth::Observation> previous;
    std::map<std::uint32_t, std::uint32_t> lengths;  // id -> frames followed
    double render_ms = 0.0, track_ms = 0.0;
    std::size_t frames = 0, corners = 0;
    const Eigen::Matrix3d R_CtoI = rig.R_ItoC().transpose();
    const Eigen::Vector3d p_CinI = -R_CtoI * rig.p_IinC(0);
    const double t_end =
        std::min(scene.trajectory.end_time(), scene.trajectory.start_time() + device.duration);
    for (double t = scene.trajectory.start_time() + 0.0125; t <= t_end; t += 0.05, ++frames) {
      const zorvex_sim::TrajectoryState s = scene.trajectory.evaluate(t);
      zorvex_dai_sim::View view;
      view.R_CtoG = s.R_ItoG * R_CtoI;
      view.p_CinG = s.p_IinG + s.R_ItoG * p_CinI;
      view.fx = rig.fx, view.fy = rig.fy, view.cx = rig.cx, view.cy = rig.cy;
      view.width = rig.width, view.height = rig.height;
      auto t0 = Clock::now();
      const cv::Mat image = zorvex_dai_sim::capture(
          renderer, view, zorvex_dai_sim::camera_motion(s, view.R_CtoG, view.p_CinG), exposure,
          zorvex_sim::splitmix64(device.seed ^ frames));
      render_ms += ms_since(t0);
      t0 = Clock::now();
      const auto features = corner_tracker.track(image);
      track_ms += ms_since(t0);
      corners += features.size();
      const auto observed = truth.observe(view, features);
      std::vector<double> e;
      for (const auto& o : observed) {
        e.push_back(o.error.norm());
        // The error's change along the corner's true motion since the last frame: negative when
        // the tracker lags behind the motion, positive when it overshoots.
        const auto last = previous.find(o.id);
        if (last != previous.end() && std::isfinite(e.back())) {
          const Eigen::Vector2d motion = o.truth - last->second.truth;
          if (motion.norm() > 1.0) {
            along.push_back((o.error - last->second.error).dot(motion.normalized()));
            relative.push_back(along.back() / motion.norm());
          }
        }
      }
      previous.clear();
      for (const auto& o : observed)
        previous[o.id] = o;
      errors.insert(errors.end(), e.begin(), e.end());
      if (!image_path.empty() && frames == static_cast<std::size_t>(10.0 * device.duration)) {
        cv::Mat shown;
        cv::cvtColor(image, shown, cv::COLOR_GRAY2BGR);
        std::size_t k = 0;
        for (const auto& f : features) {
          const bool off = f.age > 0 && k < e.size() && e[k++] > 1.0;
          cv::circle(shown, cv::Point2f(f.position.x, f.position.y), 3,
                     off ? cv::Scalar(0, 0, 255) : cv::Scalar(0, 200, 0));
        }
        cv::imwrite(image_path, shown);
      }
      if (per_second) {
        second.insert(second.end(), e.begin(), e.end());
        if ((frames + 1) % 20 == 0) {
          std::size_t off = 0;
          for (const double x : second)
            off += x > 3.0;
          std::printf(
              "  %5.1f s: %3zu corners, error median %.2f px, 95th pct %.2f px, beyond 3 px "
              "%.1f %%\n",
              t - scene.trajectory.start_time(), features.size(), quantile(second, 0.5),
              quantile(second, 0.95),
              100.0 * off / std::max<double>(1.0, static_cast<double>(second.size())));
          second.clear();
        }
      }
      std::size_t followed = 0;
      for (const auto& f : features) {
        if (f.age == 0) continue;
        int bucket = 0;
        while (bucket < 3 && f.age >= age_edges[bucket + 1])
          ++bucket;
        if (followed < e.size()) by_age[bucket].push_back(e[followed++]);
      }
      for (const auto& f : features)
        lengths[f.id] = f.age + 1;
    }
    std::size_t over1 = 0, over3 = 0;
    for (const double e : errors)
      over1 += e > 1.0, over3 += e > 3.0;
    std::vector<double> length;
    for (const auto& kv : lengths)
      length.push_back(kv.second);
    const double n = std::max<double>(1.0, static_cast<double>(errors.size()));
    std::printf(
        "%s seed %llu %s, %zu frames: %.0f corners/frame, track length median %.0f frames "
        "(90th pct %.0f)\n"
        "  error of followed corners (%zu observations): median %.3f px, 95th pct %.3f px, "
        "99th pct %.2f px; beyond 1 px %.2f %%, beyond 3 px (wrong corner) %.2f %%\n"
        "  per frame: render + expose %.1f ms, track %.1f ms\n",
        device.board.c_str(), static_cast<unsigned long long>(device.seed), device.scene.c_str(),
        frames, static_cast<double>(corners) / std::max<std::size_t>(1, frames),
        quantile(length, 0.5), quantile(length, 0.9), errors.size(), quantile(errors, 0.5),
        quantile(errors, 0.95), quantile(errors, 0.99), 100.0 * over1 / n, 100.0 * over3 / n,
        render_ms / std::max<std::size_t>(1, frames), track_ms / std::max<std::size_t>(1, frames));
    double along_mean = 0.0, relative_mean = 0.0;
    for (std::size_t i = 0; i < along.size(); ++i)
      along_mean += along[i], relative_mean += relative[i];
    along_mean /= std::max<double>(1.0, static_cast<double>(along.size()));
    relative_mean /= std::max<double>(1.0, static_cast<double>(along.size()));
    std::printf(
        "  per step of a moving corner, error change along its motion: mean %+.3f px "
        "(%+.2f %% of the step), median %+.3f px\n",
        along_mean, 100.0 * relative_mean, quantile(along, 0.5));
    std::printf("  by track age (median / 95th pct px):");
    const char* age_names[] = {"1-4", "5-14", "15-29", "30+"};
    for (int b = 0; b < 4; ++b)
      std::printf(" %s frames %.2f / %.2f;", age_names[b], quantile(by_age[b], 0.5),
                  quantile(by_age[b], 0.95));
    std::printf("\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorvex_track_check: %s\n", e.what());
    return 2;
  }
}
