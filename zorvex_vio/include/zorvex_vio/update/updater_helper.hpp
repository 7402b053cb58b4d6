#ifndef ZORVEX_VIO_UPDATE_UPDATER_HELPER_HPP
#define ZORVEX_VIO_UPDATE_UPDATER_HELPER_HPP

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "zorvex_vio/feat/feature_representation.hpp"

namespace zorvex_vio {

struct Feature;
class State;
class Type;

/// Linearized camera measurement model of one feature, shared by the feature updaters, and the
/// two reductions of a stacked measurement system.
///
/// Measurement model of one observation of feature F by camera C at clone time t_i:
///   p_FinIi = R_GtoIi (p_FinG - p_IiinG),   p_FinCi = R_ItoC p_FinIi + p_IinC,
///   z = distort(p_FinCi.xy / p_FinCi.z)  (pixels),   residual = measured - z.
/// Orientation errors are left-multiplicative (R_true = (I - [dtheta]x) R_est) and each pose's
/// error state is ordered (dtheta, dp), so a Jacobian column block of a pose is 2 x 6.
class UpdaterHelper {
 public:
  /// A feature's measurements and position, copied from a Feature or a landmark before
  /// linearization. Cameras are kept in increasing id order.
  struct UpdaterHelperFeature {
    std::size_t id = 0;
    /// Pixel measurements per camera id.
    std::map<std::int32_t, std::vector<Eigen::Vector2f>> measurements_raw;
    /// Normalized measurements per camera id.
    std::map<std::int32_t, std::vector<Eigen::Vector2f>> measurements_norm;
    /// Measurement times (s) per camera id; every time must be a clone time of the state.
    std::map<std::int32_t, std::vector<double>> measurement_times;
    FeatureRepresentation representation = FeatureRepresentation::GlobalXyz;
    /// Anchor camera id and anchor clone time (anchored representations only).
    std::int32_t anchor_camera = -1;
    double anchor_time = -1.0;
    /// Position in the anchor camera frame (m) and its first estimate.
    Eigen::Vector3d position_in_anchor = Eigen::Vector3d::Zero();
    Eigen::Vector3d position_in_anchor_fej = Eigen::Vector3d::Zero();
    /// Position in the global frame (m) and its first estimate.
    Eigen::Vector3d position_in_global = Eigen::Vector3d::Zero();
    Eigen::Vector3d position_in_global_fej = Eigen::Vector3d::Zero();
  };

  UpdaterHelper() = delete;

  /// Sets `out`'s id and measurements to the feature's, leaving out cameras without any. The
  /// lists are assigned in place: an `out` reused from feature to feature keeps its memory.
  static void assign_measurements(const Feature& feature, UpdaterHelperFeature& out);

  /// Derivative H_f of the feature's global position with respect to its representation
  /// parameters (3 x 3, 3 x 1 for AnchoredDepth). For anchored representations also appends
  /// to H_x / x_order the 3 x 6 derivatives with respect to the anchor clone and, when
  /// extrinsics are estimated, the anchor camera's extrinsics. With first-estimate Jacobians
  /// the linearization point is the feature's first estimate: position_in_global_fej, or for
  /// anchored representations position_in_anchor_fej with the anchor clone's first estimate
  /// (which callers must then fill). An unknown representation
  /// leaves every output untouched. Throws std::out_of_range when the anchor clone or the
  /// anchor camera is not in the state.
  static void get_feature_jacobian_representation(std::shared_ptr<State> state,
                                                  UpdaterHelperFeature& feature,
                                                  Eigen::MatrixXd& H_f,
                                                  std::vector<Eigen::MatrixXd>& H_x,
                                                  std::vector<std::shared_ptr<Type>>& x_order);

  /// Stacked residual (2N), feature Jacobian H_f (2N x feature dimension) and state Jacobian
  /// H_x (2N x total error size of x_order) of all N measurements of the feature. Columns of
  /// H_x: per camera in id order its extrinsics and intrinsics (when estimated), then the clones
  /// of its measurement times, each variable once, in order of first use. Residuals use the
  /// current estimates; when the state asks for first-estimate Jacobians, they use the first
  /// estimates of the clones and of the feature's global position (for anchored features the
  /// anchor clone's first estimate applied to position_in_anchor_fej). Throws std::out_of_range for
  /// a measurement time without a clone or a camera without extrinsics, intrinsics or model, and
  /// std::invalid_argument for an unknown representation.
  static void get_feature_jacobian_full(std::shared_ptr<State> state, UpdaterHelperFeature& feature,
                                        Eigen::MatrixXd& H_f, Eigen::MatrixXd& H_x,
                                        Eigen::VectorXd& res,
                                        std::vector<std::shared_ptr<Type>>& x_order);

  /// Projects (H_x, res) onto the left null space of H_f with Givens rotations, which removes
  /// the feature from r = H_x dx + H_f df + n. On return H_x and res have
  /// rows - columns(H_f) rows; H_f is left rotated (upper triangular on top) and is no longer
  /// meaningful. Isotropic noise stays isotropic since the rotations are orthonormal.
  static void nullspace_project_inplace(Eigen::MatrixXd& H_f, Eigen::MatrixXd& H_x,
                                        Eigen::VectorXd& res);

  /// Compresses a tall system: applies an orthonormal transformation (Householder QR) to
  /// (H_x, res) that makes H_x upper triangular and keeps its first columns(H_x) rows, so that
  /// H_x^T H_x and H_x^T res are unchanged and isotropic noise stays isotropic. A system with no
  /// more rows than columns is left as it is.
  static void measurement_compress_inplace(Eigen::MatrixXd& H_x, Eigen::VectorXd& res);
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_UPDATER_HELPER_HPP
