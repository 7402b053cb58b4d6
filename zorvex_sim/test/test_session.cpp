// Session folders: round trip, refusal of damaged files, the command-line tool.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zorvex_sim/simulator.hpp"

namespace zorvex_sim {
namespace {

namespace fs = std::filesystem;

// Checks that session folders survive writing and reading, that damaged ones are refused, and that
// the command-line tool produces a readable folder and meaningful exit codes. small_session
// supplies the same repeatable session to the file tests; they write it to the temporary
// directory, and the damage test spoils a fresh copy for each case before calling read_session.
// slurp fetches whole files for comparing and editing, and gives an empty string for one that
// cannot be opened. run starts the tool through the shell and captures what it prints.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The same seed must give the same session, since the round-trip test calls this twice and
// compares the files byte for byte. Separate sample times make gyro_time differ from the stamp, so
// a reader that copied one into the other would be noticed.
Session small_session(std::uint64_t seed = 5) {
  SimulationOptions o;
  o.seed = seed;
  o.duration = 3.0;
  o.imu.separate_sample_times = true;
  o.rig.board = board_profile("BC2087");
  o.landmark_density = 5.0;
  return simulate_session(builtin_scene("room_walk_moving", 4.0), o);
}

TEST(SessionFiles, RoundTripKeepsEveryValue) {
  const Session s = small_session();
  const fs::path dir = fs::temp_directory_path() / "zorvex_sim_round_trip";
  fs::remove_all(dir);
  write_session(s, dir.string());
  const Session r = read_session(dir.string());

  EXPECT_EQ(r.calibration.rig.board.name, "BC2087");
  EXPECT_EQ(r.calibration.rig.board.R_BI, s.calibration.rig.board.R_BI);
  EXPECT_EQ(r.calibration.rig.fx, s.calibration.rig.fx);
  EXPECT_EQ(r.calibration.seed, 5u);
  EXPECT_EQ(r.calibration.imu_noise.accel_bias_walk, s.calibration.imu_noise.accel_bias_walk);
  ASSERT_EQ(r.imu.size(), s.imu.size());
  for (std::size_t k = 0; k < s.imu.size(); ++k) {
    // Times may lose up to 1e-10 s in the text, but the measured values must compare exactly
    // equal. The writer therefore has to print enough digits to recover each double, 17
    // significant ones in general.
    ASSERT_NEAR(r.imu[k].data.timestamp, s.imu[k].data.timestamp, 1e-10);
    ASSERT_NEAR(r.imu[k].gyro_time, s.imu[k].gyro_time, 1e-10);
    ASSERT_EQ(r.imu[k].data.gyro, s.imu[k].data.gyro);
    ASSERT_EQ(r.imu[k].data.accel, s.imu[k].data.accel);
    ASSERT_EQ(r.ground_truth[k].q_GtoI, s.ground_truth[k].q_GtoI);
    ASSERT_EQ(r.ground_truth[k].v_IinG, s.ground_truth[k].v_IinG);
    ASSERT_EQ(r.ground_truth[k].bias_accel, s.ground_truth[k].bias_accel);
  }
  ASSERT_EQ(r.frames.size(), s.frames.size());
  for (std::size_t k = 0; k < s.frames.size(); ++k) {
    ASSERT_NEAR(r.frames[k].data.timestamp, s.frames[k].data.timestamp, 1e-10);
    ASSERT_EQ(r.frames[k].data.points, s.frames[k].data.points);
    ASSERT_EQ(r.frames[k].data.disparities, s.frames[k].data.disparities);
    ASSERT_EQ(r.frames[k].data.ids, s.frames[k].data.ids);
    ASSERT_EQ(r.frames[k].landmark_ids, s.frames[k].landmark_ids);
    ASSERT_EQ(r.frames[k].outlier, s.frames[k].outlier);
  }
  ASSERT_EQ(r.landmarks.size(), s.landmarks.size());
  EXPECT_EQ(r.landmarks.back().p_inG, s.landmarks.back().p_inG);

  // The TUM file carries the same poses as groundtruth.csv.
  std::ifstream tum(dir / "groundtruth_tum.txt");
  std::string line;
  // Skips the first line; the row after it is ground-truth row 0, with the position before the
  // quaternion and w last.
  std::getline(tum, line);
  double t, x, y, z, qx, qy, qz, qw;
  tum >> t >> x >> y >> z >> qx >> qy >> qz >> qw;
  EXPECT_NEAR(t, s.ground_truth[0].timestamp, 1e-9);
  EXPECT_EQ(Eigen::Vector3d(x, y, z), s.ground_truth[0].p_IinG);
  EXPECT_EQ(Eigen::Vector4d(qx, qy, qz, qw), s.ground_truth[0].q_GtoI);

  // Same seed, byte-identical files.
  const fs::path again = fs::temp_directory_path() / "zorvex_sim_round_trip_again";
  // Simulates anew instead of writing s again, so this covers the repeatability of the simulator
  // as well as that of the writer.
  write_session(small_session(), again.string());
  for (const char* f : {"imu.csv", "features.csv", "groundtruth.csv", "calibration.yaml"})
    EXPECT_EQ(slurp(dir / f), slurp(again / f)) << f;
}

TEST(SessionFiles, DamagedFilesAreRefusedWithTheirName) {
  const fs::path good = fs::temp_directory_path() / "zorvex_sim_damage_source";
  fs::remove_all(good);
  write_session(small_session(), good.string());
  struct Damage {
    const char* file;
    std::string (*edit)(std::string);
  };
  // Each replaces the second data line (third line) or removes the file.
  auto third_line = [](std::string text, const std::string& with) {
    // For "h\na\nb\n" the newlines found are at 1 and 3, so a becomes 4 and b becomes 5, and only
    // the "b" is replaced. The line's own newline stays, so the following rows do not move.
    std::size_t a = text.find('\n');
    a = text.find('\n', a + 1) + 1;
    const std::size_t b = text.find('\n', a);
    return text.replace(a, b - a, with);
  };
  (void)third_line;
  // Pairs of file name and bad row. Keep the other columns of a new case plausible, or the row may
  // be refused for a reason other than the one noted beside it.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"imu.csv", "0.1,1,2,3,4,5,6,0.1"},                          // column missing
      {"imu.csv", "0.1,1,2,nan,4,5,6,0.1,0.1"},                    // not finite
      {"imu.csv", "0,1,2,3,4,5,6,0,0"},                            // time goes back
      {"features.csv", "0,12,1.5,2.5,x,3,0"},                      // not a number
      {"features.csv", "99999,12,1.5,2.5,3,3,0"},                  // unknown frame
      {"features.csv", "0,-4,1.5,2.5,3,3,0"},                      // negative id
      {"frames.csv", "7,0.5,3"},                                   // frame numbering
      {"groundtruth.csv", "0.1,1,2,3,0,0,0,3,1,2,3,1,2,3,1,2,3"},  // not a unit quaternion
      {"landmarks.csv", "1,2,3"},                                  // columns missing
  };
  for (const auto& [file, replacement] : lines) {
    const fs::path dir = fs::temp_directory_path() / "zorvex_sim_damaged";
    // Starting from a fresh copy keeps damage from one case out of the next. The old folder has to
    // go first, because fs::copy reports an error when a target file already exists.
    fs::remove_all(dir);
    fs::copy(good, dir);
    const std::string text = slurp(dir / file);
    // Opening the stream empties the file, so the text is read beforehand. The temporary stream
    // closes at the end of this statement, which puts the data on disk before read_session opens
    // it.
    std::ofstream(dir / file) << third_line(text, replacement);
    try {
      read_session(dir.string());
      ADD_FAILURE() << file << " with '" << replacement << "' was accepted";
    } catch (const std::runtime_error& e) {
      // The message must name the damaged file, so a user can tell which one of the folder to look
      // at.
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
  }
  // Each of these files is required by read_session. Only the exception type is checked here, not
  // its message.
  for (const char* file : {"calibration.yaml", "imu.csv", "features.csv", "frames.csv",
                           "groundtruth.csv", "landmarks.csv"}) {
    const fs::path dir = fs::temp_directory_path() / "zorvex_sim_damaged";
    fs::remove_all(dir);
    fs::copy(good, dir);
    fs::remove(dir / file);
    EXPECT_THROW(read_session(dir.string()), std::runtime_error) << file;
  }
  {  // a calibration key missing, a bad list, a truncated features file
    const fs::path dir = fs::temp_directory_path() / "zorvex_sim_damaged";
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"fx:", "fz:"}, {"t_BI: [", "t_BI: ("}, {"baseline: ", "baseline: -"}}) {
      fs::remove_all(dir);
      fs::copy(good, dir);
      std::string cal = slurp(dir / "calibration.yaml");
      // If the writer changes how a key is spelled, find returns npos and replace throws, so the
      // test fails instead of passing on an undamaged file.
      cal.replace(cal.find(from), from.size(), to);
      std::ofstream(dir / "calibration.yaml") << cal;
      EXPECT_THROW(read_session(dir.string()), std::runtime_error) << from;
    }
    fs::remove_all(dir);
    fs::copy(good, dir);
    std::string feats = slurp(dir / "features.csv");
    // Cutting at half the bytes loses all the later rows, so a file that is merely too short has
    // to be noticed too.
    std::ofstream(dir / "features.csv") << feats.substr(0, feats.size() / 2);
    EXPECT_THROW(read_session(dir.string()), std::runtime_error);
  }
}

