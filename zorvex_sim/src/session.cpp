/*
 * Saves a simulated session as a directory of YAML, CSV and PNG files and loads the text part
 * back, except for the TUM trajectory. Writing and reading mirror each other: column order, key
 * names and row-major matrices must change on both sides together. Numbers pass through strict
 * parsers that report the file, and for CSV rows the line. Loading is ordered: the calibration
 * comes first because the true rig starts as a copy of it, and frames come before features because
 * each feature row is checked against its frame. Depth images are written but not loaded.
 */
#include "zorvex_sim/session.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include <Eigen/LU>
#include <opencv2/imgcodecs.hpp>

#include "file_writing.hpp"

namespace zorvex_sim {

namespace fs = std::filesystem;

namespace {

// The reader accepts exactly this value, so changing it makes it refuse sessions written with
// another one.
constexpr int kFormatVersion = 1;

using file_writing::File;
using file_writing::finish;
using file_writing::open_for_writing;

// Starts with a comma, so the caller must already have written the row's first column. Seventeen
// significant digits bring a double back unchanged.
void put3(std::FILE* f, const Eigen::Vector3d& v) {
  std::fprintf(f, ",%.17g,%.17g,%.17g", v.x(), v.y(), v.z());
}

// Produces the bracketed form that parse_list accepts. The longest %.17g output of a double is 24
// characters, so the buffer has room to spare.
std::string list(const double* v, int n) {
  std::string s = "[";
  char buf[40];
  for (int i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%.17g", v[i]);
    s += (i ? ", " : "") + std::string(buf);
  }
  return s + "]";
}

/// The rectified pair's axes and centres in B.
void write_placement(std::FILE* f, const StereoRig& rig) {
  // Eigen matrices are column-major by default; this row-major copy makes data() yield the rows in
  // order, as read_placement expects. Writing the default layout would store the transpose, which
  // is also a valid rotation and so would pass the reader's check.
  Eigen::Matrix<double, 3, 3, Eigen::RowMajor> R = rig.R_CtoB();
  std::fprintf(f, "rectified_R_CtoB: %s\n", list(R.data(), 9).c_str());
  for (int cam = 0; cam < 2; ++cam) {
    const Eigen::Vector3d c = rig.p_CinB(cam);
    std::fprintf(f, "cam%d_p_CinB: %s\n", cam, list(c.data(), 3).c_str());
  }
}

// ---- reading ----

[[noreturn]] void fail(const fs::path& path, std::size_t line, const std::string& what) {
  throw std::runtime_error(path.string() + (line ? ":" + std::to_string(line) : "") + ": " + what);
}

double number(const std::string& s, const fs::path& path, std::size_t line) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  // The whole text must be consumed, so "1.5x" fails. strtod itself accepts "nan" and "inf", which
  // is why finiteness is tested separately.
  if (s.empty() || end == s.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
    fail(path, line, "'" + s + "' is not a finite number");
  return v;
}

// Both bounds are inclusive. Callers choose them to fit the type they cast to, so the narrowing
// casts after this call do not lose values.
long long integer(const std::string& s, const fs::path& path, std::size_t line, long long lo,
                  long long hi) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (s.empty() || end == s.c_str() || *end != '\0' || errno == ERANGE || v < lo || v > hi)
    fail(path, line,
         "'" + s + "' is not an integer in [" + std::to_string(lo) + ", " + std::to_string(hi) +
             "]");
  return v;
}

// `key: value` lines ('#' starts a comment line).
std::map<std::string, std::string> read_key_values(const fs::path& p) {
  std::ifstream in(p);
  if (!in) fail(p, 0, "cannot open (missing file?)");
  std::map<std::string, std::string> kv;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first colon, so a value may contain further colons. Leading spaces of the
    // value are dropped but trailing ones stay, and a repeated key keeps its last value.
    const auto colon = line.find(':');
    if (colon == std::string::npos) fail(p, 0, "line without 'key: value': " + line);
    std::string value = line.substr(colon + 1);
    const auto a = value.find_first_not_of(' ');
    // A key with nothing after the colon is stored as an empty string; it counts as present, but
    // number and integer refuse it.
    kv[line.substr(0, colon)] = a == std::string::npos ? "" : value.substr(a);
  }
  return kv;
}

