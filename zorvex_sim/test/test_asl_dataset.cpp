// ASL / EuRoC recording folders: round trip, EuRoC-style files, refusal of damaged folders.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "zorvex_sim/asl_dataset.hpp"

namespace zorvex_sim {
namespace {

namespace fs = std::filesystem;

// Times near EuRoC's: beyond a double's 53 bits, so any detour through floating point shows.
constexpr std::int64_t kFirstImageNs = 1403636579763555584;
// 50 ms, matching the 20 Hz rate written in camera_calibration().
constexpr std::int64_t kImagePeriodNs = 50'000'000;

/// A folder under the test temp directory, unique to this process and test, removed afterwards.
class TempFolder {
 public:
  // Clears leftovers of an earlier run that had the same process id. The folder itself is not
  // created here; write_asl_dataset gets a path that does not exist yet. It must be constructed
  // inside a running test, as the name comes from current_test_info().
  TempFolder() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::path(testing::TempDir()) /
            ("zorvex_asl_" + std::string(test->name()) + "_" + std::to_string(::getpid()));
    fs::remove_all(path_);
  }
  ~TempFolder() {
    // The overload with an error code reports failure without throwing, as an exception leaving a
    // destructor would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the text is on file before the
  // caller reads it back.
  std::ofstream(p, std::ios::binary) << text;
}

// The newline at the end of the file adds no extra entry: "a\nb\n" gives two lines, so indexes
// match the line numbers in error messages.
std::vector<std::string> file_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::istringstream in(read_text(p));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

void write_lines(const fs::path& p, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += line + "\n";
  // Every line gets its newline back, so text that ended in one passes through file_lines() and
  // here unchanged.
  write_text(p, text);
}

/// Replaces 1-based line `line_no` of the file (an empty `text` removes the line).
void set_line(const fs::path& p, std::size_t line_no, const std::string& text) {
  std::vector<std::string> lines = file_lines(p);
  // ASSERT leaves only this helper, not the test that called it: the file then stays undamaged,
  // and the failure is already recorded.
  ASSERT_LE(line_no, lines.size()) << p;
  if (text.empty()) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line_no - 1));
  } else {
    lines[line_no - 1] = text;
  }
  write_lines(p, lines);
}

// Removes the first match only. A needle that is not found fails the test, so a renamed key cannot
// turn a damage case into an undamaged folder unnoticed.
void remove_line_containing(const fs::path& p, const std::string& needle) {
  std::vector<std::string> lines = file_lines(p);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(needle) != std::string::npos) return set_line(p, i + 1, "");
  FAIL() << p << " has no line with " << needle;
}

// Index 1 gives 1403636579813555584.png. The name is built from the integer timestamp, the same
// value small_dataset() stores for that image.
std::string image_name(std::size_t index) {
  return std::to_string(kFirstImageNs + static_cast<std::int64_t>(index) * kImagePeriodNs) + ".png";
}

