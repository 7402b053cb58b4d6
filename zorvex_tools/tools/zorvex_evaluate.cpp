// zorvex_evaluate: absolute and relative trajectory errors of an estimate against a reference.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "zorvex_tools/trajectory.hpp"
#include "zorvex_tools/trajectory_evaluation.hpp"
#include "zorvex_tools/trajectory_plot.hpp"

namespace {

// Reads a reference and an estimated trajectory, pairs their poses by time and prints error
// tables, with an optional covariance check and plot. The run function parses the arguments and
// keeps one set of unaligned pairs; each alignment is applied to a fresh copy of it, so the tables
// do not influence each other. The copy aligned as --align asks is shared by the extra table row,
// the NEES and the plot. Exit codes are 0 for success, 1 for an error or too few pairs, and 2 for
// a wrong number of files; main turns exceptions into code 1.
constexpr const char* kUsage = R"(usage: zorvex_evaluate REFERENCE ESTIMATE [options]

Compares an estimated trajectory with a reference (ground truth). Both files may be
TUM ('t x y z qx qy qz qw', seconds) or EuRoC CSV ('t_ns,x,y,z,qw,qx,qy,qz,...'),
quaternions Hamilton body-to-world. Poses are associated by nearest timestamp.

options:
  --max-dt S          largest time difference for associating poses (default 0.01 s)
  --align A           alignment of the plot and relative errors: posyaw (default), se3,
                      sim3 or none. The absolute error table always shows se3 and posyaw.
  --rpe D1,D2,...     relative pose error over these reference path lengths in metres
                      (default 1,2,5,10; lengths longer than the path are skipped)
  --plot FILE.png     write a top-view and error-over-time plot
  --position-only     the reference holds positions only (a position track, such as a
                      prism followed by a total station): orientation errors are not
                      shown, and both files' positions must be of the same point
  --covariance FILE   pose covariances of the estimate (as zorvex_replay writes them):
                      also print the NEES of pose, orientation and position
  -h, --help          this text
)";

// Splits at commas and converts each item. Empty text gives an empty list and a trailing comma is
// ignored, but an empty item in the middle, as in '1,,2', makes std::stod throw.
std::vector<double> parse_list(const std::string& text) {
  std::vector<double> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    std::size_t used = 0;
    const double value = std::stod(item, &used);
    // std::stod stops at the first character it cannot use, so '2x' would pass as 2 without the
    // length check. The negated comparison also rejects NaN, which 'value <= 0.0' would let
    // through.
    if (used != item.size() || !(value > 0.0)) {
      throw std::invalid_argument("expected positive numbers in '" + text + "'");
    }
    values.push_back(value);
  }
  return values;
}

// Column order and widths must match the header that run prints above the rows.
void print_statistics_row(const char* label, const zorvex_tools::ErrorStatistics& s) {
  std::printf("  %-14s %10.4f %10.4f %10.4f %10.4f %10.4f %10.4f\n", label, s.rmse, s.mean,
              s.median, s.std_dev, s.min, s.max);
}

