/*
 * Turns the text of ZORVEX_SIM_DEVICES into device configurations and derives from each the sensor
 * geometry, stereo rig and calibration data that the device reports. Parsing comes first: each
 * entry is split into key=value pairs, checked, and completed with defaults that depend on which
 * keys were given. A configuration then yields a rig, drawn from board and seed or taken from a
 * recording, and make_eeprom writes that rig out in the units and frames of the depthai
 * structures. Rig lengths are in metres and stored ones in centimetres, so each translation is
 * scaled by 100 on the way.
 */
#include "zorvex_dai_sim/device_config.hpp"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <Eigen/Core>

#include "zorvex_dai_sim/recorded_camera.hpp"
#include "zorvex_sim/stereo_rig.hpp"

namespace zorvex_dai_sim {

namespace {

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\n") - b + 1);
}

// std::getline yields no item after a final separator, so that empty piece is added by hand: "a;"
// gives "a" and "". An empty string gives no pieces at all.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string item;
  std::istringstream in(s);
  while (std::getline(in, item, sep))
    out.push_back(item);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

// The whole value must be consumed, so "3s" is refused. strtod accepts "inf" and "nan" and turns
// 1e999 into infinity; the isfinite test rejects these, so callers only have to check ranges.
double parse_number(const std::string& key, const std::string& value) {
  char* end = nullptr;
  const double v = std::strtod(value.c_str(), &end);
  if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(v))
    throw std::invalid_argument("ZORVEX_SIM_DEVICES: " + key + "=" + value + " is not a number");
  return v;
}

/// "START:SECONDS", both in s: START >= 0, SECONDS > 0.
StreamStall parse_stall(const std::string& key, const std::string& value) {
  // The first colon splits the value: "5:2" gives start 5 and seconds 2. In "1:2:3" the second
  // part is "2:3", which parse_number refuses.
  const auto colon = value.find(':');
  if (colon == std::string::npos)
    throw std::invalid_argument("ZORVEX_SIM_DEVICES: " + key + "=" + value +
                                ": expected START:SECONDS (s of recording time)");
  StreamStall s;
  s.start = parse_number(key, trim(value.substr(0, colon)));
  s.seconds = parse_number(key, trim(value.substr(colon + 1)));
  if (!(s.start >= 0.0) || !(s.seconds > 0.0) || s.end() > 1e6)
    throw std::invalid_argument("ZORVEX_SIM_DEVICES: " + key + "=" + value +
                                ": START must be >= 0 s and SECONDS > 0 s");
  return s;
}

// Default for boards whose entry has no ir key; a board not listed here gets no driver unless ir=1
// is given.
bool board_has_ir(const std::string& board) {
  return board == "DM9098" || board == "NG9097";
}

}  // namespace