AslCameraCalibration camera_calibration(int camera) {
  AslCameraCalibration c;
  // The two cameras differ in rotation, translation, cu, distortion model and the last
  // coefficient, so a reader or writer that swaps them fails the comparison.
  c.T_BS.linear() =
      Eigen::AngleAxisd(0.3 + camera, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
  c.T_BS.translation() = Eigen::Vector3d(-0.0216401454975 + 0.11 * camera, -0.064676986768, 1e-3);
  c.rate_hz = 20.0;
  c.width = 16;
  c.height = 12;
  // Divided by 47 so the value has no short decimal form: writing too few digits changes it and
  // the exact comparison fails.
  c.fu = 458.654 / 47.0;
  c.fv = 457.296 / 47.0;
  c.cu = 7.3 + camera;
  c.cv = 5.9;
  // Between them the cameras cover two distortion model names.
  c.distortion_model = camera == 0 ? "radial-tangential" : "equidistant";
  c.distortion = {-0.28340811, 0.07395907, 0.00019359 / 3.0, 1.76187114e-05 * (camera + 1)};
  return c;
}

// The argument has three states: nullopt gives no ground truth, false gives positions only, and
// true gives positions with orientations.
AslDataset small_dataset(std::optional<bool> groundtruth_orientation) {
  AslDataset d;
  d.cam0.calibration = camera_calibration(0);
  d.cam1.calibration = camera_calibration(1);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t t = kFirstImageNs + static_cast<std::int64_t>(i) * kImagePeriodNs;
    // The path stays empty, since the pixels come from the image callback passed to
    // write_asl_dataset; expect_same_camera() checks the file name found on reading. Both cameras
    // get equal times, as the reader demands.
    d.cam0.images.push_back({t, ""});
    d.cam1.images.push_back({t, ""});
  }
  d.imu.T_BS.linear() = Eigen::AngleAxisd(-1.1, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  d.imu.T_BS.translation() = Eigen::Vector3d(0.01, -0.02, 1.0 / 3.0);
  d.imu.rate_hz = 200.0;
  d.imu.gyroscope_noise_density = 1.6968e-04;
  d.imu.gyroscope_random_walk = 1.9393e-05;
  d.imu.accelerometer_noise_density = 2.0000e-3;
  d.imu.accelerometer_random_walk = 3.0000e-3;
  for (int k = 0; k < 5; ++k) {
    AslImuSample s;
    // Timestamps are odd numbers, and doubles of this size are 256 apart, so none of these
    // survives a trip through floating point. Sample 0 lies 3 ns before the first image.
    s.timestamp_ns = kFirstImageNs - 3 + k * 5'000'000;
    // Mixes irrational, tiny and large values, with zeros at k = 0, to exercise the number format
    // over a wide range of exponents.
    s.gyro = Eigen::Vector3d(std::sqrt(2.0) * k, -M_PI / (k + 1), 1e-7 / 3.0);
    s.accel = Eigen::Vector3d(9.80665 / 7.0, -0.1 * k, 1e5 / 3.0);
    d.imu.samples.push_back(s);
  }
  if (groundtruth_orientation) {
    AslGroundTruth g;
    g.has_orientation = *groundtruth_orientation;
    g.T_BS.translation() = Eigen::Vector3d(7.48903e-02, -1.84772e-02, -1.20209e-01);
    // Starts 1 ns after the first image and steps by 10 ms, unlike the IMU's 5 ms, so the two time
    // lists cannot be confused. The rotation axis (0, 0.6, 0.8) has unit length, which AngleAxisd
    // expects.
    for (int k = 0; k < 3; ++k) {
      AslGroundTruthSample s;
      s.timestamp_ns = kFirstImageNs + 1 + k * 10'000'000;
      s.position = Eigen::Vector3d(0.878612 * k, 2.142470 / 3.0, -0.9 + k / 7.0);
      if (g.has_orientation)
        s.orientation =
            Eigen::Quaterniond(Eigen::AngleAxisd(0.2 * k + 0.1, Eigen::Vector3d(0, 0.6, 0.8)));
      g.samples.push_back(s);
    }
    d.groundtruth = g;
  }
  return d;
}

/// A different, known pattern for every camera and image.
cv::Mat test_image(int camera, std::size_t index) {
  // Rows come first in cv::Mat: 12 high and 16 wide, as camera_calibration() states. The reader
  // compares the two sizes.
  cv::Mat image(12, 16, CV_8UC1);
  // Sums above 255 wrap: camera 1, image 2, x = 15, y = 11 gives 346 and is stored as 90. The
  // start values of the six images used here still differ after wrapping.
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x)
      image.at<std::uint8_t>(y, x) =
          static_cast<std::uint8_t>(40 * camera + 17 * static_cast<int>(index) + 13 * x + 7 * y);
  return image;
}

