// Writes the seed corpus of fuzz_vio_intake (corpus/vio_intake/ next to this source): short,
// well-formed sessions in the record format of intake_records.hpp from which the fuzzer
// mutates. Each reaches a different part of the estimator: the standstill initializer with
// zero-velocity updates (tracker ids and descriptors), filter steps after a given initial
// state with a moving point field, and edited frames with predictions. The corpus also keeps
// inputs that once found a fault (predict_*: predictions far past the newest sample or from
// wild biases), so that every run replays them; this helper leaves them alone.
//
//   build-fuzz/bin/fuzz_vio_seeds zorvex_vio/fuzz/corpus/vio_intake
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "intake_records.hpp"

using namespace zorvex_vio_fuzz;

namespace {

constexpr double kGravity = 9.795;  // m/s^2

struct Seed {
  std::vector<std::uint8_t> bytes;

  explicit Seed(bool descriptors) { bytes.push_back(descriptors ? 1 : 0); }

  /// `count` samples 5 ms apart at rest (or turning about z at `yaw_rate` rad/s), z up.
  void imu_run(int count, double yaw_rate = 0.0) {
    bytes.push_back(kImuRun);
    bytes.push_back(static_cast<std::uint8_t>(count - 1));
    put_value(bytes, 0.0, kGyroScale);
    put_value(bytes, 0.0, kGyroScale);
    put_value(bytes, yaw_rate, kGyroScale);
    put_value(bytes, 0.0, kAccelScale);
    put_value(bytes, 0.0, kAccelScale);
    put_value(bytes, kGravity, kAccelScale);
  }
  /// The point field shifted by (dx, dy) pixels, 2.5 ms before the newest IMU sample.
  void frame(int points, double dx, double dy, bool edited = false) {
    bytes.push_back(edited ? kFrameEdited : kFrame);
    put_value(bytes, -0.0025, kTimeScale);
    bytes.push_back(static_cast<std::uint8_t>(points));
    put_value(bytes, dx, kPixelScale);
    put_value(bytes, dy, kPixelScale);
    bytes.push_back(0);  // flags
    if (edited)
      for (int i = 0; i < points; ++i) {
        put_value(bytes, 0.0, kPixelScale);
        put_value(bytes, 0.0, kPixelScale);
        put_value(bytes, 12.0 + i % 20, kPixelScale);
        bytes.push_back(static_cast<std::uint8_t>(i + 1));
      }
  }
  /// Identity orientation, at rest at the origin, at the newest IMU time.
  void initialize() {
    bytes.push_back(kInitializeGt);
    bytes.push_back(1);  // normalise the quaternion
    put_value(bytes, 0.0, kTimeScale);
    const double q[4] = {0, 0, 0, 1};
    for (double v : q)
      put_value(bytes, v, kStateScale);
    for (int i = 0; i < 12; ++i)
      put_value(bytes, 0.0, kStateScale);
  }
  void predict() {
    bytes.push_back(kPredict);
    put_value(bytes, 0.0, kTimeScale);
  }
};

void write(const std::string& path, const Seed& seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(seed.bytes.data()),
            static_cast<std::streamsize>(seed.bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

/// 2.6 s at rest with 20 frames a second: the standstill initializer, then zero-velocity updates.
Seed standstill(bool descriptors) {
  Seed s(descriptors);
  for (int k = 0; k < 52; ++k) {
    s.imu_run(10);
    s.frame(60, 0.0, 0.0);
  }
  return s;
}

/// Initialized at rest, then turning slowly: the point field drifts sideways by 2 px a frame.
Seed turning() {
  Seed s(false);
  s.imu_run(4);
  s.initialize();
  for (int k = 0; k < 24; ++k) {
    s.imu_run(10, 0.125);
    s.frame(48, -2.0 * k, 0.0);
    s.predict();
  }
  return s;
}

/// Frames whose points are edited one by one, mixed with predictions.
Seed edited() {
  Seed s(true);
  s.imu_run(4);
  s.initialize();
  for (int k = 0; k < 8; ++k) {
    s.imu_run(10);
    s.frame(16, 0.0, 0.0, true);
    s.predict();
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  write(dir + "/standstill_ids", standstill(false));
  write(dir + "/standstill_descriptors", standstill(true));
  write(dir + "/initialized_turning", turning());
  write(dir + "/initialized_edited_frames", edited());
  return 0;
}
