// zorvex_simulate: writes a simulated stereo + IMU session folder (see SESSION_FORMAT.md), or a
// recording of the simulated camera in the ASL folder layout.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <Eigen/Geometry>

#include "zorvex_sim/simulator.hpp"
#ifdef ZORVEX_SIMULATE_ASL
#include "zorvex_dai_sim/asl_recording.hpp"
#endif

namespace {

// Command-line front end of the simulator. It collects the arguments into a map, rejects unknown
// or conflicting ones, and turns the rest into SimulationOptions. It then builds a scene from a
// recorded or built-in motion and follows one of two paths: an ASL recording, if that support is
// compiled in, or a simulated session that is written to disk and summarised on stdout. Exit
// status is 0 on success or help, 1 when an exception reaches main, and 2 for a usage error.
// Defaults quoted in this text are literals, so a changed default has to be changed here too.
const char* kUsage = R"(Usage: zorvex_simulate --out DIR [options]
       zorvex_simulate --asl DIR [options]

Writes a simulated session (IMU readings, tracked stereo features, ground truth, calibration,
landmarks) into DIR. The same options and seed always give the same session.

With --asl, writes a recording in the ASL folder layout (DIR/mav0/cam0, cam1, imu0 and ground
truth) instead: raw images of the unit's two distorted (radial-tangential) mono cameras rendered
from the scene, IMU readings, and the IMU's true pose as ground truth; the recording's body frame
is the IMU. Of the options below only the motion ones, --seed, --duration, --imu-rate,
--camera-rate, --board and --unit apply, and:
  --asl-size WxH           raw image size (default 752x480)
  --asl-position-groundtruth
                           ground truth as a prism's positions (leica0) instead of poses

Motion (one of):
  --scenario NAME          built-in motion: room_walk (default; 3.5 s standing still, then a
                           handheld walk around an 8 x 6 x 3 m room), room_walk_moving
                           (walking from the first instant) or room_walk_stops (room_walk
                           with 5 s standstills from 12 s, 24 s, 36 s, ...)
  --trajectory FILE        recorded motion: EuRoC state/pose CSV or TUM pose file (Hamilton
                           body-to-world quaternions); a smooth B-spline is fitted to it and the
                           room is a box around it
  --format F               auto (default), euroc or tum
  --knot-spacing S         spline knot spacing for recorded motion in s (default: automatic,
                           max(0.05, two sample periods))

Session:
  --seed N                 random seed (default 1)
  --duration S             seconds of session (default 60; 0 = whole trajectory)
  --imu-rate HZ            IMU rate (default 200)
  --camera-rate HZ         frame rate (default 20)
  --board NAME             camera board profile for the IMU mounting: DM2080, BC2087, DM9098,
                           NG9097, anything else = identity mounting (default "default")
  --unit realistic|ideal   realistic (default): one unit built within factory tolerances,
                           drawn from the seed (rectification, camera placement, intrinsics,
                           IMU mounting, a camera clock a few ms off); calibration.yaml holds
                           what its factory calibration measures and
                           groundtruth_calibration.yaml the truth. ideal: the drawing exactly
  --distortion MODEL,K1,K2,K3,K4
                           a single distorted left camera instead of the rectified pair:
                           radtan (k1, k2, p1, p2) or equidistant (fisheye k1..k4); features
                           then carry no disparity
  --separate-imu-times     sample gyroscope and accelerometer at their own jittered times
  --depth-every N          also render the depth image of every N-th frame into DIR/depth/
                           as 16-bit PNG in millimetres (default 0 = none)

Noise:
  --gyro-noise D           gyroscope white noise, rad/s/sqrt(Hz) (default 0.001)
  --gyro-walk D            gyroscope bias random walk, rad/s^2/sqrt(Hz) (default 5e-5)
  --accel-noise D          accelerometer white noise, m/s^2/sqrt(Hz) (default 0.01)
  --accel-walk D           accelerometer bias random walk, m/s^3/sqrt(Hz) (default 0.002)
  --pixel-noise PX         feature position noise per axis (default 1)
  --disparity-noise PX     stereo matcher noise before 1/16 px quantisation (default 0.05)
  --depth-dropout F        share of pixels without depth, whose features get disparity 0
                           (default 0.02)
  --noiseless              all of the above 0, and zero initial IMU biases

Features:
  --max-features N         per-frame cap (default 240)
  --outlier-fraction F     share of tracks that are outliers (default 0.03)
  --track-end-probability P  chance per frame that a visible track ends (default 0.03)
  --landmark-density D     landmarks per square metre of wall, floor and ceiling (default 25)