// Compared with a tolerance, unlike the other numbers, because the reader makes the rotation
// orthonormal again and may change its last digits.
void expect_near_transform(const Eigen::Isometry3d& a, const Eigen::Isometry3d& b) {
  EXPECT_TRUE(a.matrix().isApprox(b.matrix(), 1e-12)) << a.matrix() << "\n\n" << b.matrix();
}

// `read` comes from disk and `written` from memory; `camera` selects the pattern expected in the
// image files.
void expect_same_camera(const AslCamera& read, const AslCamera& written, int camera) {
  const AslCameraCalibration &r = read.calibration, &w = written.calibration;
  expect_near_transform(r.T_BS, w.T_BS);
  EXPECT_EQ(r.rate_hz, w.rate_hz);
  EXPECT_EQ(r.width, w.width);
  EXPECT_EQ(r.height, w.height);
  EXPECT_EQ(r.fu, w.fu);  // %.17g gives back the same double
  EXPECT_EQ(r.fv, w.fv);
  EXPECT_EQ(r.cu, w.cu);
  EXPECT_EQ(r.cv, w.cv);
  EXPECT_EQ(r.distortion_model, w.distortion_model);
  EXPECT_EQ(r.distortion, w.distortion);
  // ASSERT stops this helper before a shorter list is indexed out of range.
  ASSERT_EQ(read.images.size(), written.images.size());
  for (std::size_t i = 0; i < read.images.size(); ++i) {
    EXPECT_EQ(read.images[i].timestamp_ns, written.images[i].timestamp_ns);
    EXPECT_EQ(fs::path(read.images[i].path).filename(), image_name(i));
    // Read with the calibration that came from disk, so a wrong width or height there is refused
    // here as well.
    const cv::Mat pixels = read_asl_image(read.images[i], r);
    // The comparison gives a mask that is nonzero wherever a pixel differs, so a count of 0 means
    // identical images.
    EXPECT_EQ(cv::countNonZero(pixels != test_image(camera, i)), 0) << read.images[i].path;
  }
}

TEST(AslDataset, RoundTripKeepsEveryValue) {
  TempFolder dir;
  // Written over one folder in turn: each write must leave no ground truth of the one before.
  const std::vector<std::optional<bool>> groundtruth_kinds = {true, false, std::nullopt, true};
  // Going from true to false must drop the orientations, from false to nullopt the whole ground
  // truth, and the last step must bring it back.
  for (const std::optional<bool>& orientation : groundtruth_kinds) {
    SCOPED_TRACE(orientation ? (*orientation ? "poses" : "positions") : "no ground truth");
    const AslDataset written = small_dataset(orientation);
    write_asl_dataset(dir.path().string(), written, test_image);
    // The reader takes either the recording folder or the mav0 folder in it, and has to report the
    // same mav0 for both.
    for (const fs::path& folder : {dir.path(), dir.path() / "mav0"}) {
      const AslDataset read = read_asl_dataset(folder.string());
      EXPECT_EQ(fs::path(read.mav0), dir.path() / "mav0");
      expect_same_camera(read.cam0, written.cam0, 0);
      expect_same_camera(read.cam1, written.cam1, 1);

      expect_near_transform(read.imu.T_BS, written.imu.T_BS);
      EXPECT_EQ(read.imu.rate_hz, written.imu.rate_hz);
      EXPECT_EQ(read.imu.gyroscope_noise_density, written.imu.gyroscope_noise_density);
      EXPECT_EQ(read.imu.gyroscope_random_walk, written.imu.gyroscope_random_walk);
      EXPECT_EQ(read.imu.accelerometer_noise_density, written.imu.accelerometer_noise_density);
      EXPECT_EQ(read.imu.accelerometer_random_walk, written.imu.accelerometer_random_walk);
      ASSERT_EQ(read.imu.samples.size(), written.imu.samples.size());
      for (std::size_t k = 0; k < read.imu.samples.size(); ++k) {
        // Integers and doubles are compared exactly; every printed digit has to survive.
        EXPECT_EQ(read.imu.samples[k].timestamp_ns, written.imu.samples[k].timestamp_ns);
        EXPECT_EQ(read.imu.samples[k].gyro, written.imu.samples[k].gyro);
        EXPECT_EQ(read.imu.samples[k].accel, written.imu.samples[k].accel);
      }

      // Has to come before the dereference below, and ends the test if only one side has ground
      // truth.
      ASSERT_EQ(read.groundtruth.has_value(), written.groundtruth.has_value());
      if (!written.groundtruth) continue;
      const AslGroundTruth &r = *read.groundtruth, &w = *written.groundtruth;
      EXPECT_EQ(r.has_orientation, w.has_orientation);
      expect_near_transform(r.T_BS, w.T_BS);
      ASSERT_EQ(r.samples.size(), w.samples.size());
      for (std::size_t k = 0; k < r.samples.size(); ++k) {
        EXPECT_EQ(r.samples[k].timestamp_ns, w.samples[k].timestamp_ns);
        EXPECT_EQ(r.samples[k].position, w.samples[k].position);
        // The tolerance allows for the reader normalising the quaternion. isApprox does not treat
        // q and -q as equal, so the sign has to survive too.
        EXPECT_TRUE(r.samples[k].orientation.isApprox(w.samples[k].orientation, 1e-12));
      }
    }
  }
}