// Returns the tool's exit code, or -1 when it did not exit normally, such as after a signal. The
// shell splits args, so one string can carry several options. The capture file is overwritten by
// each call, so output holds the latest run only.
int run(const std::string& args, std::string& output) {
  const fs::path out = fs::temp_directory_path() / "zorvex_sim_cli_output.txt";
  // The file redirect must come before 2>&1; the other way round, error messages would miss the
  // file and the checks on their text would fail.
  const int status = std::system(
      (std::string(ZORVEX_SIM_SIMULATE_TOOL) + " " + args + " > " + out.string() + " 2>&1")
          .c_str());
  output = slurp(out);
  // std::system returns a wait status rather than the exit code; on Linux an exit code of 2
  // arrives as 512.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SimulateTool, WritesASessionAndExplainsItself) {
  std::string out;
  ASSERT_EQ(run("--help", out), 0);
  for (const char* option : {"--seed", "--duration", "--trajectory", "--board", "--max-features",
                             "--pixel-noise", "--accel-walk"})
    EXPECT_NE(out.find(option), std::string::npos) << option;

  const fs::path dir = fs::temp_directory_path() / "zorvex_sim_cli_session";
  fs::remove_all(dir);
  ASSERT_EQ(run("--out " + dir.string() +
                    " --duration 4 --seed 3 --max-features 100 --board NG9097"
                    " --depth-every 40",
                out),
            0)
      << out;
  EXPECT_NE(out.find("faster than real time"), std::string::npos) << out;
  // Reading the folder back applies the same checks that refuse damaged files, so the tool's
  // output has to pass them all.
  const Session s = read_session(dir.string());
  EXPECT_EQ(s.calibration.rig.board.name, "NG9097");
  EXPECT_EQ(s.calibration.seed, 3u);
  EXPECT_NEAR(s.imu.back().data.timestamp - s.imu.front().data.timestamp, 4.0, 1e-9);
  for (const SimFrame& f : s.frames)
    EXPECT_LE(f.data.points.size(), 100u);
  // Depth images are named by frame index, padded to six digits. With --depth-every 40 they start
  // at frame 0 and the next is frame 40.
  EXPECT_TRUE(fs::exists(dir / "depth" / "000000.png"));
  EXPECT_TRUE(fs::exists(dir / "depth" / "000040.png"));

  // Exit code 2 means the command line itself was refused: a value that is not a number, an
  // unknown option or a missing --out.
  EXPECT_EQ(run("--out " + dir.string() + " --seed banana", out), 2);
  EXPECT_EQ(run("--out " + dir.string() + " --bogus 1", out), 2);
  EXPECT_EQ(run("--duration 3", out), 2);
  // Exit code 1 means the arguments were understood but the run failed. A rate of -5 belongs here,
  // as it is a readable number refused later, while the huge feature count below is already
  // refused with 2.
  EXPECT_EQ(run("--out " + dir.string() + " --scenario nowhere", out), 1);
  EXPECT_NE(out.find("unknown scenario"), std::string::npos) << out;
  EXPECT_EQ(run("--out " + dir.string() + " --trajectory /nonexistent/file.csv", out), 1);
  EXPECT_NE(out.find("cannot open"), std::string::npos) << out;
  EXPECT_EQ(run("--out " + dir.string() + " --imu-rate -5", out), 1);
  EXPECT_EQ(run("--out " + dir.string() + " --max-features 99999999", out), 2);
}

}  // namespace
}  // namespace zorvex_sim
