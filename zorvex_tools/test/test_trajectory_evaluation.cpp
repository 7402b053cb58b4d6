/*
 * Checks trajectory alignment, error statistics, relative drift, time association and file
 * reading, mostly on synthetic paths whose right answers follow by arithmetic. The helper path
 * serves as the reference, and a distorted or retimed copy of it plays the estimate. Estimate and
 * reference travel together as associated poses: alignment yields a transform, which has to be
 * applied to the estimate before the absolute error is taken. The last test runs the same chain,
 * from reading to error, on recorded KITTI trajectories and is skipped when they are absent.
 */
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "zorvex_tools/trajectory.hpp"
#include "zorvex_tools/trajectory_evaluation.hpp"

namespace zorvex_tools {
namespace {

/// A helix with a changing heading, 0.1 s apart, orientations following the path.
Trajectory helix(int n) {
  Trajectory t;
  for (int i = 0; i < n; ++i) {
    // For n = 200 this reaches 19.9 s, about 1.6 turns with a climb of 3.98 m. The positions
    // therefore lie neither on a line nor in a plane, so rotation and scale can be recovered from
    // them alone.
    const double s = 0.1 * i;
    StampedPose p;
    p.timestamp = 100.0 + s;
    p.position = Eigen::Vector3d(3.0 * std::cos(0.5 * s), 2.0 * std::sin(0.5 * s), 0.2 * s);
    p.orientation = Eigen::AngleAxisd(0.5 * s, Eigen::Vector3d::UnitZ()) *
                    Eigen::AngleAxisd(0.1 * std::sin(s), Eigen::Vector3d::UnitX());
    t.push_back(p);
  }
  return t;
}

/// p' = s R p + t applied to a whole trajectory.
Trajectory transformed(const Trajectory& in, const Eigen::Matrix3d& R, const Eigen::Vector3d& t,
                       double s) {
  return apply_alignment(in, AlignmentTransform{R, t, s});
}

TEST(TrajectoryEvaluation, AlignmentsUndoWhatTheyModel) {
  const Trajectory reference = helix(200);
  const Eigen::Matrix3d yaw = Eigen::AngleAxisd(0.8, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Matrix3d tilt = (Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()) *
                                Eigen::AngleAxisd(0.8, Eigen::Vector3d::UnitZ()))
                                   .toRotationMatrix();
  const Eigen::Vector3d shift(1.0, -2.0, 0.5);
  struct Case {
    const char* name;
    Alignment alignment;
    Eigen::Matrix3d rotation;
    double scale;
    bool removable;
  };
  const Case cases[] = {
      {"se3 removes a full rigid motion", Alignment::SE3, tilt, 1.0, true},
      {"sim3 removes scale too", Alignment::Sim3, tilt, 1.7, true},
      {"posyaw removes yaw and shift", Alignment::PosYaw, yaw, 1.0, true},
      {"posyaw keeps a tilt", Alignment::PosYaw, tilt, 1.0, false},
      {"se3 keeps a scale error", Alignment::SE3, yaw, 1.2, false},
  };
  for (const Case& c : cases) {
    AssociatedPoses pairs{transformed(reference, c.rotation, shift, c.scale), reference};
    // The reference was distorted to make the estimate, so the transform found here has to be the
    // inverse of the case's rotation, shift and scale.
    pairs.estimate = apply_alignment(pairs.estimate, align(pairs, c.alignment));
    const AbsoluteError ate = absolute_error(pairs);
    if (c.removable) {
      EXPECT_LT(ate.position.max, 1e-9) << c.name;
      EXPECT_LT(ate.rotation.max, 1e-5) << c.name;
    } else {
      // What the alignment cannot model must stay visible: yaw alone cannot absorb the 0.3 rad
      // tilt, and a rigid motion cannot absorb a path 20 % too large.
      EXPECT_GT(ate.position.rmse, 0.05) << c.name;
    }
  }
}

TEST(TrajectoryEvaluation, StatisticsAndRelativeDrift) {
  // The input is unsorted and even in number, so the median is the mean of the middle values 2 and
  // 3. The squares 9, 1, 4 and 16 average to 7.5, hence the RMSE.
  const ErrorStatistics s = compute_statistics({3.0, 1.0, 2.0, 4.0});
  EXPECT_DOUBLE_EQ(s.mean, 2.5);
  EXPECT_DOUBLE_EQ(s.median, 2.5);
  EXPECT_DOUBLE_EQ(s.rmse, std::sqrt(7.5));
  EXPECT_DOUBLE_EQ(s.min, 1.0);
  EXPECT_DOUBLE_EQ(s.max, 4.0);

  // A straight walk whose estimate is 1 % too long: every 2 m segment is 2 cm off.
  Trajectory reference;
  for (int i = 0; i <= 80; ++i) {
    StampedPose p;
    p.timestamp = 0.1 * i;
    // Without exact steps, rounding in the summed path length could move a segment's end by one
    // pose and change the count below.
    p.position = Eigen::Vector3d(0.125 * i, 0.0, 0.0);  // exact in binary: 16 steps per 2 m
    reference.push_back(p);
  }
  AssociatedPoses pairs{
      transformed(reference, Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), 1.01),
      reference};
  const RelativeError rpe = relative_error(pairs, 2.0);
  // The 81 poses span 10 m; a 2 m segment needs 16 further steps, so it can start at poses 0 to
  // 64.
  EXPECT_EQ(rpe.translation.count, 65u);
  EXPECT_NEAR(rpe.translation.mean, 0.02, 1e-9);
  EXPECT_NEAR(rpe.drift_percent, 1.0, 1e-7);
  // No segment of 50 m fits in a 10 m path, which gives an empty result rather than an error.
  EXPECT_EQ(relative_error(pairs, 50.0).translation.count, 0u);
}

TEST(TrajectoryEvaluation, AssociationByNearestStamp) {
  const Trajectory reference = helix(50);
  Trajectory estimate = helix(50);
  for (auto& p : estimate)
    p.timestamp += 0.004;  // within tolerance
  // Dropping a pose shifts the later indices, so pairing by index instead of by time would be 0.1
  // s off from here on.
  estimate.erase(estimate.begin() + 10);
  estimate[20].timestamp += 0.05;  // too far from any reference stamp
  const AssociatedPoses pairs = associate(estimate, reference, 0.01);
  // Of 50 poses one is erased and one is moved out of tolerance: its stamp of 102.154 is still
  // 0.046 s from the nearest reference at 102.2.
  ASSERT_EQ(pairs.estimate.size(), 48u);
  for (std::size_t i = 0; i < pairs.estimate.size(); ++i) {
    EXPECT_NEAR(pairs.estimate[i].timestamp - pairs.reference[i].timestamp, 0.004, 1e-9);
  }
}

TEST(TrajectoryEvaluation, ReadsBothFormatsAndRefusesBadLines) {
  const std::string dir = ::testing::TempDir();
  const std::string tum = dir + "/traj.tum";
  const std::string csv = dir + "/traj.csv";
  // The stream is a temporary, closed at the end of the statement, so the contents are on disk
  // before the file is read. The later pose is written first to exercise the sorting.
  std::ofstream(tum) << "# comment\n1.5 1 2 3 0 0 0.7071067811865476 0.7071067811865476\n"
                     << "1.0 0 0 0 0 0 0 1\n";
  // The CSV stamp is in nanoseconds and the quaternion starts with w, whereas the TUM line uses
  // seconds and ends with w. Both describe the same pose, a quarter turn about z; the two trailing
  // columns must be ignored.
  std::ofstream(csv) << "#t,p,q\n1500000000,1,2,3,0.7071067811865476,0,0,0.7071067811865476,9,9\n";
  const Trajectory a = read_trajectory(tum);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_DOUBLE_EQ(a[0].timestamp, 1.0);  // sorted by time
  const Trajectory b = read_trajectory(csv);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_DOUBLE_EQ(b[0].timestamp, 1.5);
  EXPECT_TRUE(a[1].orientation.isApprox(b[0].orientation));
  EXPECT_TRUE(a[1].position.isApprox(b[0].position));

  // In order: too few fields, a value that is not finite, one that is not a number, a quaternion
  // of zero length that cannot be normalized, and one field too many.
  const std::string bad_lines[] = {"1 2 3", "1 2 3 4 5 6 7 nan", "1 2 3 4 5 6 7 x",
                                   "1 0 0 0 0 0 0 0", "1 2 3 4 5 6 7 8 9"};
  for (const std::string& line : bad_lines) {
    const std::string path = dir + "/bad.tum";
    std::ofstream(path) << line << "\n";
    EXPECT_THROW(read_trajectory(path), std::runtime_error) << line;
  }
  EXPECT_THROW(read_trajectory(dir + "/does_not_exist.txt"), std::runtime_error);
}

TEST(TrajectoryEvaluation, KittiReferenceCase) {
  const std::string dir = std::string(ZORVEX_SHARED_DATA_DIR) + "/evaluation/";
  if (!std::ifstream(dir + "KITTI_00_gt_tum.txt")) GTEST_SKIP() << "no shared data at " << dir;
  const Trajectory reference = read_trajectory(dir + "KITTI_00_gt_tum.txt");
  const Trajectory estimate = read_trajectory(dir + "KITTI_00_ORB_tum.txt");
  const AssociatedPoses pairs = associate(estimate, reference, 0.01);
  ASSERT_EQ(pairs.estimate.size(), 4541u);
  AssociatedPoses aligned = pairs;
  aligned.estimate = apply_alignment(pairs.estimate, align(pairs, Alignment::SE3));
  const AbsoluteError ate = absolute_error(aligned);
  std::printf("KITTI 00 ORB, SE(3)-aligned ATE: rmse %.6f mean %.6f median %.6f max %.6f m\n",
              ate.position.rmse, ate.position.mean, ate.position.median, ate.position.max);
  // The alignment is the least-squares optimum: no small perturbation of it lowers the RMSE.
  for (int axis = 0; axis < 3; ++axis) {
    for (double step : {-0.01, 0.01}) {
      AssociatedPoses perturbed = aligned;
      Eigen::Vector3d shift = Eigen::Vector3d::Zero();
      shift(axis) = step;
      perturbed.estimate = apply_alignment(
          aligned.estimate, AlignmentTransform{Eigen::Matrix3d::Identity(), shift, 1.0});
      // At the optimum the mean residual is zero, so a 1 cm shift adds exactly 0.0001 to the
      // squared RMSE, enough for a strict comparison.
      EXPECT_GT(absolute_error(perturbed).position.rmse, ate.position.rmse);
      perturbed.estimate = apply_alignment(
          aligned.estimate,
          AlignmentTransform{
              Eigen::AngleAxisd(step * 0.01, Eigen::Vector3d::Unit(axis)).toRotationMatrix(),
              Eigen::Vector3d::Zero(), 1.0});
      // The turn is only 0.0001 rad and its effect near the optimum is of second order, so a small
      // allowance for rounding is made.
      EXPECT_GT(absolute_error(perturbed).position.rmse, ate.position.rmse - 1e-12);
    }
  }
}

}  // namespace
}  // namespace zorvex_tools