// Entries are separated by ';' and their pairs by ',', so no value can contain either character.
// Empty text or "none" means no devices, but an empty entry is a device with all defaults:
// "seed=3;" describes two. The first bad entry throws, and no partial list is returned. When a key
// is repeated, the last value wins.
std::vector<VirtualDeviceConfig> parse_device_list(const std::string& text) {
  std::vector<VirtualDeviceConfig> out;
  const std::string all = trim(text);
  if (all.empty() || all == "none") return out;
  for (const std::string& raw_entry : split(all, ';')) {
    const std::string entry = trim(raw_entry);
    VirtualDeviceConfig c;
    // Position counted from 1, used for the default identity: the second entry becomes
    // 18443010ZSIM000002 with name 1.2.
    const std::size_t i = out.size() + 1;
    char id[32];
    std::snprintf(id, sizeof id, "18443010ZSIM%06zu", i);
    c.mxid = id;
    c.name = "1." + std::to_string(i);
    // Record which keys were written out, so that defaults depending on other keys can be settled
    // after the loop, whatever order the keys came in.
    bool ir_given = false, board_given = false, tracker_given = false;
    for (const std::string& raw_kv :
         entry.empty() ? std::vector<std::string>{} : split(entry, ',')) {
      const std::string kv = trim(raw_kv);
      // Only the first '=' separates, so a value may itself contain one. An empty pair, as left by
      // a trailing comma, has none and is refused.
      const auto eq = kv.find('=');
      if (eq == std::string::npos)
        throw std::invalid_argument("ZORVEX_SIM_DEVICES: expected key=value, got '" + kv + "'");
      const std::string key = trim(kv.substr(0, eq)), value = trim(kv.substr(eq + 1));
      if (key == "mxid") {
        // An mxid may not contain a dot and a name must contain one, so the two kinds of
        // identifier can never be equal.
        if (value.empty() || value.find('.') != std::string::npos)
          throw std::invalid_argument("ZORVEX_SIM_DEVICES: mxid must be non-empty without '.'");
        c.mxid = value;
      } else if (key == "name") {
        if (value.find('.') == std::string::npos)
          throw std::invalid_argument(
              "ZORVEX_SIM_DEVICES: name must contain '.' (a USB path or IP address)");
        c.name = value;
      } else if (key == "board") {
        c.board = value;
        board_given = true;
      } else if (key == "scene") {
        if (value.empty()) throw std::invalid_argument("ZORVEX_SIM_DEVICES: empty scene");
        c.scene = value;
      } else if (key == "seed") {
        const double v = parse_number(key, value);
        // The limit lies just below 2^53 (about 9.007e15), up to which a double holds every whole
        // number exactly, so the cast yields the seed as typed.
        if (v < 0 || v != std::floor(v) || v > 9.0e15)
          throw std::invalid_argument("ZORVEX_SIM_DEVICES: seed must be a whole number >= 0");
        c.seed = static_cast<std::uint64_t>(v);
      } else if (key == "duration") {
        c.duration = parse_number(key, value);
        if (!(c.duration >= 1.0 && c.duration <= 86400.0))
          throw std::invalid_argument("ZORVEX_SIM_DEVICES: duration must be in [1, 86400] s");
      } else if (key == "speed") {
        c.speed = parse_number(key, value);
        if (!(c.speed >= 0.01 && c.speed <= 100.0))
          throw std::invalid_argument("ZORVEX_SIM_DEVICES: speed must be in [0.01, 100]");
      } else if (key == "ir") {
        if (value != "0" && value != "1")
          throw std::invalid_argument("ZORVEX_SIM_DEVICES: ir must be 0 or 1");
        c.hasIrDriver = value == "1";
        ir_given = true;
      } else if (key == "unit") {
        if (value != "realistic" && value != "ideal")
          throw std::invalid_argument("ZORVEX_SIM_DEVICES: unit must be realistic or ideal");
        c.realisticUnit = value == "realistic";
      } else if (key == "tracker") {
        if (value != "image" && value != "projection")
          throw std::invalid_argument("ZORVEX_SIM_DEVICES: tracker must be image or projection");
        c.imageTracker = value == "image";
        tracker_given = true;
      } else if (key == "groundtruth") {
        if (value.empty()) throw std::invalid_argument("ZORVEX_SIM_DEVICES: empty groundtruth");
        c.groundtruth = value;
      } else if (key == "dataset") {
        if (value.empty()) throw std::invalid_argument("ZORVEX_SIM_DEVICES: empty dataset");
        c.dataset = value;
      } else if (key == "imu_stall") {
        c.imuStall = parse_stall(key, value);
      } else if (key == "camera_stall") {
        c.cameraStall = parse_stall(key, value);
      } else {
        throw std::invalid_argument("ZORVEX_SIM_DEVICES: unknown key '" + key +
                                    "' (known: mxid, name, board, scene, seed, duration, speed, "
                                    "ir, unit, tracker, groundtruth, dataset, imu_stall, "
                                    "camera_stall)");
      }
    }
    // Must run before the infrared default is chosen: a recording without a board key becomes
    // NG9097 and thereby gets an infrared driver. Only an explicit tracker=projection is refused.
    if (!c.dataset.empty()) {
      if (!board_given) c.board = "NG9097";
      if (tracker_given && !c.imageTracker)
        throw std::invalid_argument(
            "ZORVEX_SIM_DEVICES: a recording is tracked from its images (tracker=image)");
    }
    if (c.dataset.empty() && (c.imuStall || c.cameraStall))
      throw std::invalid_argument(
          "ZORVEX_SIM_DEVICES: imu_stall and camera_stall hold a recording's streams; they need "
          "dataset=");
    if (!ir_given) c.hasIrDriver = board_has_ir(c.board);
    // Generated identities are compared too: in "name=1.2;" the second entry's default name is
    // also 1.2, so the list is rejected.
    for (const auto& other : out)
      if (other.mxid == c.mxid || other.name == c.name)
        throw std::invalid_argument("ZORVEX_SIM_DEVICES: two devices with id " + c.mxid +
                                    " or name " + c.name);
    out.push_back(c);
  }
  return out;
}

// An unset variable gives one default device, while a variable set to empty text gives none.
// Invalid text is treated as no devices rather than passed on as an exception. The variable is
// read again on each call.
std::vector<VirtualDeviceConfig> configured_devices() {
  const char* env = std::getenv("ZORVEX_SIM_DEVICES");
  if (env == nullptr) return parse_device_list("mxid=18443010ZSIM000001");
  try {
    return parse_device_list(env);
  } catch (const std::invalid_argument& e) {
    // Shared by all calls in the process, so repeated queries print the error once.
    static std::once_flag reported;
    std::call_once(reported, [&] {
      std::cerr << "[depthai] [error] " << e.what() << "; no simulated devices" << std::endl;
    });
    return {};
  }
}