// Orthogonality alone would also admit mirrorings: diag(1, 1, -1) passes the first test but has
// determinant -1. NaN entries fail the comparison.
bool is_rotation(const Eigen::Matrix3d& R) {
  return (R.transpose() * R - Eigen::Matrix3d::Identity()).norm() < 1e-6 && R.determinant() > 0.0;
}

// Calls `row` with the comma-separated fields of every data line (the header line skipped).
template <typename RowFn>
void read_csv(const fs::path& path, std::size_t columns, RowFn row) {
  std::ifstream in(path);
  if (!in) fail(path, 0, "cannot open (missing file?)");
  std::string line;
  std::size_t line_no = 0;
  bool header = true;
  std::vector<std::string> f;
  while (std::getline(in, line)) {
    // Counted before blank and comment lines are skipped, so reported numbers match the position
    // in the file.
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (header) {  // column names
      header = false;
      continue;
    }
    f.clear();
    std::size_t start = 0;
    // Runs once more after the last comma, so "1,2," yields three fields, the last one empty.
    // Quotes have no special meaning.
    while (true) {
      const std::size_t comma = line.find(',', start);
      f.push_back(
          line.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (f.size() != columns)
      fail(path, line_no,
           "expected " + std::to_string(columns) + " columns, found " + std::to_string(f.size()));
    // The field vector is reused for the next line, so the callback must copy what it wants to
    // keep.
    row(f, line_no);
  }
  // A file with a header and no data rows is accepted and simply never calls the callback.
  if (header) fail(path, 0, "no header line");
}

// Reads fields i to i + 2 without a bounds check; read_csv has already enforced the column count.
Eigen::Vector3d vec3(const std::vector<std::string>& f, std::size_t i, const fs::path& p,
                     std::size_t line) {
  return {number(f[i], p, line), number(f[i + 1], p, line), number(f[i + 2], p, line)};
}

std::vector<double> parse_list(const std::string& v, std::size_t n, const fs::path& p,
                               const std::string& key) {
  if (v.size() < 2 || v.front() != '[' || v.back() != ']')
    fail(p, 0, key + ": expected a list [a, b, ...]");
  std::vector<double> out;
  std::string item;
  // Starts after the opening bracket and treats the closing one as the end of the last item. "[1,
  // 2]" gives "1" and " 2", which is trimmed; "[]" gives one empty item, which number rejects.
  for (std::size_t i = 1; i < v.size(); ++i) {
    const char c = v[i];
    if (c == ',' || c == ']') {
      const auto a = item.find_first_not_of(' '), b = item.find_last_not_of(' ');
      out.push_back(number(a == std::string::npos ? "" : item.substr(a, b - a + 1), p, 0));
      item.clear();
    } else {
      item += c;
    }
  }
  if (out.size() != n) fail(p, 0, key + ": expected " + std::to_string(n) + " values");
  return out;
}

// The rectified pair's placement (optional keys; absent: the rig keeps the drawing's).
void read_placement(const std::map<std::string, std::string>& kv, const fs::path& p,
                    StereoRig& rig) {
  const auto R_it = kv.find("rectified_R_CtoB");
  if (R_it == kv.end()) return;
  const std::vector<double> R = parse_list(R_it->second, 9, p, "rectified_R_CtoB");
  const Eigen::Matrix3d R_CtoB =
      Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(R.data());
  if (!is_rotation(R_CtoB)) fail(p, 0, "rectified_R_CtoB is not a rotation matrix");
  // The deviations must be measured against the nominal geometry, so they are cleared on a copy.
  // Using rig itself would mix in deviations it already holds, as the true rig does when this is
  // called for it.
  StereoRig drawing = rig;
  drawing.unit = UnitDeviation{};
  // R_CtoB = rectified_rotation * P, so rectified_rotation = R_CtoB * P^T.
  rig.unit.rectified_rotation = R_CtoB * drawing.R_CtoB().transpose();
  for (int cam = 0; cam < 2; ++cam) {
    const std::string key = "cam" + std::to_string(cam) + "_p_CinB";
    const auto it = kv.find(key);
    if (it == kv.end()) fail(p, 0, "missing key '" + key + "'");
    const std::vector<double> c = parse_list(it->second, 3, p, key);
    // Stored as a difference in B: a drawing value of 0.050 and a file value of 0.051 give an
    // offset of 0.001.
    rig.unit.camera_offset[cam] = Eigen::Vector3d(c[0], c[1], c[2]) - drawing.p_CinB(cam);
  }
}

}  // namespace

// Throws at the first failure, and nothing here removes files written before it, so a failed call
// can leave a partial session behind. An existing directory is reused.
void write_session(const Session& s, const std::string& directory) {
  const fs::path dir(directory);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error(directory + ": cannot create directory: " + ec.message());
  const Calibration& c = s.calibration;
  const StereoRig& rig = c.rig;

  {
    const fs::path p = dir / "calibration.yaml";
    File f = open_for_writing(p);
    std::fprintf(f.get(), "# Simulated stereo + IMU session; units SI, pixels, radians.\n");
    std::fprintf(f.get(), "format_version: %d\n", kFormatVersion);
    std::fprintf(f.get(), "source: %s\n", c.source.c_str());
    std::fprintf(f.get(), "seed: %llu\n", static_cast<unsigned long long>(c.seed));
    std::fprintf(f.get(), "image_width: %d\nimage_height: %d\n", rig.width, rig.height);
    std::fprintf(f.get(), "fx: %.17g\nfy: %.17g\ncx: %.17g\ncy: %.17g\n", rig.fx, rig.fy, rig.cx,
                 rig.cy);
    std::fprintf(f.get(), "baseline: %.17g\n", rig.baseline);
    std::fprintf(f.get(), "board_name: %s\n", rig.board.name.c_str());
    std::fprintf(f.get(), "distortion_model: %s\n", rig.distortion_model.c_str());
    std::fprintf(f.get(), "distortion: %s\n", list(rig.distortion.data(), 4).c_str());
    Eigen::Matrix<double, 3, 3, Eigen::RowMajor> R = rig.board.R_BI;
    std::fprintf(f.get(), "R_BI: %s\n", list(R.data(), 9).c_str());
    std::fprintf(f.get(), "t_BI: %s\n", list(rig.board.t_BI.data(), 3).c_str());
    for (int cam = 0; cam < 2; ++cam) {
      // The rotation does not depend on the camera, so both cameras get the same quaternion and
      // differ only in position. read_session ignores these keys and rebuilds the geometry from
      // R_BI, t_BI and the placement.
      const Eigen::Vector4d q = jpl_quaternion(rig.drawing_R_ItoC());
      const Eigen::Vector3d p_cam = rig.drawing_p_IinC(cam);
      std::fprintf(f.get(), "cam%d_q_ItoC: %s\n", cam, list(q.data(), 4).c_str());
      std::fprintf(f.get(), "cam%d_p_IinC: %s\n", cam, list(p_cam.data(), 3).c_str());
    }
    write_placement(f.get(), rig);
    std::fprintf(f.get(), "imu_rate: %.17g\ncamera_rate: %.17g\ngravity: %.17g\n", c.imu_rate,
                 c.camera_rate, c.gravity);
    std::fprintf(f.get(), "gyro_noise: %.17g\ngyro_bias_walk: %.17g\n", c.imu_noise.gyro_noise,
                 c.imu_noise.gyro_bias_walk);
    std::fprintf(f.get(), "accel_noise: %.17g\naccel_bias_walk: %.17g\n", c.imu_noise.accel_noise,
                 c.imu_noise.accel_bias_walk);
    std::fprintf(f.get(), "pixel_noise: %.17g\n", c.pixel_noise);
    finish(f, p);
  }
  {
    const fs::path p = dir / "groundtruth_calibration.yaml";
    File f = open_for_writing(p);
    const StereoRig& truth = s.truth.rig;
    std::fprintf(f.get(), "# The unit's true camera-IMU geometry; units SI, radians.\n");
    // The unit's rotation is applied on the right of the drawing's and its offset is added in B.
    // read_session undoes exactly this composition, so the two must stay in step.
    Eigen::Matrix<double, 3, 3, Eigen::RowMajor> R = truth.board.R_BI * truth.unit.imu_rotation;
    const Eigen::Vector3d t = truth.board.t_BI + truth.unit.imu_offset;
    std::fprintf(f.get(), "R_BI: %s\n", list(R.data(), 9).c_str());
    std::fprintf(f.get(), "t_BI: %s\n", list(t.data(), 3).c_str());
    write_placement(f.get(), truth);
    for (int cam = 0; cam < 2; ++cam) {
      const Eigen::Vector4d q = truth.q_ItoC();
      const Eigen::Vector3d p_cam = truth.p_IinC(cam);
      std::fprintf(f.get(), "cam%d_q_ItoC: %s\n", cam, list(q.data(), 4).c_str());
      std::fprintf(f.get(), "cam%d_p_IinC: %s\n", cam, list(p_cam.data(), 3).c_str());
    }
    // The time offset is stored only in this file; calibration.yaml has no key for it.
    std::fprintf(f.get(), "time_offset: %.17g\n", truth.unit.time_offset);
    finish(f, p);
  }
  {
    const fs::path p = dir / "imu.csv";
    File f = open_for_writing(p);
    std::fprintf(f.get(), "timestamp,gx,gy,gz,ax,ay,az,gyro_time,accel_time\n");
    for (const ImuSample& m : s.imu) {
      // Nine decimals keep nanoseconds. Timestamps closer than that can print as equal, and the
      // reader requires them to increase strictly.
      std::fprintf(f.get(), "%.9f", m.data.timestamp);
      put3(f.get(), m.data.gyro);
      put3(f.get(), m.data.accel);
      std::fprintf(f.get(), ",%.9f,%.9f\n", m.gyro_time, m.accel_time);
    }
    finish(f, p);
  }
  {
    const fs::path pf = dir / "frames.csv", pp = dir / "features.csv";
    File frames = open_for_writing(pf);
    File feats = open_for_writing(pp);
    std::fprintf(frames.get(), "frame,timestamp,count\n");
    std::fprintf(feats.get(), "frame,id,x,y,disparity,landmark_id,outlier\n");
    for (std::size_t k = 0; k < s.frames.size(); ++k) {
      const SimFrame& fr = s.frames[k];
      const std::size_t n = fr.data.points.size();
      // The lists are indexed in parallel below, so a shorter one would be read past its end. The
      // check comes before any row of this frame is written.
      if (fr.data.disparities.size() != n || fr.data.ids.size() != n ||
          fr.landmark_ids.size() != n || fr.outlier.size() != n)
        throw std::runtime_error("write_session: frame " + std::to_string(k) +
                                 " has per-point lists of different lengths");
      // The count lets the reader detect missing or surplus feature rows; a frame without points
      // still gets its row here, with count 0.
      std::fprintf(frames.get(), "%zu,%.9f,%zu\n", k, fr.data.timestamp, n);
      for (std::size_t i = 0; i < n; ++i)
        std::fprintf(feats.get(), "%zu,%u,%.9g,%.9g,%.9g,%lld,%d\n", k, fr.data.ids[i],
                     fr.data.points[i].x, fr.data.points[i].y, fr.data.disparities[i],
                     static_cast<long long>(fr.landmark_ids[i]), fr.outlier[i] ? 1 : 0);
    }
    finish(frames, pf);
    finish(feats, pp);
  }
  {
    const fs::path pg = dir / "groundtruth.csv", pt = dir / "groundtruth_tum.txt";
    File gt = open_for_writing(pg);
    File tum = open_for_writing(pt);
    std::fprintf(gt.get(), "timestamp,px,py,pz,qx,qy,qz,qw,vx,vy,vz,bgx,bgy,bgz,bax,bay,baz\n");
    std::fprintf(tum.get(), "# timestamp x y z qx qy qz qw\n");
    for (const GroundTruthSample& g : s.ground_truth) {
      // Both files get the same four numbers with the scalar part last; only the separators and
      // the extra columns differ.
      const Eigen::Vector4d& q = g.q_GtoI;
      std::fprintf(gt.get(), "%.9f", g.timestamp);
      put3(gt.get(), g.p_IinG);
      std::fprintf(gt.get(), ",%.17g,%.17g,%.17g,%.17g", q(0), q(1), q(2), q(3));
      put3(gt.get(), g.v_IinG);
      put3(gt.get(), g.bias_gyro);
      put3(gt.get(), g.bias_accel);
      std::fputc('\n', gt.get());
      std::fprintf(tum.get(), "%.9f %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", g.timestamp,
                   g.p_IinG.x(), g.p_IinG.y(), g.p_IinG.z(), q(0), q(1), q(2), q(3));
    }
    finish(gt, pg);
    finish(tum, pt);
  }
  {
    const fs::path p = dir / "landmarks.csv";
    File f = open_for_writing(p);
    std::fprintf(f.get(), "id,x,y,z,nx,ny,nz\n");
    for (const Landmark& l : s.landmarks) {
      std::fprintf(f.get(), "%lld", static_cast<long long>(l.id));
      put3(f.get(), l.p_inG);
      put3(f.get(), l.normal_inG);
      std::fputc('\n', f.get());
    }
    finish(f, p);
  }
  if (!s.depth_images.empty()) {
    fs::create_directories(dir / "depth", ec);
    if (ec) throw std::runtime_error(directory + "/depth: cannot create directory");
    for (const DepthImage& d : s.depth_images) {
      char name[32];
      // Zero padding makes names sort in frame order up to 999999: frame 42 becomes 000042.png.
      std::snprintf(name, sizeof name, "%06zu.png", d.frame);
      if (!cv::imwrite((dir / "depth" / name).string(), d.depth))
        throw std::runtime_error(directory + "/depth/" + name + ": cannot write");
    }
  }
}

// Returns a complete session or throws; no partly filled result reaches the caller. Data is
// checked while it is read, so later steps can rely on earlier ones.
Session read_session(const std::string& directory) {
  const fs::path dir(directory);
  Session s;
  Calibration& c = s.calibration;

  {
    const fs::path p = dir / "calibration.yaml";
    const std::map<std::string, std::string> kv = read_key_values(p);
    // Returns a reference into kv, which stays valid because the map is const and outlives every
    // use in this block.
    auto get = [&](const std::string& key) -> const std::string& {
      const auto it = kv.find(key);
      if (it == kv.end()) fail(p, 0, "missing key '" + key + "'");
      return it->second;
    };
    auto num = [&](const std::string& key) { return number(get(key), p, 0); };
    if (integer(get("format_version"), p, 0, 0, 1000) != kFormatVersion)
      fail(p, 0, "unsupported format_version " + get("format_version"));
    c.source = get("source");
    c.seed = static_cast<std::uint64_t>(integer(get("seed"), p, 0, 0, LLONG_MAX));
    c.rig.width = static_cast<int>(integer(get("image_width"), p, 0, 1, 16384));
    c.rig.height = static_cast<int>(integer(get("image_height"), p, 0, 1, 16384));
    c.rig.fx = num("fx");
    c.rig.fy = num("fy");
    c.rig.cx = num("cx");
    c.rig.cy = num("cy");
    c.rig.baseline = num("baseline");
    // The named profile supplies the whole board first, then R_BI and t_BI from the file replace
    // its geometry below. Reversing the order would lose the file's values.
    c.rig.board = board_profile(get("board_name"));
    // Distortion keys are optional: sessions without them are rectified pinhole pairs.
    if (kv.count("distortion_model")) c.rig.distortion_model = get("distortion_model");
    if (kv.count("distortion")) {
      const std::vector<double> k = parse_list(get("distortion"), 4, p, "distortion");
      c.rig.distortion = Eigen::Vector4d(k[0], k[1], k[2], k[3]);
    }
    const std::vector<double> R = parse_list(get("R_BI"), 9, p, "R_BI");
    const std::vector<double> t = parse_list(get("t_BI"), 3, p, "t_BI");
    // The map reads the vector's nine numbers as rows, and the assignment copies them, so the
    // board does not depend on R afterwards.
    c.rig.board.R_BI = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(R.data());
    c.rig.board.t_BI = Eigen::Vector3d(t[0], t[1], t[2]);
    c.imu_rate = num("imu_rate");
    c.camera_rate = num("camera_rate");
    c.gravity = num("gravity");
    c.imu_noise.gyro_noise = num("gyro_noise");
    c.imu_noise.gyro_bias_walk = num("gyro_bias_walk");
    c.imu_noise.accel_noise = num("accel_noise");
    c.imu_noise.accel_bias_walk = num("accel_bias_walk");
    c.pixel_noise = num("pixel_noise");
    // Wraps the rig's own validation so that its message also names the calibration file.
    try {
      c.rig.validate();
    } catch (const std::exception& e) {
      fail(p, 0, e.what());
    }
    // Checked before the board is used further: the true IMU rotation below is found with a
    // transpose, which equals the inverse only for a rotation.
    if (!is_rotation(c.rig.board.R_BI)) fail(p, 0, "R_BI is not a rotation matrix");
    // Sessions without the placement keys come from ideal units.
    read_placement(kv, p, c.rig);
  }
  // Without a ground-truth calibration file the true rig stays equal to the calibrated one. The
  // copy has to follow the calibration block, since the deviations below are taken relative to its
  // board.
  s.truth.rig = s.calibration.rig;
  {
    const fs::path p = dir / "groundtruth_calibration.yaml";
    std::error_code ec;
    if (fs::exists(p, ec)) {
      const std::map<std::string, std::string> kv = read_key_values(p);
      StereoRig& truth = s.truth.rig;
      // Checked up front so that the at() calls below cannot throw an error without a path. It
      // also makes the placement mandatory here, whereas read_placement would quietly return
      // without its rotation key.
      for (const char* key : {"R_BI", "t_BI", "rectified_R_CtoB", "time_offset"})
        if (!kv.count(key)) fail(p, 0, std::string("missing key '") + key + "'");
      const std::vector<double> R = parse_list(kv.at("R_BI"), 9, p, "R_BI");
      const std::vector<double> t = parse_list(kv.at("t_BI"), 3, p, "t_BI");
      const Eigen::Matrix3d R_BI =
          Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(R.data());
      if (!is_rotation(R_BI)) fail(p, 0, "R_BI is not a rotation matrix");
      // The writer stored board rotation times unit rotation, so multiplying by the transposed
      // board rotation from the left leaves the unit's part.
      truth.unit.imu_rotation = truth.board.R_BI.transpose() * R_BI;
      truth.unit.imu_offset = Eigen::Vector3d(t[0], t[1], t[2]) - truth.board.t_BI;
      truth.unit.time_offset = number(kv.at("time_offset"), p, 0);
      // Overwrites the rectified rotation and both camera offsets copied from the calibration,
      // leaving the IMU deviations just set untouched.
      read_placement(kv, p, truth);
    }
  }

  read_csv(dir / "imu.csv", 9, [&](const std::vector<std::string>& f, std::size_t line) {
    ImuSample m;
    m.data.timestamp = number(f[0], dir / "imu.csv", line);
    m.data.gyro = vec3(f, 1, dir / "imu.csv", line);
    m.data.accel = vec3(f, 4, dir / "imu.csv", line);
    m.gyro_time = number(f[7], dir / "imu.csv", line);
    m.accel_time = number(f[8], dir / "imu.csv", line);
    // Equal timestamps are refused as well; the first sample has nothing to compare with.
    if (!s.imu.empty() && !(m.data.timestamp > s.imu.back().data.timestamp))
      fail(dir / "imu.csv", line, "timestamps must increase");
    s.imu.push_back(m);
  });

  // Announced point count per frame, parallel to s.frames. It caps the rows while features are
  // read and is compared with the final totals afterwards.
  std::vector<std::size_t> expected;
  read_csv(dir / "frames.csv", 3, [&](const std::vector<std::string>& f, std::size_t line) {
    const auto k = integer(f[0], dir / "frames.csv", line, 0, LLONG_MAX);
    // The number must equal the count of frames read so far, so a feature row's frame number can
    // index s.frames directly.
    if (static_cast<std::size_t>(k) != s.frames.size())
      fail(dir / "frames.csv", line, "frames must be numbered 0, 1, 2, ... in order");
    SimFrame fr;
    fr.data.timestamp = number(f[1], dir / "frames.csv", line);
    if (!s.frames.empty() && !(fr.data.timestamp > s.frames.back().data.timestamp))
      fail(dir / "frames.csv", line, "timestamps must increase");
    expected.push_back(
        static_cast<std::size_t>(integer(f[2], dir / "frames.csv", line, 0, 1000000)));
    s.frames.push_back(fr);
  });

  const fs::path pf = dir / "features.csv";
  // Rows of different frames may be interleaved; within a frame the points keep their file order.
  read_csv(pf, 7, [&](const std::vector<std::string>& f, std::size_t line) {
    const auto k = static_cast<std::size_t>(integer(f[0], pf, line, 0, LLONG_MAX));
    if (k >= s.frames.size()) fail(pf, line, "frame " + f[0] + " is not in frames.csv");
    SimFrame& fr = s.frames[k];
    // Tested before adding: with 3 announced, the fourth row for that frame fails here and its
    // line is reported.
    if (fr.data.points.size() >= expected[k])
      fail(pf, line, "more points for frame " + f[0] + " than frames.csv announces");
    const double x = number(f[2], pf, line), y = number(f[3], pf, line);
    fr.data.ids.push_back(static_cast<std::uint32_t>(integer(f[1], pf, line, 0, 4294967295LL)));
    fr.data.points.emplace_back(static_cast<float>(x), static_cast<float>(y));
    fr.data.disparities.push_back(static_cast<float>(number(f[4], pf, line)));
    // The lower limit is -1 although ids in landmarks.csv start at 0, so -1 can match no landmark
    // there.
    fr.landmark_ids.push_back(integer(f[5], pf, line, -1, LLONG_MAX));
    fr.outlier.push_back(static_cast<std::uint8_t>(integer(f[6], pf, line, 0, 1)));
  });
  // Surplus rows were refused above, so a mismatch here means too few, including frames with no
  // feature row at all.
  for (std::size_t k = 0; k < s.frames.size(); ++k)
    if (s.frames[k].data.points.size() != expected[k])
      fail(pf, 0,
           "frame " + std::to_string(k) + " has " + std::to_string(s.frames[k].data.points.size()) +
               " points, frames.csv says " + std::to_string(expected[k]));

  const fs::path pg = dir / "groundtruth.csv";
  // Seventeen columns: time, 3 position, 4 quaternion, 3 velocity and 3 for each of the two
  // biases.
  read_csv(pg, 17, [&](const std::vector<std::string>& f, std::size_t line) {
    GroundTruthSample g;
    g.timestamp = number(f[0], pg, line);
    g.p_IinG = vec3(f, 1, pg, line);
    g.q_GtoI = Eigen::Vector4d(number(f[4], pg, line), number(f[5], pg, line),
                               number(f[6], pg, line), number(f[7], pg, line));
    // Only checked, not renormalised: the stored value is the one in the file, within 1e-6 of unit
    // length.
    if (std::abs(g.q_GtoI.norm() - 1.0) > 1e-6) fail(pg, line, "quaternion is not unit length");
    g.v_IinG = vec3(f, 8, pg, line);
    g.bias_gyro = vec3(f, 11, pg, line);
    g.bias_accel = vec3(f, 14, pg, line);
    s.ground_truth.push_back(g);
  });

  const fs::path pl = dir / "landmarks.csv";
  // List order follows the file, and ids are taken as written without having to match the position
  // in the list.
  read_csv(pl, 7, [&](const std::vector<std::string>& f, std::size_t line) {
    Landmark l;
    l.id = integer(f[0], pl, line, 0, LLONG_MAX);
    l.p_inG = vec3(f, 1, pl, line);
    l.normal_inG = vec3(f, 4, pl, line);
    s.landmarks.push_back(l);
  });
  return s;
}

}  // namespace zorvex_sim