// Files as the EuRoC recordings have them: CRLF line ends, comments, lists over several lines,
// blanks after commas, a trailing empty line, 17 ground-truth columns, a quaternion of
// slightly more than unit length.
TEST(AslDataset, ReadsEurocStyleFiles) {
  TempFolder dir;
  // Starts from a complete valid folder; the three files replaced below are the ones under test,
  // while cam1, the image lists and the images remain as written.
  write_asl_dataset(dir.path().string(), small_dataset(true), test_image);
  const fs::path mav0 = dir.path() / "mav0";
  // Turns each newline into CR LF, so the literals below can be written with plain line ends.
  const auto crlf = [](const std::string& text) {
    std::string out;
    for (char c : text)
      out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  // States 752x480 although the PNG files are 16x12. Reading the folder still succeeds, since the
  // image size is only checked by read_asl_image.
  write_text(mav0 / "cam0" / "sensor.yaml",
             crlf("# General sensor definitions.\n"
                  "sensor_type: camera\n"
                  "comment: VI-Sensor cam0 (MT9M034)\n"
                  "\n"
                  "# Sensor extrinsics wrt. the body-frame.\n"
                  "T_BS:\n"
                  "  cols: 4\n"
                  "  rows: 4\n"
                  "  data: [0.0148655429818, -0.999880929698, 0.00414029679422, "
                  "-0.0216401454975,\n"
                  "         0.999557249008, 0.0149672133247, 0.025715529948, -0.064676986768,\n"
                  "        -0.0257744366974, 0.00375618835797, 0.999660727178, 0.00981073058949,\n"
                  "         0.0, 0.0, 0.0, 1.0]\n"
                  "\n"
                  "# Camera definitions.\n"
                  "rate_hz: 20\n"
                  "resolution: [752, 480]\n"
                  "camera_model: pinhole\n"
                  "intrinsics: [458.654, 457.296, 367.215, 248.375] #fu, fv, cu, cv\n"
                  "distortion_model: radial-tangential\n"
                  "distortion_coefficients: [-0.28340811, 0.07395907, 0.00019359, "
                  "1.76187114e-05]\n"
                  "\n"));
  // The second row has a blank after its first comma and the first row has none; both forms must
  // parse. The last, empty line must not count as a short row.
  write_text(mav0 / "imu0" / "data.csv",
             crlf("#timestamp [ns],w_RS_S_x [rad s^-1],w_RS_S_y [rad s^-1],w_RS_S_z [rad s^-1],"
                  "a_RS_S_x [m s^-2],a_RS_S_y [m s^-2],a_RS_S_z [m s^-2]\n"
                  "1403636579758555392,-0.099134701513277898, 0.14032447186034408,"
                  "0.02722713633111154,8.1476917083333333,-0.37592158333333331,"
                  "-2.4026292499999999\n"
                  "1403636579763555584, -0.09843656,0.13823725,0.02792527,8.033,-0.4,-2.45\n"
                  "\n"));
  // Of the 17 columns the test checks the time, the position and the quaternion, whose w comes
  // first in the file. Folders written here have fewer columns, so both widths have to be
  // accepted.
  write_text(mav0 / "state_groundtruth_estimate0" / "data.csv",
             crlf("#timestamp, p_RS_R_x [m], p_RS_R_y [m], p_RS_R_z [m], q_RS_w [], q_RS_x [], "
                  "q_RS_y [], q_RS_z [], v_RS_R_x [m s^-1], v_RS_R_y [m s^-1], v_RS_R_z [m s^-1], "
                  "b_w_RS_S_x [rad s^-1], b_w_RS_S_y [rad s^-1], b_w_RS_S_z [rad s^-1], "
                  "b_a_RS_S_x [m s^-2], b_a_RS_S_y [m s^-2], b_a_RS_S_z [m s^-2]\n"
                  "1403636580838555648,4.688319,-1.786938,0.783338,0.534108,-0.153029,-0.827383,"
                  "-0.082152,-0.027876,0.033207,0.800006,-0.003172,0.021267,0.078502,-0.025266,"
                  "0.136696,0.075593\n"));

  const AslDataset d = read_asl_dataset(dir.path().string());
  const AslCameraCalibration& c = d.cam0.calibration;
  EXPECT_EQ(c.width, 752);
  EXPECT_EQ(c.height, 480);
  EXPECT_EQ(c.fu, 458.654);
  EXPECT_EQ(c.cv, 248.375);
  EXPECT_EQ(c.distortion,
            (std::vector<double>{-0.28340811, 0.07395907, 0.00019359, 1.76187114e-05}));
  // Loose tolerance, because making the matrix orthonormal shifts its entries slightly; the
  // translation below is left alone and is compared exactly.
  EXPECT_NEAR(c.T_BS.linear()(0, 1), -0.999880929698, 1e-6);
  EXPECT_EQ(c.T_BS.translation(),
            Eigen::Vector3d(-0.0216401454975, -0.064676986768, 0.00981073058949));
  // Re-orthonormalised, as the file's ten decimals are not quite a rotation.
  EXPECT_TRUE(c.T_BS.linear().isUnitary(1e-14));

  // Two rows: neither the header nor the blank last line counts as a sample.
  ASSERT_EQ(d.imu.samples.size(), 2u);
  EXPECT_EQ(d.imu.samples[0].timestamp_ns, 1403636579758555392);
  EXPECT_EQ(d.imu.samples[0].gyro.y(), 0.14032447186034408);
  EXPECT_EQ(d.imu.samples[1].gyro.x(), -0.09843656);
  EXPECT_EQ(d.imu.samples[1].accel.z(), -2.45);

  // Checks that the optional is set before looking into it, and stops the test before samples[0]
  // if the row was not read.
  ASSERT_TRUE(d.groundtruth && d.groundtruth->samples.size() == 1);
  const AslGroundTruthSample& g = d.groundtruth->samples[0];
  EXPECT_EQ(g.position, Eigen::Vector3d(4.688319, -1.786938, 0.783338));
  EXPECT_NEAR(g.orientation.norm(), 1.0, 1e-15);
  // The file's quaternion has a squared length of about 1.0000008, so w must come back divided by
  // the length and not as the 0.534108 in the file.
  EXPECT_NEAR(g.orientation.w(),
              0.534108 / std::sqrt(0.534108 * 0.534108 + 0.153029 * 0.153029 + 0.827383 * 0.827383 +
                                   0.082152 * 0.082152),
              1e-15);
}

// One way to break a valid folder, with the error expected for it. The test writes a fresh folder,
// calls apply on its mav0 path, reads, and looks for both `where` and `what` in the message.
struct Damage {
  const char* name;
  // Gets the mav0 folder, not the recording folder above it.
  std::function<void(const fs::path& mav0)> apply;
  std::string where;              ///< file (and line) the message must name
  std::string what;               ///< and what it must say about it
  bool read_first_image = false;  ///< read_asl_image of cam0's first image rather than the folder
};

TEST(AslDataset, RefusesDamagedFoldersNamingFileAndLine) {
  // The written files: data.csv rows start at line 2; line 1 is the header.
  const std::string t1 = std::to_string(kFirstImageNs + kImagePeriodNs);
  // Later than the IMU's third row (line 4), so that row goes back in time.
  const std::string late_imu_row = "1403636579783555584,0,0,0,0,0,9.81";
  // Each case changes one thing in a valid folder. `where` ends in a line number where the fault
  // sits on a known line, and names only the file or folder where something is missing altogether.
  const std::vector<Damage> damages = {
      {"missing cam1 data.csv", [](const fs::path& m) { fs::remove(m / "cam1" / "data.csv"); },
       "mav0/cam1/data.csv: ", "missing"},
      {"missing imu0 folder", [](const fs::path& m) { fs::remove_all(m / "imu0"); },
       "mav0/imu0: ", "missing"},
      {"short IMU row",
       [](const fs::path& m) {
         // Five values instead of seven. The time is also earlier than the row before it
         // (1403636579768555581), so the number of columns has to be checked before the order of
         // times.
         set_line(m / "imu0" / "data.csv", 4, "1403636579763555600,1,2,3,4");
       },
       "mav0/imu0/data.csv:4: ", "expected 7 comma-separated values, found 5"},
      {"IMU value not a number",
       [](const fs::path& m) {
         // The time fits between its neighbours, so only the value is wrong. "12abc" starts with a
         // valid number, so a parser that stops at the first bad character would accept it as 12.
         set_line(m / "imu0" / "data.csv", 3, "1403636579763555590,0,12abc,0,0,0,9.81");
       },
       "mav0/imu0/data.csv:3: ", "'12abc'"},
      {"IMU value nan",
       [](const fs::path& m) {
         set_line(m / "imu0" / "data.csv", 6, "1403636579783555600,0,0,nan,0,0,9.81");
       },
       "mav0/imu0/data.csv:6: ", "'nan' is not a finite number"},
      {"IMU time going backwards",
       [&](const fs::path& m) { set_line(m / "imu0" / "data.csv", 3, late_imu_row); },
       "mav0/imu0/data.csv:4: ", "does not increase (previous 1403636579783555584)"},
      {"image time going backwards",
       [&](const fs::path& m) {
         // One nanosecond before the first image. The file name still points to an existing image,
         // so the time is the only fault.
         set_line(m / "cam0" / "data.csv", 3, "1403636579763555583," + t1 + ".png");
       },
       "mav0/cam0/data.csv:3: ", "time 1403636579763555583 does not increase"},
      {"cam1 one image short", [](const fs::path& m) { set_line(m / "cam1" / "data.csv", 4, ""); },
       "mav0/cam1/data.csv: ", "2 images, but cam0 has 3"},
      {"cam1 time differs",
       [&](const fs::path& m) {
         // One nanosecond later than cam0's second image and still in increasing order: camera
         // times have to match exactly, not nearly.
         set_line(m / "cam1" / "data.csv", 3, "1403636579813555585," + t1 + ".png");
       },
       "mav0/cam1/data.csv:3: ", "differs from cam0's"},
      {"missing image file",
       [&](const fs::path& m) { fs::remove(m / "cam0" / "data" / (t1 + ".png")); },
       "mav0/cam0/data.csv:3: ", "cam0/data/" + t1 + ".png does not exist"},
      {"T_BS not a rotation",
       [](const fs::path& m) {
         write_text(m / "imu0" / "sensor.yaml",
                    "sensor_type: imu\n"
                    "T_BS:\n"
                    "  cols: 4\n"
                    "  rows: 4\n"
                    "  data: [1.0, 0.0, 0.0, 0.0,\n"
                    "         0.0, 1.1, 0.0, 0.0,\n"
                    "         0.0, 0.0, 1.0, 0.0,\n"
                    "         0.0, 0.0, 0.0, 1.0]\n"
                    "rate_hz: 200\n");
       },
       "mav0/imu0/sensor.yaml:5: ", "is not a rotation"},
      {"missing key",
       [](const fs::path& m) { remove_line_containing(m / "cam1" / "sensor.yaml", "intrinsics"); },
       "mav0/cam1/sensor.yaml: ", "missing key 'intrinsics'"},
      {"other camera model",
       [](const fs::path& m) {
         // 7 is the length of "pinhole". If the word were absent, find() would give npos and
         // replace() would throw, so the case cannot run on an unchanged file. The expected
         // location has no line number after the colon.
         std::string yaml = read_text(m / "cam0" / "sensor.yaml");
         yaml.replace(yaml.find("pinhole"), 7, "omni");
         write_text(m / "cam0" / "sensor.yaml", yaml);
       },
       "mav0/cam0/sensor.yaml:", "camera_model 'omni' is not supported"},
      {"zero quaternion",
       [](const fs::path& m) {
         // The time equals the one small_dataset() gives the second row, so only the quaternion is
         // at fault: it has no length to divide by and cannot be normalised.
         set_line(m / "state_groundtruth_estimate0" / "data.csv", 3,
                  "1403636579773555585,1,2,3,0,0,0,0");
       },
       "mav0/state_groundtruth_estimate0/data.csv:3: ", "quaternion is zero"},
      {"unreadable image",
       [](const fs::path& m) { write_text(m / "cam0" / "data" / image_name(0), "not a PNG"); },
       image_name(0), "cannot be read", true},
      {"image of another size",
       [](const fs::path& m) {
         // A readable PNG of the wrong size. The pixels are left unset, as only the size matters.
         cv::imwrite((m / "cam0" / "data" / image_name(0)).string(), cv::Mat(8, 8, CV_8UC1));
       },
       image_name(0), "8x8 pixels, but sensor.yaml gives 16x12", true},
  };
  TempFolder dir;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.name);
    // Written anew for each case, so one damage cannot hide or cause the error of the next.
    write_asl_dataset(dir.path().string(), small_dataset(true), test_image);
    damage.apply(dir.path() / "mav0");
    try {
      if (damage.read_first_image) {
        // The folder has to read without error here, as image contents are not looked at until
        // read_asl_image opens the file.
        const AslDataset d = read_asl_dataset(dir.path().string());
        read_asl_image(d.cam0.images[0], d.cam0.calibration);
      } else {
        read_asl_dataset(dir.path().string());
      }
      // Reached only if nothing was thrown. It records the failure without stopping, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const AslFormatError& e) {
      // Only AslFormatError is caught; an exception of another type leaves the test body and fails
      // it.
      const std::string message = e.what();
      // Searched as a part of the message, because the full path begins with a temp folder that
      // changes with each run.
      EXPECT_NE(message.find(damage.where), std::string::npos) << message;
      EXPECT_NE(message.find(damage.what), std::string::npos) << message;
    }
    // Removes files the damage may have left behind before the next folder is written.
    fs::remove_all(dir.path());
  }
}

}  // namespace
}  // namespace zorvex_sim
