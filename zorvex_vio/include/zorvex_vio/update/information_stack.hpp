#ifndef ZORVEX_VIO_UPDATE_INFORMATION_STACK_HPP
#define ZORVEX_VIO_UPDATE_INFORMATION_STACK_HPP

#include <memory>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

namespace zorvex_vio {

class Type;

/// Sum of the information of several measurement systems that share the noise variance,
/// Lambda = sum H_k^T H_k and g = sum H_k^T r_k, over the union of their variables.
///
/// `compressed` turns the sum back into a measurement system (H, r) with H^T H = Lambda and
/// H^T r = g and at most as many rows as columns: the same information the QR compression of the
/// stacked rows would give, for the cost of one small factorization instead of a QR of all rows.
/// Not thread-safe: one stack per thread, summed afterwards with `add`.
class InformationStack {
 public:
  /// Reserves room for `max_columns` error-state columns.
  explicit InformationStack(int max_columns = 0);

  /// Empties the stack and sets its room to `max_columns`, reusing the memory it holds.
  void reset(int max_columns);

  /// Adds one system given in the columns of `order` (variables stacked in that order).
  /// Throws std::invalid_argument when the sizes do not match `order` or the columns run out.
  void add(const std::vector<std::shared_ptr<Type>>& order,
           const Eigen::Ref<const Eigen::MatrixXd>& Lambda,
           const Eigen::Ref<const Eigen::VectorXd>& g);

  /// Adds everything another stack holds.
  void add(const InformationStack& other);

  /// First column of each variable of `order` in the stack, placing those not yet in it.
  /// Throws std::invalid_argument when the columns run out.
  std::vector<int> place(const std::vector<std::shared_ptr<Type>>& order);

  /// Subtracts Y^T Y from the information matrix, where `Yt` = Y^T has one row per stacked
  /// column of `order` (variables in that order) and a column per row of Y. Y has few rows (a
  /// feature's dimension), and one such product at a time would be a slow rank-3 update of a
  /// large block: the rows are kept and applied together, as one symmetric rank-k update, when
  /// the matrix is read (information_matrix, compressed) or by `apply_deferred`. Throws
  /// std::invalid_argument when the sizes do not match or the columns run out.
  void subtract_gram(const std::vector<std::shared_ptr<Type>>& order, const Eigen::MatrixXd& Yt);

  /// Applies the deferred products now (for instance on the thread that made them).
  void apply_deferred();

  /// The summed information matrix and vector, at the columns `place` gives.
  Eigen::MatrixXd& information_matrix() {
    apply_deferred();
    return Lambda_;
  }
  Eigen::VectorXd& information_vector() { return g_; }

  /// The information matrix less the deferred products, for adding to in place without
  /// applying them first.
  Eigen::MatrixXd& matrix_to_add_to() { return Lambda_; }

  bool empty() const { return order_.empty(); }

  /// A system (H, r) over the variables `order` carrying the summed information. Directions whose
  /// information is below `relative_floor` times the largest (unobservable ones, rounding) are
  /// left out. False, with empty outputs, when nothing is left.
  bool compressed(Eigen::MatrixXd& H, Eigen::VectorXd& r, std::vector<std::shared_ptr<Type>>& order,
                  double relative_floor = 1e-10) const;

 private:
  /// Lambda_.topLeftCorner(n, n) - deferred_.topLeftCorner(n, k) deferred_^T is the sum, n the
  /// columns used and k = deferred_count_.
  Eigen::MatrixXd Lambda_;
  Eigen::MatrixXd deferred_;
  int deferred_count_ = 0;
  Eigen::VectorXd g_;
  int columns_used_ = 0;
  std::unordered_map<const Type*, int> column_of_;
  std::vector<std::shared_ptr<Type>> order_;
};

}  // namespace zorvex_vio

#endif  // ZORVEX_VIO_UPDATE_INFORMATION_STACK_HPP