// Stereo width and height, colour width and height, then whether a colour camera exists. Names not
// matched here get the last row.
BoardGeometry board_geometry(const std::string& board) {
  if (board == "BC2087") return {1920, 1200, 1920, 1200, true};
  if (board == "DM2080") return {1280, 800, 0, 0, false};
  return {1280, 800, 1920, 1080, true};
}

// The board profile is set before the unit is drawn on top of it. The dataset recorder builds its
// rig here as well, so equal board, seed and unit settings describe the same unit in both places.
zorvex_sim::StereoRig device_rig(const VirtualDeviceConfig& config) {
  zorvex_sim::StereoRig rig;
  rig.board = zorvex_sim::board_profile(config.board);
  if (config.realisticUnit) zorvex_sim::draw_unit(rig, config.seed);
  return rig;
}

namespace {

/// A rigid transform p_to = R p_from + t, t in cm.
struct Pose {
  Eigen::Matrix3d R;
  Eigen::Vector3d t;
};

std::vector<std::vector<float>> rows_of(const Eigen::Matrix3d& R) {
  std::vector<std::vector<float>> m(3, std::vector<float>(3));
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = static_cast<float>(R(i, j));
  return m;
}

dai::Point3f point_of(const Eigen::Vector3d& v) {
  return {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())};
}

}  // namespace

// Chooses the source of the rig. With a dataset the rig comes from the recording and the seed
// plays no part in it. The temporary RecordedCamera lives until the inner call returns, so its rig
// stays valid throughout.
dai::EepromData make_eeprom(const VirtualDeviceConfig& config) {
  if (!config.dataset.empty())
    return make_eeprom(
        config, RecordedCamera(config.dataset, zorvex_sim::board_profile(config.board)).rig());
  return make_eeprom(config, device_rig(config));
}

