// Stereo rig, depth images and feature tracks.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <Eigen/LU>

#include "zorvex_sim/simulator.hpp"
#include "zorvex_vio/state/quat_ops.hpp"

namespace zorvex_sim {
namespace {

TEST(StereoRig, ExtrinsicsAreBuiltAsTheNodeBuildsThem) {
  Eigen::Matrix3d Pt;  // body (x forward, y left, z up) to optical (x right, y down, z forward)
  Pt << 0, -1, 0, 0, 0, -1, 1, 0, 0;
  for (const char* name : {"default", "DM2080", "BC2087", "DM9098", "NG9097"}) {
    StereoRig rig;
    rig.board = board_profile(name);
    const Eigen::Matrix3d R = rig.R_ItoC();
    EXPECT_LT((R - Pt * rig.board.R_BI).norm(), 1e-15) << name;
    EXPECT_NEAR(R.determinant(), 1.0, 1e-12) << name;
    // The quaternion means the same rotation under the estimator's own JPL conventions.
    const Eigen::Vector4d q = rig.q_ItoC();
    EXPECT_GE(q(3), 0.0);
    EXPECT_LT((zorvex_vio::quat_to_rotation(q) - R).norm(), 1e-12) << name;
    EXPECT_LT((zorvex_vio::rotation_to_quat(R) - q).norm(), 1e-12) << name;
    EXPECT_LT((jpl_rotation(q) - R).norm(), 1e-12) << name;
    // Left camera sits half a baseline to the IMU's left: the IMU is at +B/2 along optical x.
    const Eigen::Vector3d t = Pt * rig.board.t_BI;
    EXPECT_NEAR(rig.p_IinC(0).x() - t.x(), 0.0375, 1e-8) << name;
    EXPECT_NEAR(rig.p_IinC(1).x() - t.x(), -0.0375, 1e-8) << name;
    EXPECT_EQ(rig.p_IinC(0).tail<2>(), t.tail<2>()) << name;
  }
  EXPECT_EQ(board_profile("dm2080").R_BI, Eigen::Matrix3d::Identity());  // names are exact
}

TEST(DepthModel, MeasuresTheWallAlongTheOpticalAxis) {
  StereoRig rig;
  DepthOptions o;
  o.disparity_noise = 0.0;
  o.invalid_fraction = 0.0;
  const Room room({-4, -3, 0}, {4, 3, 3});
  const DepthModel depth(rig, room, o, 1);
  CameraPose pose;  // optical z along world +x, x right = world -y, y down = world -z
  pose.R_CtoG << 0, 0, 1, -1, 0, 0, 0, -1, 0;
  const int c = static_cast<int>(rig.cx), r = static_cast<int>(rig.cy);
  for (double x : {0.0, 2.0, 3.2, 3.7}) {
    pose.p_CinG = Eigen::Vector3d(x, 0.3, 1.4);
    const double z = 4.0 - x;
    const std::uint16_t mm = depth.depth_mm(pose, c, r, 0);
    const double d = rig.fx * rig.baseline / z;
    if (d > o.max_disparity) {
      EXPECT_EQ(mm, 0) << "nearer than the matcher reaches";
      continue;
    }
    // Quantising the disparity to 1/16 px moves the depth by at most z^2 / (fx B) / 32.
    EXPECT_NEAR(mm * 1e-3, z, z * z / (rig.fx * rig.baseline) / 32 + 5e-4) << x;
  }
  pose.p_CinG = Eigen::Vector3d(-3.9, 0.0, 1.4);  // 7.9 m to the wall
  o.max_depth = 5.0;
  EXPECT_EQ(DepthModel(rig, room, o, 1).depth_mm(pose, c, r, 0), 0) << "beyond the maximum depth";
  EXPECT_EQ(depth.depth_mm(pose, -1, r, 0), 0);
  EXPECT_EQ(depth.depth_mm(pose, rig.width, r, 0), 0);
  pose.p_CinG = Eigen::Vector3d(9.0, 0.0, 1.4);  // outside the room
  EXPECT_EQ(depth.depth_mm(pose, c, r, 0), 0);
}

struct SessionFixture : ::testing::Test {
  static void SetUpTestSuite() {
    scene = new Scene(builtin_scene("room_walk", 22.0));
    SimulationOptions o;
    o.duration = 20.0;
    o.depth_every = 10;
    noisy = new Session(simulate_session(*scene, o));
    o.tracks.pixel_noise = 0.0;
    o.tracks.outlier_fraction = 0.0;
    o.depth.disparity_noise = 0.0;
    // Recorded by a unit built within factory tolerances: the features follow its true
    // geometry and its camera clock.
    o.draw_unit = true;
    exact = new Session(simulate_session(*scene, o));
  }
  static void TearDownTestSuite() {
    delete scene;
    delete noisy;
    delete exact;
  }
  // Left or right camera coordinates of a landmark at a frame stamped `t`, from the
  // ground-truth curve and the unit's true geometry and clock alone.
  static Eigen::Vector3d in_camera(const Session& s, const Eigen::Vector3d& p_G, double t,
                                   int cam) {
    const StereoRig& rig = s.truth.rig;
    const TrajectoryState st = scene->trajectory.evaluate(t + rig.unit.time_offset);
    return rig.R_ItoC() * (st.R_ItoG.transpose() * (p_G - st.p_IinG)) + rig.p_IinC(cam);
  }
  static Scene* scene;
  static Session* noisy;
  static Session* exact;
};
Scene* SessionFixture::scene = nullptr;
Session* SessionFixture::noisy = nullptr;
Session* SessionFixture::exact = nullptr;

TEST_F(SessionFixture, NoiselessFeaturesAreLandmarkProjectionsInBothCameras) {
  const StereoRig& rig = exact->calibration.rig;
  std::size_t checked = 0, with_disparity = 0;
  for (const SimFrame& f : exact->frames) {
    for (std::size_t i = 0; i < f.data.points.size(); ++i) {
      const Eigen::Vector3d p_G = exact->landmarks.at(f.landmark_ids[i]).p_inG;
      const Eigen::Vector3d l = in_camera(*exact, p_G, f.data.timestamp, 0);
      ASSERT_GT(l.z(), 0.0);
      EXPECT_NEAR(f.data.points[i].x, rig.fx * l.x() / l.z() + rig.cx, 1e-3);
      EXPECT_NEAR(f.data.points[i].y, rig.fy * l.y() / l.z() + rig.cy, 1e-3);
      const float d = f.data.disparities[i];
      if (d == 0.0f) continue;
      ++with_disparity;
      // The right camera sees the point at (x - d, y). d comes from the depth at the truncated
      // pixel, so it differs from the exact disparity by the local slope of the surface over
      // at most one pixel and by the 1/16 px quantisation.
      const Eigen::Vector3d r = in_camera(*exact, p_G, f.data.timestamp, 1);
      EXPECT_NEAR(f.data.points[i].x - d, rig.fx * r.x() / r.z() + rig.cx, 0.05 + 0.02 * d);
      EXPECT_NEAR(l.y() / l.z(), r.y() / r.z(), 1e-9);  // rectified: same row
      ++checked;
    }
  }
  EXPECT_GT(checked, 10000u);
  EXPECT_GT(with_disparity, checked * 9 / 10);
}

TEST_F(SessionFixture, DisparitiesAgreeWithTheRenderedDepth) {
  ASSERT_FALSE(noisy->depth_images.empty());
  const StereoRig& rig = noisy->calibration.rig;
  std::size_t checked = 0;
  for (const DepthImage& img : noisy->depth_images) {
    ASSERT_EQ(img.depth.type(), CV_16UC1);
    ASSERT_EQ(img.depth.cols, 640);
    ASSERT_EQ(img.depth.rows, 400);
    const SimFrame& f = noisy->frames[img.frame];
    for (std::size_t i = 0; i < f.data.points.size(); ++i) {
      const int c = static_cast<int>(f.data.points[i].x), r = static_cast<int>(f.data.points[i].y);
      const std::uint16_t mm = img.depth.at<std::uint16_t>(r, c);
      const float d = f.data.disparities[i];
      if (mm == 0) {
        EXPECT_EQ(d, 0.0f);
        continue;
      }
      ASSERT_GT(d, 0.0f);
      EXPECT_NEAR(rig.fx * rig.baseline / d, mm * 1e-3, 1e-6 * mm);
      // Rendered depth against the landmark's true depth (inliers): pixel noise of 1 px moves
      // the pixel along a slanted wall, quantisation and matcher noise add a little.
      if (!f.outlier[i]) {
        const double z =
            in_camera(*noisy, noisy->landmarks[f.landmark_ids[i]].p_inG, f.data.timestamp, 0).z();
        EXPECT_NEAR(mm * 1e-3, z, 0.05 * z + z * z / (rig.fx * rig.baseline) * 0.3);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 2000u);
}

TEST_F(SessionFixture, TracksBehaveLikeACornerTracker) {
  const Session& s = *noisy;
  std::map<std::uint32_t, std::int64_t> landmark_of;
  std::map<std::uint32_t, std::size_t> first, last, length;
  std::map<std::uint32_t, bool> outlier;
  std::size_t points = 0, without_depth = 0;
  double inlier_err2 = 0.0, outlier_err = 0.0;
  std::size_t inliers = 0, outliers = 0;
  const StereoRig& rig = s.calibration.rig;
  for (std::size_t k = 0; k < s.frames.size(); ++k) {
    const SimFrame& f = s.frames[k];
    ASSERT_LE(f.data.points.size(), 240u);
    ASSERT_EQ(f.data.ids.size(), f.data.points.size());
    ASSERT_EQ(f.data.disparities.size(), f.data.points.size());
    ASSERT_TRUE(f.data.descriptors.empty());
    std::set<std::uint32_t> ids(f.data.ids.begin(), f.data.ids.end());
    ASSERT_EQ(ids.size(), f.data.ids.size()) << "an id twice in one frame";
    for (std::size_t i = 0; i < f.data.points.size(); ++i) {
      const std::uint32_t id = f.data.ids[i];
      const cv::Point2f& p = f.data.points[i];
      ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x <= 639 && p.y <= 399) << p;
      ASSERT_TRUE(std::isfinite(f.data.disparities[i]) && f.data.disparities[i] >= 0.0f);
      if (landmark_of.count(id)) {
        ASSERT_EQ(landmark_of[id], f.landmark_ids[i]) << "a track switched landmarks";
        ASSERT_EQ(last[id], k - 1) << "id " << id << " came back after its track ended";
      } else {
        landmark_of[id] = f.landmark_ids[i];
        first[id] = k;
        outlier[id] = f.outlier[i];
      }
      last[id] = k;
      ++length[id];
      ++points;
      without_depth += f.data.disparities[i] == 0.0f;
      const Eigen::Vector3d l =
          in_camera(s, s.landmarks[f.landmark_ids[i]].p_inG, f.data.timestamp, 0);
      const Eigen::Vector2d e(p.x - (rig.fx * l.x() / l.z() + rig.cx),
                              p.y - (rig.fy * l.y() / l.z() + rig.cy));
      if (f.outlier[i]) {
        outlier_err += e.norm();
        ++outliers;
      } else {
        inlier_err2 += e.squaredNorm();
        ++inliers;
      }
    }
  }
  const double mean_features = double(points) / s.frames.size();
  const double mean_length = double(points) / landmark_of.size();
  std::size_t outlier_tracks = 0;
  for (const auto& [id, o] : outlier)
    outlier_tracks += o;
  const double outlier_share = double(outlier_tracks) / landmark_of.size();
  std::printf(
      "%.1f features per frame, %zu tracks, mean length %.1f frames, %.1f%% outlier tracks\n",
      mean_features, landmark_of.size(), mean_length, 100 * outlier_share);
  EXPECT_GT(mean_features, 200.0);
  // Walls are 1-8 m away, so only the matcher's failures (2 %) leave points without depth.
  EXPECT_GT(double(without_depth) / points, 0.01);
  EXPECT_LT(double(without_depth) / points, 0.04);
  EXPECT_GT(mean_length, 8.0);
  EXPECT_LT(mean_length, 40.0);
  EXPECT_GT(outlier_share, 0.01);
  EXPECT_LT(outlier_share, 0.06);
  // 1 px per axis: 2-D rms of sqrt(2) px. Outliers wander off by several pixels.
  EXPECT_NEAR(std::sqrt(inlier_err2 / inliers), std::sqrt(2.0), 0.05);
  EXPECT_GT(outlier_err / outliers, 4.0);
  // Ids grow with time (fresh ids for new tracks).
  std::uint32_t prev = 0;
  for (const auto& [id, k] : first) {
    EXPECT_GT(id, prev);
    prev = id;
  }
}

TEST_F(SessionFixture, SameSeedSameSessionOtherSeedAnother) {
  SimulationOptions o;
  o.duration = 2.0;
  const Session a = simulate_session(*scene, o), b = simulate_session(*scene, o);
  o.seed = 2;
  const Session c = simulate_session(*scene, o);
  ASSERT_EQ(a.frames.size(), b.frames.size());
  EXPECT_EQ(a.imu.back().data.accel, b.imu.back().data.accel);
  EXPECT_EQ(a.frames.back().data.points, b.frames.back().data.points);
  EXPECT_EQ(a.frames.back().data.disparities, b.frames.back().data.disparities);
  EXPECT_NE(a.imu.back().data.accel, c.imu.back().data.accel);
  EXPECT_NE(a.frames.back().data.points, c.frames.back().data.points);
}

TEST(TrackSimulator, RefusesBadOptions) {
  const StereoRig rig;
  const DepthModel depth(rig, Room::default_room(), DepthOptions(), 1);
  for (auto change : std::vector<void (*)(TrackOptions&)>{
           [](TrackOptions& o) { o.max_features = -1; },
           [](TrackOptions& o) { o.pixel_noise = NAN; },
           [](TrackOptions& o) { o.track_end_probability = 1.5; },
           [](TrackOptions& o) { o.grid_cols = 0; }, [](TrackOptions& o) { o.max_range = 0.1; }}) {
    TrackOptions o;
    change(o);
    EXPECT_THROW(TrackSimulator(rig, {}, depth, o, 1), std::invalid_argument);
  }
  StereoRig bad;
  bad.fx = 0.0;
  EXPECT_THROW(DepthModel(bad, Room::default_room(), DepthOptions(), 1), std::invalid_argument);
}

}  // namespace
}  // namespace zorvex_sim

namespace zorvex_sim {
namespace {

TEST(Room, LandmarksCoverEverySurfaceAndBadRoomsAreRefused) {
  const Room room({-1, -2, 0}, {3, 2, 2.5});
  Rng rng(9);
  const std::vector<Landmark> l = room.scatter_landmarks(10.0, rng);
  // Surface 2 (4*4 + 4*2.5 + 4*2.5) = 72 m^2.
  EXPECT_NEAR(static_cast<double>(l.size()), 720.0, 3.0);
  int per_normal[6] = {0, 0, 0, 0, 0, 0};
  for (const Landmark& m : l) {
    const Eigen::Vector3d n = m.normal_inG;
    const int axis = n.x() != 0 ? 0 : (n.y() != 0 ? 1 : 2);
    ++per_normal[2 * axis + (n(axis) > 0 ? 0 : 1)];
    // On its surface, inside the room's extent, normal pointing inwards.
    EXPECT_EQ(m.p_inG(axis), n(axis) > 0 ? room.min_corner()(axis) : room.max_corner()(axis));
    EXPECT_TRUE(room.contains(m.p_inG + 1e-6 * n));
  }
  for (int c : per_normal)
    EXPECT_GT(c, 90);
  EXPECT_THROW(room.scatter_landmarks(1e9, rng), std::invalid_argument);
  EXPECT_THROW(room.scatter_landmarks(-1.0, rng), std::invalid_argument);
  EXPECT_THROW(Room({0, 0, 0}, {1, 0.05, 1}), std::invalid_argument);
  EXPECT_THROW(Room({0, 0, 0}, {1, NAN, 1}), std::invalid_argument);
  EXPECT_LT(room.ray_cast({5, 0, 1}, {1, 0, 0}), 0.0);  // from outside
  EXPECT_LT(room.ray_cast({0, 0, 1}, {0, 0, 0}), 0.0);  // no direction
  EXPECT_NEAR(room.ray_cast({0, 0, 1}, {0.5, 0, 0}), 6.0, 1e-12);
}

}  // namespace
}  // namespace zorvex_sim