int run(int argc, char** argv) {
  using namespace zorvex_tools;
  std::vector<std::string> positional;
  double max_dt = 0.01;
  Alignment alignment = Alignment::PosYaw;
  std::vector<double> rpe_distances{1.0, 2.0, 5.0, 10.0};
  std::string plot_path;
  std::string covariance_path;
  bool position_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures i by reference and advances it, so the loop does not look at the value again as an
    // option or file name. The value is taken as it is, even with a leading dash.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--max-dt") {
      max_dt = std::stod(value());
    } else if (arg == "--align") {
      alignment = parse_alignment(value());
    } else if (arg == "--rpe") {
      rpe_distances = parse_list(value());
    } else if (arg == "--plot") {
      plot_path = value();
    } else if (arg == "--position-only") {
      position_only = true;
    } else if (arg == "--covariance") {
      covariance_path = value();
    } else if (!arg.empty() && arg[0] == '-') {
      throw std::invalid_argument("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  // Checked only after the loop, so options may stand before, between or after the two files.
  if (positional.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  const Trajectory reference = read_trajectory(positional[0]);
  const Trajectory estimate = read_trajectory(positional[1]);
  // The command line names the reference first, but associate takes the estimate first.
  const AssociatedPoses pairs = associate(estimate, reference, max_dt);
  std::printf(
      "reference %s: %zu poses\nestimate  %s: %zu poses\nassociated: %zu pairs "
      "(max time difference %.4f s)\n",
      positional[0].c_str(), reference.size(), positional[1].c_str(), estimate.size(),
      pairs.estimate.size(), max_dt);
  // Stops before any alignment is attempted. The counts are already printed by then, so a max-dt
  // that is too small or clocks that do not overlap can be recognized from the output.
  if (pairs.estimate.size() < 3) {
    std::fprintf(stderr, "zorvex_evaluate: fewer than 3 associated poses, nothing to evaluate\n");
    return 1;
  }

  std::printf("\nabsolute trajectory error\n  %-14s %10s %10s %10s %10s %10s %10s\n", "", "rmse",
              "mean", "median", "std", "min", "max");
  // These two rows are printed whatever --align says, which keeps results of different calls
  // comparable.
  for (Alignment a : {Alignment::SE3, Alignment::PosYaw}) {
    AssociatedPoses aligned = pairs;
    aligned.estimate = apply_alignment(pairs.estimate, align(pairs, a));
    const AbsoluteError ate = absolute_error(aligned);
    const std::string name = to_string(a);
    print_statistics_row((name + " pos [m]").c_str(), ate.position);
    if (!position_only) print_statistics_row((name + " rot [deg]").c_str(), ate.rotation);
  }

  // This copy and its transform belong together: the NEES below needs both.
  AssociatedPoses aligned = pairs;
  const AlignmentTransform transform = align(pairs, alignment);
  aligned.estimate = apply_alignment(pairs.estimate, transform);
  const AbsoluteError ate = absolute_error(aligned);
  // SE3 and PosYaw already have their rows from the loop above, so only the other two alignments
  // add one.
  if (alignment == Alignment::Sim3 || alignment == Alignment::None) {
    print_statistics_row((to_string(alignment) + " pos [m]").c_str(), ate.position);
  }
  if (alignment == Alignment::Sim3) std::printf("  sim3 scale %.6f\n", transform.scale);

  std::printf("\nrelative pose error (%s)\n  %-10s %8s %14s %14s %14s %10s\n", "alignment-free",
              "dist [m]", "pairs", "trans mean [m]", "trans rmse [m]", "rot mean [deg]",
              "drift [%]");
  // Relative errors compare motions in each body's own axes, which a position track lacks.
  if (position_only) std::printf("  (not available: the reference has no orientation)\n");
  // In position-only mode the list is empty and the loop body is skipped. The conditional yields a
  // temporary vector, which the range-for keeps alive until the loop ends.
  for (double d : position_only ? std::vector<double>{} : rpe_distances) {
    // Takes the pairs before alignment, unlike the tables above. A distance that yields no pairs
    // is skipped, as its statistics would describe nothing.
    const RelativeError rpe = relative_error(pairs, d);
    if (rpe.translation.count == 0) continue;
    std::printf("  %-10g %8zu %14.4f %14.4f %14.4f %10.3f\n", d, rpe.translation.count,
                rpe.translation.mean, rpe.translation.rmse, rpe.rotation.mean, rpe.drift_percent);
  }

  if (!covariance_path.empty() && !position_only) {
    // The poses have been moved by the alignment while the covariances come from the estimate's
    // file, so the transform is handed over too. For a consistent filter the mean NEES lies near
    // the printed dimension: about 6 for the pose and 3 for each half.
    const NeesResult nees = pose_nees(aligned, read_pose_covariances(covariance_path), transform);
    std::printf(
        "\nNEES over %zu poses (%s-aligned): pose %.2f (dim 6), orientation %.2f (dim 3), "
        "position %.2f (dim 3)\n",
        nees.count, to_string(alignment).c_str(), nees.pose, nees.orientation, nees.position);
  }

  if (!plot_path.empty()) {
    char title[160];
    // The size limit cuts a title that is too long instead of overrunning the buffer.
    std::snprintf(title, sizeof title, "ATE (%s): RMSE %.4f m, max %.4f m over %zu poses",
                  to_string(alignment).c_str(), ate.position.rmse, ate.position.max,
                  ate.position.count);
    write_evaluation_plot(plot_path, aligned, ate, title);
    std::printf("\nplot: %s\n", plot_path.c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorvex_evaluate: %s\n", e.what());
    return 1;
  }
}
