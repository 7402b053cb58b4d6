#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "depthai-shared/common/EepromData.hpp"
#include "zorvex_sim/stereo_rig.hpp"

namespace zorvex_dai_sim {

/// One simulated camera as a user configures it.
///
/// The environment variable ZORVEX_SIM_DEVICES lists the devices, separated by ';'; each is a
/// comma-separated list of key=value pairs (all optional):
///   mxid      device id (default 18443010ZSIM00000<i>, i counting from 1)
///   name      device name (default "1.<i>", like a USB port path)
///   board     EEPROM board name (default "ZXSIM01", which no board profile lists); "DM2080",
///             "BC2087", "DM9098" and "NG9097" select those boards' geometry
///   scene     "room_walk" (default; 3.5 s standing still, then walking), "room_walk_moving", or
///             the path of a EuRoC or TUM pose file
///   seed      random seed of the scene's noise, landmarks and tracks (default 1)
///   duration  seconds of motion the scene provides (default 600); streaming stops after it
///   speed     device-clock rate relative to the host clock (default 1; 2 runs twice as fast)
///   ir        1 or 0: whether the board has an IR emitter driver (default: per board)
///   unit      "realistic" (default): one unit as a factory builds it, drawn from the seed within
///             factory tolerances (zorvex_sim::draw_unit: camera mounting and rectification,
///             intrinsics, IMU mounting, camera clock offset); its calibration memory holds what a
///             factory measures. "ideal": the unit exactly as drawn.
///   tracker   "image" (default): the feature tracker finds corners in the rendered rectified left
///             image and follows them by optical flow, configured as the graph configures it
///             (CornerTracker); "projection": tracks made by projecting the scene's landmarks
///             with Gaussian pixel noise (zorvex_sim::TrackSimulator), exact to a known error,
///             for tests that need it. The keypoint network always sees projection-made tracks.
///   dataset   a recording in the ASL folder layout (the EuRoC MAV recordings'; the folder
///             holding mav0/) played instead of the scene (RecordedCamera): its raw images
///             rectified with its calibration, depth by semi-global matching, the image tracker
///             on the rectified left image, its IMU readings turned into the board's IMU axes,
///             and a calibration memory that describes its cameras. The board (default NG9097
///             here) must have a colour camera and must not stream it. scene, seed, duration,
///             unit and tracker do not apply; the recording plays once, in real time.
///   imu_stall START:SECONDS (a recording only): the IMU's packets are held on the device from
///             START s of recording time (since its first sample) for SECONDS s, as a stalled
///             USB link holds them; when the stall ends, every sample held is delivered at once,
///             in one batch, late but with its own stamps. Nothing is lost.
///   camera_stall START:SECONDS (a recording only): no frames are delivered from START s of
///             recording time for SECONDS s; the frames taken in that time are lost, as the
///             camera's small non-blocking output queue drops them, and their sequence numbers
///             are skipped. The IMU goes on.
///   groundtruth  file that receives the true IMU pose for every IMU sample sent, as TUM lines
///             (device time of the sample in s, position in the scene's z-up world frame,
///             Hamilton quaternion IMU -> world; see groundtruth_writer.hpp); default none.
///             A file that cannot be written is reported on standard error and skipped.
/// Unset: one device with all defaults. Empty or "none": no devices.
/// Example: ZORVEX_SIM_DEVICES="board=DM9098,seed=3;board=DM2080,scene=room_walk_moving"
/// A stream held back for a while (the imu_stall and camera_stall keys).
struct StreamStall {
  double start = 0.0;    ///< s of recording time (since its first sample)
  double seconds = 0.0;  ///< > 0
  double end() const { return start + seconds; }
  bool holds(double t) const { return t >= start && t < end(); }
};

struct VirtualDeviceConfig {
  std::string mxid;
  std::string name;
  std::string board = "ZXSIM01";
  std::string scene = "room_walk";
  std::uint64_t seed = 1;
  double duration = 600.0;
  double speed = 1.0;
  bool hasIrDriver = false;
  bool realisticUnit = true;  ///< unit=realistic (true) or unit=ideal (false)
  bool imageTracker = true;   ///< tracker=image (true) or tracker=projection (false)
  std::string groundtruth;    ///< empty: no ground-truth file
  std::string dataset;        ///< empty: the scene plays
  std::optional<StreamStall> imuStall, cameraStall;  ///< a recording's only
};

/// Parses the list format above; throws std::invalid_argument naming the bad entry.
std::vector<VirtualDeviceConfig> parse_device_list(const std::string& text);

/// The configured devices (from ZORVEX_SIM_DEVICES; a malformed value is reported on standard
/// error once and gives no devices).
std::vector<VirtualDeviceConfig> configured_devices();

/// Native sensor geometry of a board: stereo calibration size and colour sensor size (pixels).
struct BoardGeometry {
  int stereoWidth, stereoHeight;
  int colorWidth, colorHeight;
  bool hasColorCamera;  ///< a colour camera in the calibration (not necessarily streamed)
};
BoardGeometry board_geometry(const std::string& board);

/// The true geometry of a device: zorvex_sim::StereoRig at 640 x 400 with the board's profile
/// and, for a realistic unit, the unit drawn from the seed. Calibration memory and rendering both
/// follow it.
zorvex_sim::StereoRig device_rig(const VirtualDeviceConfig& config);

/// Calibration memory of a simulated device, what a factory stores for its device_rig(): the
/// rectified pair's intrinsics (scaled to the native calibration size), no distortion, the
/// extrinsics of the raw cameras (left -> right -> colour camera, whose optical frame sits at the
/// body origin B; no colour link without one) with the drawing's translations as design values,
/// the rectification rotations, and the IMU mounting of the board table (the drawing, not the
/// unit's). An ideal unit stores the drawing: parallel cameras, identity rectification, the colour
/// camera midway between the stereo cameras.
dai::EepromData make_eeprom(const VirtualDeviceConfig& config);
/// The same for a device whose true geometry is `rig` (a recording's, RecordedCamera::rig()).
dai::EepromData make_eeprom(const VirtualDeviceConfig& config, const zorvex_sim::StereoRig& rig);

}  // namespace zorvex_dai_sim