dai::EepromData make_eeprom(const VirtualDeviceConfig& config, const zorvex_sim::StereoRig& rig) {
  using dai::CameraBoardSocket;
  // A recording's calibration is measured, never the drawing.
  const bool measured = config.realisticUnit || !config.dataset.empty();
  const zorvex_sim::StereoRig drawing;  // the design the board follows
  const BoardGeometry g = board_geometry(config.board);
  const float drawing_baseline_cm = static_cast<float>(drawing.baseline * 100.0);
  const std::vector<std::vector<float>> I3 = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

  // Raw camera `cam` in the colour camera's optical frame A (v_B = P v_A, origin at B's): axes
  // P^T R_rawtoB with R_rawtoB = R_CtoB R_rectification, centre P^T p_CinB, in cm. Boards
  // without a colour camera use the same frame: only relations between the cameras are stored.
  Eigen::Matrix3d P;
  // Optical axes are x right, y down, z forward and body axes x forward, y left, z up: forward
  // (0,0,1) becomes (1,0,0) and right (1,0,0) becomes (0,-1,0). P is a rotation, so its transpose
  // is its inverse.
  P << 0, 0, 1, -1, 0, 0, 0, -1, 0;
  auto raw_in_A = [&](int cam) {
    return Pose{P.transpose() * rig.R_CtoB() * rig.unit.rectification[cam],
                P.transpose() * rig.p_CinB(cam) * 100.0};
  };
  const Pose left = raw_in_A(0), right = raw_in_A(1);
  // Goes from left to A and back out to right: p_right = R_r^T (R_l p_left + t_l - t_r). For
  // parallel cameras b cm apart along x this gives (-b, 0, 0), the sign the drawing's value has
  // below.
  const Pose left_to_right{right.R.transpose() * left.R, right.R.transpose() * (left.t - right.t)};

  dai::EepromData e;
  e.version = 7;
  e.boardName = config.board;
  e.boardRev = "R0M0E0";
  e.productName = "ZORVEX-SIM";
  e.deviceName = "OAK-D-SIM";
  e.batchTime = 1700000000;

  // Stereo cameras: the simulated rectified pair scaled to the native size (same aspect ratio).
  // The drawing: parallel cameras, the colour camera midway between them. A unit built as drawn
  // stores the drawing's values exactly.
  const double s = static_cast<double>(g.stereoWidth) / rig.width;
  // Fills one stereo camera with its link to the next. The links form a chain, left to right to
  // colour; AUTO marks the end of the chain and leaves the extrinsics at their defaults.
  auto stereo_camera = [&](const Pose& to_pose, float drawing_tx_cm, CameraBoardSocket to) {
    dai::CameraInfo c;
    c.width = static_cast<uint16_t>(g.stereoWidth);
    c.height = static_cast<uint16_t>(g.stereoHeight);
    // One factor serves both axes, which relies on the equal aspect ratio. From 640 to 1280
    // columns s is 2, doubling focal lengths and principal point.
    c.intrinsicMatrix = {{static_cast<float>(rig.fx * s), 0, static_cast<float>(rig.cx * s)},
                         {0, static_cast<float>(rig.fy * s), static_cast<float>(rig.cy * s)},
                         {0, 0, 1}};
    c.distortionCoeff.assign(14, 0.0f);
    // Uses the unscaled rig, since width over focal length does not change with s. A width of 640
    // with fx 400 would give 2 atan(0.8), about 77.3 degrees.
    c.specHfovDeg = static_cast<float>(2.0 * std::atan(rig.width / (2.0 * rig.fx)) * 180.0 / M_PI);
    c.cameraType = dai::CameraModel::Perspective;
    if (to != CameraBoardSocket::AUTO) {
      // The specification value is the drawing's in both branches, so on a measured unit it can
      // differ from the translation stored beside it.
      c.extrinsics.specTranslation = {drawing_tx_cm, 0, 0};
      if (measured) {
        c.extrinsics.rotationMatrix = rows_of(to_pose.R);
        c.extrinsics.translation = point_of(to_pose.t);
      } else {
        c.extrinsics.rotationMatrix = I3;
        c.extrinsics.translation = c.extrinsics.specTranslation;
      }
      c.extrinsics.toCameraSocket = to;
    }
    return c;
  };
  // Left -> right: on the drawing the left camera origin lies at -baseline along the right
  // camera's x.
  e.cameraData[CameraBoardSocket::CAM_B] =
      stereo_camera(left_to_right, -drawing_baseline_cm, CameraBoardSocket::CAM_C);
  // Right -> colour: on the drawing the right camera is at +baseline/2 along the colour's x.
  e.cameraData[CameraBoardSocket::CAM_C] =
      stereo_camera(right, drawing_baseline_cm / 2.0f,
                    g.hasColorCamera ? CameraBoardSocket::CAM_A : CameraBoardSocket::AUTO);
  if (g.hasColorCamera) {
    // Same field of view as the stereo pair at 640 columns, principal point at the centre.
    const double sc = static_cast<double>(g.colorWidth) / rig.width;
    dai::CameraInfo c;
    c.width = static_cast<uint16_t>(g.colorWidth);
    c.height = static_cast<uint16_t>(g.colorHeight);
    // The focal lengths scale by the width ratio alone, keeping pixels square. Pixel centres are
    // at integers, so 1920 columns have their middle at 959.5.
    c.intrinsicMatrix = {
        {static_cast<float>(rig.fx * sc), 0, static_cast<float>((g.colorWidth - 1) / 2.0)},
        {0, static_cast<float>(rig.fy * sc), static_cast<float>((g.colorHeight - 1) / 2.0)},
        {0, 0, 1}};
    c.distortionCoeff.assign(14, 0.0f);
    // Reads the left camera's entry, which must therefore be filled before this point.
    c.specHfovDeg = e.cameraData[CameraBoardSocket::CAM_B].specHfovDeg;
    e.cameraData[CameraBoardSocket::CAM_A] = c;
  }
  // The same rotations that raw_in_A used for the raw axes, p_rect = R p_raw. Both uses must stay
  // in step, or the stored rectification would no longer match the stored extrinsics.
  e.stereoRectificationData.rectifiedRotationLeft = rows_of(rig.unit.rectification[0]);
  e.stereoRectificationData.rectifiedRotationRight = rows_of(rig.unit.rectification[1]);
  e.stereoRectificationData.leftCameraSocket = CameraBoardSocket::CAM_B;
  e.stereoRectificationData.rightCameraSocket = CameraBoardSocket::CAM_C;

  // IMU -> right camera as the board table draws it (factories store the design, not the unit's
  // mounting): p_C = R_ItoC p_I + p_IinC (cm).
  e.imuExtrinsics.rotationMatrix = rows_of(rig.drawing_R_ItoC());
  // Index 1 is the right camera, matching the target socket set below. That socket ties the IMU
  // into the camera chain.
  e.imuExtrinsics.translation = point_of(rig.drawing_p_IinC(1) * 100.0);
  e.imuExtrinsics.specTranslation = e.imuExtrinsics.translation;
  e.imuExtrinsics.toCameraSocket = CameraBoardSocket::CAM_C;
  return e;
}

}  // namespace zorvex_dai_sim