  -h, --help               this text
)";

// Ends the process with status 2, distinct from the 1 that main returns for runtime failures. The
// parsers below rely on it never returning: they use their result straight after the check.
// Because it exits rather than throws, a call from inside main's try block does not reach the
// catch.
[[noreturn]] void usage_error(const std::string& what) {
  std::fprintf(stderr, "zorvex_simulate: %s\nTry 'zorvex_simulate --help'.\n", what.c_str());
  std::exit(2);
}

// Accepts a value only if strtod consumes the whole string, so "12abc" is refused because parsing
// stops at 'a'. The empty string needs its own test, since there the end pointer also sits on the
// terminator. The finite check turns away "inf", "nan" and overflowing input such as "1e999".
double to_number(const std::string& option, const std::string& v) {
  char* end = nullptr;
  const double d = std::strtod(v.c_str(), &end);
  if (v.empty() || *end != '\0' || !std::isfinite(d))
    usage_error(option + ": '" + v + "' is not a number");
  return d;
}

// Parses base 10 and accepts the value only when nothing is left over and it lies in [lo, hi],
// both ends included. "20.5" stops at the point and "0x10" at the 'x', so both are refused instead
// of being cut to 20 and 0.
long long to_integer(const std::string& option, const std::string& v, long long lo, long long hi) {
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || n < lo || n > hi)
    usage_error(option + ": '" + v + "' is not an integer in [" + std::to_string(lo) + ", " +
                std::to_string(hi) + "]");
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zorvex_sim;
  // Options that stand alone. Any other argument starting with "--" takes the next one as its
  // value, so a new switch must be listed here or it would swallow its neighbour. It must be in
  // the known set below as well.
  const std::set<std::string> flags = {"--separate-imu-times", "--noiseless",
                                       "--asl-position-groundtruth", "-h", "--help"};
  // Keyed by option name, so a repeated option keeps its last value: "--seed 1 --seed 2" runs with
  // seed 2.
  std::map<std::string, std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (flags.count(a)) {
      args[a] = "1";
    } else if (a.rfind("--", 0) == 0) {
      if (i + 1 >= argc) usage_error(a + " needs a value");
      // The value is taken whatever it looks like, so a negative coefficient or bias is not
      // mistaken for an option. The increment skips it in the loop.
      args[a] = argv[++i];
    } else {
      usage_error("unexpected argument '" + a + "'");
    }
  }
  // Has to come before the check for unknown options, because -h and --help are not in the known
  // set. It also lets help win over conflicting options, though not over an argument the loop
  // above has already refused.
  if (args.count("-h") || args.count("--help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::set<std::string> known = {"--out",
                                       "--asl",
                                       "--asl-size",
                                       "--asl-position-groundtruth",
                                       "--scenario",
                                       "--trajectory",
                                       "--format",
                                       "--knot-spacing",
                                       "--seed",
                                       "--duration",
                                       "--imu-rate",
                                       "--camera-rate",
                                       "--board",
                                       "--unit",
                                       "--distortion",
                                       "--separate-imu-times",
                                       "--depth-every",
                                       "--gyro-noise",
                                       "--gyro-walk",
                                       "--accel-noise",
                                       "--accel-walk",
                                       "--pixel-noise",
                                       "--disparity-noise",
                                       "--depth-dropout",
                                       "--noiseless",
                                       "--max-features",
                                       "--outlier-fraction",
                                       "--track-end-probability",
                                       "--landmark-density"};
  // A mistyped switch is reported here under its own name, after the loop has taken the following
  // argument as its value.
  for (const auto& [k, v] : args)
    if (!known.count(k)) usage_error("unknown option " + k);
  const bool asl = args.count("--asl") > 0;
  // The two sides are equal when both options are given and when neither is, so exactly one output
  // target gets past this line.
  if (asl == (args.count("--out") > 0)) usage_error("give either --out DIR or --asl DIR");
  if (asl) {
    // Options of the simulated session that an ASL recording has no use for.
    for (const char* key : {"--distortion", "--separate-imu-times", "--depth-every", "--gyro-noise",
                            "--gyro-walk", "--accel-noise", "--accel-walk", "--pixel-noise",
                            "--disparity-noise", "--depth-dropout", "--noiseless", "--max-features",
                            "--outlier-fraction", "--track-end-probability", "--landmark-density"})
      if (args.count(key)) usage_error(std::string(key) + " does not apply to --asl");
  } else if (args.count("--asl-size") || args.count("--asl-position-groundtruth")) {
    usage_error("--asl-size and --asl-position-groundtruth need --asl");
  }
#ifndef ZORVEX_SIMULATE_ASL
  // Without the macro the recording branch further down is not compiled. An --asl run stopped only
  // there would fall through to the session path with no --out directory.
  if (asl)
    usage_error("--asl: this build has no simulated camera (build the workspace superbuild)");
#endif
  // Giving neither is fine: the built-in room_walk is used then.
  if (args.count("--scenario") && args.count("--trajectory"))
    usage_error("give either --scenario or --trajectory, not both");

  SimulationOptions o;
  // Sets a board profile even when --board is absent; --board replaces it further down.
  o.rig.board = board_profile("default");
  // Overwrites the target only if the option was given, so an absent option leaves the value
  // already in the structure. The key is tested first because args[key] would otherwise insert an
  // empty entry.
  auto num = [&](const char* key, double& target) {
    if (args.count(key)) target = to_number(key, args[key]);
  };
  // The lower bound of 0 keeps the cast to unsigned from wrapping a negative seed into a huge one.
  if (args.count("--seed"))
    o.seed = static_cast<std::uint64_t>(to_integer("--seed", args["--seed"], 0, LLONG_MAX));
  num("--duration", o.duration);
  num("--imu-rate", o.imu.rate);
  num("--camera-rate", o.camera_rate);
  if (args.count("--board")) o.rig.board = board_profile(args["--board"]);
  // A realistic unit is the default; only an explicit "ideal" turns the drawing of tolerances off.
  o.draw_unit = true;
  if (args.count("--unit")) {
    if (args["--unit"] != "realistic" && args["--unit"] != "ideal")
      usage_error("--unit: 'realistic' or 'ideal', not '" + args["--unit"] + "'");
    o.draw_unit = args["--unit"] == "realistic";
  }
  if (args.count("--distortion")) {
    // "MODEL,K1,K2,K3,K4" arrives as one value; split the model from the coefficients.
    std::string lens = args["--distortion"];
    // Commas become spaces so that stream extraction can split the value: "radtan,-0.3,0.1,0,0"
    // yields the model "radtan" and four coefficients. Fewer than four end in a usage error.
    std::replace(lens.begin(), lens.end(), ',', ' ');
    std::istringstream fields(lens);
    fields >> o.rig.distortion_model;
    for (int i = 0; i < 4; ++i) {
      std::string k;
      if (!(fields >> k)) usage_error("--distortion needs MODEL,K1,K2,K3,K4");
      // Each coefficient goes through to_number, so "0.1x" is refused instead of being read as
      // 0.1.
      o.rig.distortion(i) = to_number("--distortion", k);
    }
  }
  o.imu.separate_sample_times = args.count("--separate-imu-times") > 0;
  if (args.count("--depth-every"))
    o.depth_every =
        static_cast<int>(to_integer("--depth-every", args["--depth-every"], 0, 1000000));
  // Must stay ahead of the individual noise options, which then override it wherever they stand on
  // the command line. "--noiseless --pixel-noise 0.5" gives a session whose only noise from this
  // group is 0.5 px on feature positions.
  if (args.count("--noiseless")) {
    o.imu.noise = {0.0, 0.0, 0.0, 0.0};
    o.imu.initial_gyro_bias.setZero();
    o.imu.initial_accel_bias.setZero();
    o.tracks.pixel_noise = 0.0;
    o.depth.disparity_noise = 0.0;
    o.depth.invalid_fraction = 0.0;
  }
  num("--gyro-noise", o.imu.noise.gyro_noise);
  num("--gyro-walk", o.imu.noise.gyro_bias_walk);
  num("--accel-noise", o.imu.noise.accel_noise);
  num("--accel-walk", o.imu.noise.accel_bias_walk);
  num("--pixel-noise", o.tracks.pixel_noise);
  num("--disparity-noise", o.depth.disparity_noise);
  num("--depth-dropout", o.depth.invalid_fraction);
  if (args.count("--max-features"))
    o.tracks.max_features =
        static_cast<int>(to_integer("--max-features", args["--max-features"], 0, 100000));
  num("--outlier-fraction", o.tracks.outlier_fraction);
  num("--track-end-probability", o.tracks.track_end_probability);
  num("--landmark-density", o.landmark_density);
  // Zero stands for the automatic spacing, as in the help text. The value is only passed on for
  // recorded motion.
  double knot_spacing = 0.0;
  num("--knot-spacing", knot_spacing);
  // 360000 s is 100 hours, which at 200 Hz already means 72 million IMU readings.
  if (o.duration > 360000.0) usage_error("--duration: at most 360000 s");

  try {
    // Four time points split the run into building the scene, simulating and writing. The steady
    // clock keeps these intervals unaffected by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    Scene scene;
    if (args.count("--trajectory")) {
      const std::string f = args.count("--format") ? args["--format"] : "auto";
      // Stays at kAuto when the option is absent or "auto"; any name other than the three listed
      // ends in a usage error.
      PoseFileFormat format = PoseFileFormat::kAuto;
      if (f == "euroc")
        format = PoseFileFormat::kEuroc;
      else if (f == "tum")
        format = PoseFileFormat::kTum;
      else if (f != "auto")
        usage_error("--format: expected auto, euroc or tum");
      scene = recorded_scene(args["--trajectory"], knot_spacing, format, o.duration);
    } else {
      const std::string name = args.count("--scenario") ? args["--scenario"] : "room_walk";
      // A built-in motion has no recorded length, so duration 0, meaning the whole trajectory,
      // becomes 60 s here. o.duration itself stays 0 and is passed on unchanged.
      const double trajectory_length = o.duration > 0.0 ? o.duration : 60.0;
      scene = builtin_scene(name, trajectory_length);
    }
    const auto fitted = std::chrono::steady_clock::now();
#ifdef ZORVEX_SIMULATE_ASL
    // Only the settings copied here reach the recording. That is why the noise, feature and depth
    // options were refused together with --asl: they would have had no effect. This branch returns
    // on its own, so the session code below does not run for a recording.
    if (asl) {
      zorvex_dai_sim::AslRecordingOptions r;
      r.seed = o.seed;
      r.duration = o.duration;
      r.camera_rate = o.camera_rate;
      r.imu_rate = o.imu.rate;
      r.board = o.rig.board.name;
      r.realistic_unit = o.draw_unit;
      r.position_groundtruth = args.count("--asl-position-groundtruth") > 0;
      if (args.count("--asl-size")) {
        const std::string size = args["--asl-size"];
        // For "752x480" the 'x' is at index 3, which gives "752" and "480". Both halves go through
        // to_integer, so an empty half, a second 'x' or a size outside 16 to 8192 is refused.
        const auto x = size.find('x');
        if (x == std::string::npos) usage_error("--asl-size: expected WxH, not '" + size + "'");
        r.width = static_cast<int>(to_integer("--asl-size", size.substr(0, x), 16, 8192));
        r.height = static_cast<int>(to_integer("--asl-size", size.substr(x + 1), 16, 8192));
      }
      const zorvex_sim::AslDataset d = zorvex_dai_sim::record_asl_dataset(args["--asl"], scene, r);
      // Measured from the moment the scene was ready, so reading and fitting a recorded motion
      // does not count towards the time per image pair.
      const double taken =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - fitted).count();
      const auto& imu = d.imu.samples;
      // The span from the first to the last reading, converted from nanoseconds. The integers are
      // subtracted before the conversion to double, which keeps large timestamps exact. The empty
      // test is needed because front() and back() require at least one element.
      const double seconds =
          imu.empty()
              ? 0.0
              : 1e-9 * static_cast<double>(imu.back().timestamp_ns - imu.front().timestamp_ns);
      const std::size_t pairs = d.cam0.images.size();
      std::printf(
          "asl: %zu image pairs of %dx%d, %zu IMU rows, %.2f s of '%s'; written in %.1f s "
          "(%.0f ms per image pair) to %s\n",
          pairs, r.width, r.height, imu.size(), seconds, scene.name.c_str(), taken,
          pairs ? 1e3 * taken / static_cast<double>(pairs) : 0.0, d.mav0.c_str());
      return 0;
    }
#endif
    const Session session = simulate_session(scene, o);
    const auto simulated = std::chrono::steady_clock::now();
    write_session(session, args["--out"]);
    const auto written = std::chrono::steady_clock::now();

    // Summary.
    const double seconds = session.imu.empty() ? 0.0
                                               : session.imu.back().data.timestamp -
                                                     session.imu.front().data.timestamp;
    std::size_t points = 0, with_depth = 0, outlier_points = 0;
    // Maps a feature id to the number of frames it was seen in and its outlier flag. Sightings
    // with the same id count as one track, even across gaps.
    std::map<std::uint32_t, std::pair<std::size_t, bool>> tracks;
    for (const SimFrame& f : session.frames) {
      points += f.data.points.size();
      for (std::size_t i = 0; i < f.data.points.size(); ++i) {
        // A disparity of 0 marks a feature without depth, so only positive values count. The
        // comparison adds 1 or 0.
        with_depth += f.data.disparities[i] > 0.0f;
        outlier_points += f.outlier[i];
        auto& t = tracks[f.data.ids[i]];
        ++t.first;
        // Overwritten at each sighting, so the flag of the last frame decides whether the track
        // counts as an outlier.
        t.second = f.outlier[i] != 0;
      }
    }
    std::size_t outlier_tracks = 0;
    for (const auto& [id, t] : tracks)
      outlier_tracks += t.second;
    auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    // Covers scene building and simulation but not the writing of files.
    const double generation = secs(start, simulated);
    std::printf("source              %s\n", scene.name.c_str());
    // The residual line appears only if the scene carries fitted samples. Positions are converted
    // from metres to millimetres and rotations from radians to degrees.
    if (scene.fit.samples > 0)
      std::printf(
          "curve fit           %zu poses, knots every %.3f s; position residual rms %.2f mm "
          "(max %.2f mm), rotation residual rms %.3f deg (max %.3f deg)\n",
          scene.fit.samples, scene.trajectory.knot_spacing(), 1e3 * scene.fit.position_rms,
          1e3 * scene.fit.position_max, scene.fit.rotation_rms * 180.0 / M_PI,
          scene.fit.rotation_max * 180.0 / M_PI);
    std::printf("session             %.2f s, seed %llu, board '%s'\n", seconds,
                static_cast<unsigned long long>(o.seed), o.rig.board.name.c_str());
    {
      const StereoRig& truth = session.truth.rig;
      const StereoRig& calibrated = session.calibration.rig;
      auto angle_deg = [](const Eigen::Matrix3d& R) {
        // The angle of the axis-angle form is never negative, so this gives the size of a rotation
        // but not its direction.
        return Eigen::AngleAxisd(R).angle() * 180.0 / M_PI;
      };
      // The rotation the board table prescribes, before any unit tolerance. Multiplying the true
      // rotation by its transpose leaves only the deviation, which is the identity and therefore 0
      // degrees when both agree.
      const Eigen::Matrix3d drawing_R = calibrated.drawing_R_ItoC();
      // The first two figures show how far the unit departs from its drawing; the third shows what
      // remains once the calibration's own placement is used. The position is compared for camera
      // 0 only.
      std::printf(
          "unit                %s: camera-IMU rotation %.2f deg and IMU position %.1f mm off "
          "the board table, %.2f deg after the calibration's placement; clock offset %+.2f ms\n",
          o.draw_unit ? "realistic" : "ideal", angle_deg(truth.R_ItoC() * drawing_R.transpose()),
          1e3 * (truth.p_IinC(0) - calibrated.drawing_p_IinC(0)).norm(),
          angle_deg(truth.R_ItoC() * calibrated.R_ItoC().transpose()),
          1e3 * truth.unit.time_offset);
    }
    std::printf("imu                 %zu readings at %.1f Hz\n", session.imu.size(), o.imu.rate);
    // Both divisions are guarded, so a session without frames or without features prints 0.0
    // instead of nan.
    std::printf(
        "frames              %zu at %.1f Hz, %.1f features per frame (%.1f%% with "
        "disparity), %zu landmarks\n",
        session.frames.size(), o.camera_rate,
        session.frames.empty() ? 0.0 : double(points) / session.frames.size(),
        points ? 100.0 * with_depth / points : 0.0, session.landmarks.size());
    // Each point is one sighting of one track, so points divided by tracks is the mean length:
    // 6000 points on 100 tracks average 60 frames. Outlier tracks and outlier points are counted
    // separately because a long outlier track contributes many points.
    std::printf(
        "tracks              %zu, mean length %.1f frames, %zu outlier tracks (%.1f%%, %zu "
        "points)\n",
        tracks.size(), tracks.empty() ? 0.0 : double(points) / tracks.size(), outlier_tracks,
        tracks.empty() ? 0.0 : 100.0 * outlier_tracks / tracks.size(), outlier_points);
    std::printf("depth images        %zu\n", session.depth_images.size());
    std::printf(
        "time                fit %.3f s, simulation %.3f s (%.1fx faster than real time), "
        "writing %.3f s\n",
        secs(start, fitted), secs(fitted, simulated),
        generation > 0.0 ? seconds / secs(fitted, simulated) : 0.0, secs(simulated, written));
    std::printf("written to          %s\n", args["--out"].c_str());
  } catch (const std::exception& e) {
    // Errors go to stderr, apart from the summary on stdout. A failure while writing lands here
    // too, so the output directory may already hold some of the files.
    std::fprintf(stderr, "zorvex_simulate: %s\n", e.what());
    return 1;
  }
  return 0;
}
